// Implementation notes: every file system gets the same tree, so one table of
// expectations serves all of them. Fragmentation is made the way a user's
// disk gets it: a file is written, another after it, the first is deleted and
// a larger one fills the gap and runs on (FAT, NTFS, ext); the HFS+ writer
// places extents apart directly. Deleted entries stay inside /FRAG so the
// root and /DOCS list live files only.
#include "partition_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <fstream>
#include <sstream>

#include "kx/fat_fixture.h"
#include "kx/hfs_image_writer.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFsInfoNextFree = 492;  // in the FAT32 FS information sector (sector 1)

std::vector<uint8_t> textBytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> sparseData()
{
    std::vector<uint8_t> d(31000, 0);
    const auto head = patternBytes(1024, 91);
    const auto tail = patternBytes(1000, 92);
    std::copy(head.begin(), head.end(), d.begin());
    std::copy(tail.begin(), tail.end(), d.begin() + 30000);
    return d;
}

const std::vector<uint8_t>& gapData()
{
    static const auto d = patternBytes(1024, 71);
    return d;
}
const std::vector<uint8_t>& keepData()
{
    static const auto d = patternBytes(1024, 72);
    return d;
}
const std::vector<uint8_t>& fragData()
{
    static const auto d = patternBytes(9000, 73);
    return d;
}

bool writeHostTree(const std::string& root, bool withSparse)
{
    for (const char* d : {"/DOCS", "/DOCS/SUB", "/A", "/A/X", "/B", "/B/X", "/FRAG", "/DEEP", "/DEEP/ONE", "/DEEP/ONE/TWO"})
        if (run({"mkdir", "-p", root + d}).status != 0)
            return false;
    for (const FixFile& f : fixtureFiles())
        if (!writeFile(root + f.path, f.data))
            return false;
    if (withSparse) {
        // Written with a hole in the middle: mke2fs keeps all-zero blocks unallocated.
        std::ofstream out(root + "/sparse.bin", std::ios::binary);
        const auto d = sparseData();
        out.write(reinterpret_cast<const char*>(d.data()), 1024);
        out.seekp(30000);
        out.write(reinterpret_cast<const char*>(d.data()) + 30000, 1000);
        if (!out)
            return false;
    }
    return true;
}

bool hostFiles(const std::string& dir)
{
    return writeFile(dir + "/gap.bin", gapData()) && writeFile(dir + "/keep.bin", keepData()) &&
           writeFile(dir + "/frag.bin", fragData());
}

bool makeFat(const std::string& work, const std::string& image, uint64_t bytes, int bits)
{
    const std::string host = work + "/host-fat";
    if (!writeHostTree(host, false) || !hostFiles(work))
        return false;
    if (!mkfsFat(image, bytes, bits, bits == 32 ? "KXFAT32" : "KXFAT16", 1))
        return false;
    for (const char* d : {"::/DOCS", "::/DOCS/SUB", "::/A", "::/A/X", "::/B", "::/B/X", "::/FRAG", "::/DEEP",
                          "::/DEEP/ONE", "::/DEEP/ONE/TWO"})
        if (mtools("mmd", image, {d}).status != 0)
            return false;
    for (const FixFile& f : fixtureFiles())
        if (mtools("mcopy", image, {host + f.path, "::" + f.path}).status != 0)
            return false;
    if (mtools("mcopy", image, {work + "/gap.bin", "::/FRAG/gap.bin"}).status != 0 ||
        mtools("mcopy", image, {work + "/keep.bin", "::/FRAG/keep.bin"}).status != 0 ||
        mtools("mdel", image, {"::/FRAG/gap.bin"}).status != 0)
        return false;
    // The FS information sector's next-free hint set to "unknown": the
    // allocator then starts from the volume's start and fills the gap first.
    if (bits == 32 && !patchFile(image, kSector + kFsInfoNextFree, {0xFF, 0xFF, 0xFF, 0xFF}))
        return false;
    return mtools("mcopy", image, {work + "/frag.bin", "::/FRAG/frag.bin"}).status == 0;
}

bool makeNtfs(const std::string& work, const std::string& image, uint64_t bytes)
{
    const std::string host = work + "/host-ntfs";
    if (!writeHostTree(host, false) || !hostFiles(work) || !mkntfs(image, bytes, 4096, "KXNTFS"))
        return false;
    std::vector<std::string> ops;
    for (const char* d : {"/DOCS", "/DOCS/SUB", "/A", "/A/X", "/B", "/B/X", "/FRAG", "/DEEP", "/DEEP/ONE", "/DEEP/ONE/TWO"})
        ops.insert(ops.end(), {"mkdir", d});
    for (const FixFile& f : fixtureFiles())
        ops.insert(ops.end(), {"add", f.path, host + f.path});
    ops.insert(ops.end(), {"add", "/FRAG/gap.bin", work + "/gap.bin", "add", "/FRAG/keep.bin", work + "/keep.bin",
                           "rm", "/FRAG/gap.bin", "add", "/FRAG/frag.bin", work + "/frag.bin"});
    return ntfsFixture(image, ops).status == 0;
}

bool makeExt(const std::string& work, const std::string& image, uint64_t bytes, const std::string& type)
{
    const std::string host = work + "/host-" + type + std::to_string(bytes);
    if (!writeHostTree(host, true) || !hostFiles(work))
        return false;
    // A larger volume also holds a file big enough to stop a copy in.
    if (bytes >= 24 * kMiB &&
        (run({"mkdir", "-p", host + "/HUGE"}).status != 0 ||
         !writeFile(host + "/HUGE/huge.bin", patternBytes(12 * kMiB, 99))))
        return false;
    if (!mke2fs(image, type, bytes, 1024, 256, host, "KX" + type))
        return false;
    const std::string script = work + "/debugfs-" + type + ".txt";
    std::ostringstream cmds;
    cmds << "cd /FRAG\nwrite " << work << "/gap.bin gap.bin\nwrite " << work << "/keep.bin keep.bin\n"
         << "rm gap.bin\nwrite " << work << "/frag.bin frag.bin\n";
    return writeFile(script, cmds.str()) && run({"debugfs", "-w", "-f", script, image}).status == 0;
}

bool makeHfs(const std::string& image, uint64_t bytes)
{
    HfsWriterOptions opt;
    opt.volumeBytes = bytes;
    opt.volumeName = "KXHFS";
    HfsImageWriter w(opt);
    std::map<std::string, uint32_t> ids{{"", HfsImageWriter::kRootId}};
    for (const char* d : {"/DOCS", "/DOCS/SUB", "/A", "/A/X", "/B", "/B/X", "/FRAG", "/DEEP", "/DEEP/ONE", "/DEEP/ONE/TWO"}) {
        const std::string path(d);
        const size_t slash = path.rfind('/');
        ids[path] = w.addFolder(ids.at(path.substr(0, slash)), path.substr(slash + 1));
    }
    for (const FixFile& f : fixtureFiles()) {
        const size_t slash = f.path.rfind('/');
        const uint32_t id = w.addFile(ids.at(f.path.substr(0, slash)), f.path.substr(slash + 1), f.data);
        // 7 January 2018, 09:05:01 UTC: the date column's blank-padded day.
        w.setDates(id, 3598160701u, 3598160701u);
    }
    w.addFile(ids.at("/FRAG"), "frag.bin", fragData(), 3);
    // Names that are no path component on this system.
    w.addFile(ids.at("/FRAG"), "a/b.txt", textBytes("slash in an HFS+ name"));
    w.addFile(ids.at("/FRAG"), "..", textBytes("dot-dot"));
    // A hidden picture: its row copy and preview are named with an "a" in front.
    w.addFile(ids.at("/FRAG"), ".pic.jpg", fixtureJpeg());
    return writeFile(image, w.build());
}

bool makeFs(const std::string& work, FixPart& p, const std::string& image)
{
    const uint64_t bytes = p.sectors * kSector;
    switch (p.fs) {
    case FixFs::Fat32: return makeFat(work, image, bytes, 32);
    case FixFs::Fat16: return makeFat(work, image, bytes, 16);
    case FixFs::Ntfs: return makeNtfs(work, image, bytes);
    case FixFs::Ext2: return makeExt(work, image, bytes, "ext2");
    case FixFs::Ext4: return makeExt(work, image, bytes, "ext4");
    case FixFs::HfsPlus: return makeHfs(image, bytes);
    }
    return false;
}

bool zeroBytes(const std::string& path, uint64_t offset, size_t length)
{
    return patchFile(path, offset, std::vector<uint8_t>(length, 0));
}

}  // namespace

std::vector<uint8_t> fixtureJpeg()
{
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor(30, 120, 200));
    QPainter p(&img);
    p.fillRect(8, 8, 20, 20, Qt::yellow);
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 90);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

const std::vector<FixFile>& fixtureFiles()
{
    static const std::vector<FixFile> files = {
        {"/DOCS/readme.txt", textBytes(std::string(300, 'r'))},
        {"/DOCS/.profile", textBytes("export KX=1\n")},
        {"/DOCS/SUB/deep.bin", patternBytes(5000, 11)},
        {"/photo.jpg", fixtureJpeg()},
        {"/big.bin", patternBytes(70000, 12)},
        {"/A/X/same.txt", textBytes("from A\n")},
        {"/B/X/same.txt", textBytes("from B\n")},
        // Three folders deep, for a copy of a folder never expanded.
        {"/DEEP/ONE/one.txt", textBytes("one level\n")},
        {"/DEEP/ONE/TWO/three.txt", patternBytes(9000, 13)},
    };
    return files;
}

FixDisks buildPartitionFixtures(const std::string& dir)
{
    FixDisks d;
    d.dir = dir;
    d.mbr = dir + "/mbr.img";
    d.gpt = dir + "/gpt.img";
    d.damaged = dir + "/damaged.img";
    d.mbrParts = {{FixFs::Fat32, 2048, 40 * 2048, {}, "FAT32"},
                  {FixFs::Ntfs, 43 * 2048, 16 * 2048, {}, "NTFS"},
                  {FixFs::Ext2, 60 * 2048, 8 * 2048, {}, "EXT2"},
                  {FixFs::Ext4, 69 * 2048, 16 * 2048, {}, "EXT4"}};
    d.gptParts = {{FixFs::HfsPlus, 2048, 8 * 2048, {}, "HFSP"}, {FixFs::Ext2, 10 * 2048, 24 * 2048, {}, "EXT2"}};
    int n = 0;
    for (auto* parts : {&d.mbrParts, &d.gptParts})
        for (FixPart& p : *parts) {
            p.image = dir + "/fs" + std::to_string(n++) + ".img";
            if (!makeFs(dir, p, p.image)) {
                d.error = "could not make file system " + p.image;
                return d;
            }
        }
    std::ostringstream mbr;
    mbr << "label: dos\n";
    const char* mbrTypes[] = {"c", "7", "83", "83"};
    for (size_t i = 0; i < d.mbrParts.size(); ++i)
        mbr << "start=" << d.mbrParts[i].startSector << ", size=" << d.mbrParts[i].sectors
            << ", type=" << mbrTypes[i] << "\n";
    if (!makeSparseFile(d.mbr, 96 * kMiB) || !sfdisk(d.mbr, mbr.str())) {
        d.error = "could not make the MBR disk";
        return d;
    }
    for (const FixPart& p : d.mbrParts)
        if (!embed(d.mbr, p.startSector * kSector, p.image)) {
            d.error = "could not embed " + p.image;
            return d;
        }
    // The table is wiped: every partition is now a lost one.
    if (!zeroBytes(d.mbr, 446, 64)) {
        d.error = "could not wipe the MBR";
        return d;
    }
    std::vector<std::string> gptArgs = {"-o"};
    const char* gptTypes[] = {"af00", "8300"};
    for (size_t i = 0; i < d.gptParts.size(); ++i) {
        const std::string num = std::to_string(i + 1);
        const FixPart& p = d.gptParts[i];
        gptArgs.insert(gptArgs.end(), {"-n", num + ":" + std::to_string(p.startSector) + ":" +
                                                  std::to_string(p.startSector + p.sectors - 1),
                                       "-t", num + ":" + gptTypes[i]});
    }
    if (!makeSparseFile(d.gpt, 40 * kMiB) || !sgdisk(d.gpt, gptArgs)) {
        d.error = "could not make the GPT disk";
        return d;
    }
    for (const FixPart& p : d.gptParts)
        if (!embed(d.gpt, p.startSector * kSector, p.image)) {
            d.error = "could not embed " + p.image;
            return d;
        }
    if (!sgdisk(d.gpt, {"-d", "1"})) {
        d.error = "could not delete the GPT entry";
        return d;
    }
    // Damaged: a listed FAT16 whose boot sector is gone (FAT16 keeps no backup).
    FixPart fat16{FixFs::Fat16, 2048, 8 * 2048, dir + "/fat16.img", "FAT16"};
    if (!makeSparseFile(d.damaged, 12 * kMiB) || !sfdisk(d.damaged, "label: dos\nstart=2048, size=16384, type=6\n") ||
        !makeFs(dir, fat16, fat16.image) || !embed(d.damaged, 2048 * kSector, fat16.image) ||
        !zeroBytes(d.damaged, 2048 * kSector, kSector)) {
        d.error = "could not make the damaged disk";
        return d;
    }
    return d;
}

std::string buildSmallFatDisk(const std::string& dir, int bits)
{
    // FAT12 keeps below 4085 clusters: 2 MiB of one-sector clusters.
    const uint64_t sectors = bits == 12 ? 4096 : 16384;
    const std::string tag = "fat" + std::to_string(bits);
    const std::string image = dir + "/" + tag + "-fs.img";
    const std::string disk = dir + "/" + tag + "-disk.img";
    const std::string script =
        "label: dos\nstart=2048, size=" + std::to_string(sectors) + ", type=" + (bits == 12 ? "1" : "6") + "\n";
    if (!makeFat(dir, image, sectors * kSector, bits) || !makeSparseFile(disk, 2 * kMiB + sectors * kSector) ||
        !sfdisk(disk, script) || !embed(disk, 2048 * kSector, image))
        return {};
    return disk;
}

DamagedChainsDisk buildDamagedChainsDisk(const std::string& dir, int bits)
{
    constexpr uint64_t kStart = 2048;
    constexpr size_t kFileBytes = 20000;
    // FAT32 needs 65,525 clusters: 36 MiB of one-sector clusters; FAT16 takes 2 KiB ones.
    const uint64_t bytes = bits == 32 ? 36 * kMiB : 16 * kMiB;
    const int sectorsPerCluster = bits == 32 ? 1 : 4;
    DamagedChainsDisk out;
    const std::string tag = "chains" + std::to_string(bits);
    out.image = dir + "/" + tag + "-fs.img";
    out.disk = dir + "/" + tag + "-disk.img";
    out.clusterBytes = static_cast<uint32_t>(sectorsPerCluster * kSector);
    out.shortBin = patternBytes(kFileBytes, 81);
    out.loopBin = patternBytes(kFileBytes, 82);
    out.okTxt = textBytes("whole\n");
    out.inTxt = textBytes("in A\n");
    const std::vector<std::pair<std::string, const std::vector<uint8_t>*>> files = {
        {"::/SHORT.BIN", &out.shortBin}, {"::/LOOP.BIN", &out.loopBin}, {"::/OK.TXT", &out.okTxt},
        {"::/A/IN.TXT", &out.inTxt}};
    if (!mkfsFat(out.image, bytes, bits, "CHAINS", sectorsPerCluster) ||
        mtools("mmd", out.image, {"::/A", "::/A/B", "::/A/B/C"}).status != 0) {
        out.error = "mkfs.fat or mmd failed";
        return out;
    }
    for (const auto& [name, data] : files) {
        const std::string host = dir + "/" + tag + "-host";
        if (!writeFile(host, *data) || mtools("mcopy", out.image, {host, name}).status != 0) {
            out.error = "mcopy " + name + " failed";
            return out;
        }
    }
    const auto shortEntry = findShortEntry(out.image, "SHORT   BIN");
    const auto loopEntry = findShortEntry(out.image, "LOOP    BIN");
    const auto a = findShortEntry(out.image, "A          ");
    const auto c = findShortEntry(out.image, "C          ");
    if (!shortEntry || !loopEntry || !a || !c) {
        out.error = "an entry was not found";
        return out;
    }
    const uint32_t endMark = bits == 32 ? 0x0FFFFFFF : 0xFFFF;
    const uint32_t shortStart = entryCluster(out.image, *shortEntry);
    const uint32_t loopStart = entryCluster(out.image, *loopEntry);
    if (!patchFatEntry(out.image, shortStart + 1, endMark) || !patchFatEntry(out.image, loopStart + 2, loopStart + 1) ||
        !patchEntryCluster(out.image, *c, entryCluster(out.image, *a)) ||
        !dosDiskOf(out.disk, {{kStart, out.image, bits == 32 ? 0x0C : 0x06}}))
        out.error = "the volume could not be edited or placed in a disk";
    return out;
}

SharedClustersDisk buildSharedClustersDisk(const std::string& dir)
{
    constexpr uint64_t kStart = 2048;
    constexpr int kSectorsPerCluster = 4;
    SharedClustersDisk out;
    out.image = dir + "/shared-fs.img";
    out.disk = dir + "/shared-disk.img";
    out.clusterBytes = kSectorsPerCluster * kSector;
    out.runsBin = patternBytes(10 * out.clusterBytes, 83);
    out.intoBin = patternBytes(10 * out.clusterBytes, 84);
    out.twinTxt = textBytes("the twin's own bytes\n");
    out.okTxt = textBytes("whole\n");
    const std::vector<uint8_t> same = textBytes("what SAME.TXT held\n");
    const std::vector<std::pair<std::string, const std::vector<uint8_t>*>> files = {
        {"::/RUNS.BIN", &out.runsBin}, {"::/INTO.BIN", &out.intoBin}, {"::/A/TWIN.TXT", &out.twinTxt},
        {"::/SAME.TXT", &same}, {"::/OK.TXT", &out.okTxt}};
    if (!mkfsFat(out.image, 16 * kMiB, 16, "SHARED", kSectorsPerCluster) ||
        mtools("mmd", out.image, {"::/A"}).status != 0) {
        out.error = "mkfs.fat or mmd failed";
        return out;
    }
    for (const auto& [name, data] : files) {
        const std::string host = dir + "/shared-host";
        if (!writeFile(host, *data) || mtools("mcopy", out.image, {host, name}).status != 0) {
            out.error = "mcopy " + name + " failed";
            return out;
        }
    }
    const auto runs = findShortEntry(out.image, "RUNS    BIN");
    const auto into = findShortEntry(out.image, "INTO    BIN");
    const auto twin = findShortEntry(out.image, "TWIN    TXT");
    const auto sameEntry = findShortEntry(out.image, "SAME    TXT");
    if (!runs || !into || !twin || !sameEntry) {
        out.error = "an entry was not found";
        return out;
    }
    // mtools writes each file's clusters in one run.
    const uint32_t runsStart = entryCluster(out.image, *runs);
    const uint32_t intoStart = entryCluster(out.image, *into);
    if (!patchFatEntry(out.image, runsStart + 2, intoStart + 1) ||
        !patchEntryCluster(out.image, *sameEntry, entryCluster(out.image, *twin)) ||
        !dosDiskOf(out.disk, {{kStart, out.image, 0x06}}))
        out.error = "the volume could not be edited or placed in a disk";
    return out;
}

LogicalFatDisk buildLogicalFatDisk(const std::string& dir)
{
    constexpr uint64_t kFat12At = 2048, kFat12Sectors = 4096;
    constexpr uint64_t kExfatAt = 8192, kExfatSectors = 16384;
    constexpr uint64_t kExtendedAt = 26624, kLogicalOffset = 2048, kFat16Sectors = 16384;
    const uint64_t extendedSectors = kLogicalOffset + kFat16Sectors;
    LogicalFatDisk out;
    const std::string fat12 = dir + "/logical-fat12.img";
    const std::string fat16 = dir + "/logical-fat16.img";
    const std::string exfat = dir + "/logical-exfat.img";
    const std::string disk = dir + "/logical-disk.img";
    const std::string h = dir + "/h.txt";
    const auto num = [](uint64_t v) { return std::to_string(v); };
    const std::string script = "label: dos\nlabel-id: 0x4B584944\n"
                               "start=" + num(kFat12At) + ", size=" + num(kFat12Sectors) + ", type=1\n"
                               "start=" + num(kExfatAt) + ", size=" + num(kExfatSectors) + ", type=7\n"
                               "start=" + num(kExtendedAt) + ", size=" + num(extendedSectors) + ", type=5\n"
                               "start=" + num(kExtendedAt + kLogicalOffset) + ", size=" + num(kFat16Sectors)
                               + ", type=6\n";
    if (!makeFat(dir, fat12, kFat12Sectors * kSector, 12) || !makeFat(dir, fat16, kFat16Sectors * kSector, 16)
        || !writeFile(h, std::string("hello from a logical partition\n"))
        || mtools("mcopy", fat16, {h, "::/h.txt"}).status != 0 || !makeSparseFile(exfat, kExfatSectors * kSector)
        || run({"mkfs.exfat", "-L", "KXEXFAT", exfat}).status != 0
        || !makeSparseFile(disk, (kExtendedAt + extendedSectors + kLogicalOffset) * kSector) || !sfdisk(disk, script)
        || !embed(disk, kFat12At * kSector, fat12) || !embed(disk, kExfatAt * kSector, exfat)
        || !embed(disk, (kExtendedAt + kLogicalOffset) * kSector, fat16))
        return out;
    out.disk = disk;
    out.fat12 = fat12;
    out.fat16 = fat16;
    return out;
}

std::vector<std::string> flsNames(const std::string& image, const std::string& inode)
{
    std::vector<std::string> argv = {"fls", "-u", image};
    if (!inode.empty())
        argv.push_back(inode);
    const RunResult r = run(argv);
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 3)
            continue;
        std::string name = line.substr(tab + 1);
        if (name.empty() || name[0] == '$' || name.find("(Volume Label") != std::string::npos ||
            name.find("HFS+ Private Data") != std::string::npos || name == "." || name == "..")
            continue;
        out.push_back(line[0] == 'd' ? name + "/" : name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string flsInode(const std::string& image, const std::string& name, const std::string& folderInode)
{
    std::vector<std::string> argv = {"fls", "-u", image};
    if (!folderInode.empty())
        argv.push_back(folderInode);
    std::istringstream lines(run(argv).out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        const size_t sp = line.find(' ');
        if (tab == std::string::npos || sp == std::string::npos || line.substr(tab + 1) != name)
            continue;
        std::string inode = line.substr(sp + 1, tab - sp - 1);
        if (!inode.empty() && inode.back() == ':')
            inode.pop_back();
        return inode;
    }
    return {};
}

std::vector<uint8_t> icatBytes(const std::string& image, const std::string& inode)
{
    const RunResult r = run({"icat", image, inode});
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

}  // namespace kx::test
