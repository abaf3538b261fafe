// Seed corpora of the fuzz targets: small volumes made by the fixture tools
// and builders (a few files, some deleted), disks with partition tables, and
// the saved scans the libraries' own savers write for those volumes.
// Usage: kx_fuzz_seeds OUTDIR  (one folder per fuzz target inside OUTDIR).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "Halvric/Halvric.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Torbellin/Torbellin.h"
#include "carve_samples.h"
#include "kx/fat_fixture.h"
#include "kx/hfs_image_writer.h"
#include "kx/images.h"
#include "kx/mem_device.h"
#include "kx/ntfs_data_cases.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kx::test::TempDir;

constexpr uint64_t kMiB = 1u << 20;
// Recogniser selectors of the recognise target, in its table's order.
enum Recogniser : uint8_t { kFat, kNtfs, kExfat, kExt, kHfs, kHfsPlus, kIso };

std::string g_out;
int g_written = 0;

void put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string dir = g_out + "/" + target;
    mkdir(dir.c_str(), 0755);
    if (kx::test::writeFile(dir + "/" + name, bytes))
        ++g_written;
    else
        std::fprintf(stderr, "seed %s/%s not written\n", target.c_str(), name.c_str());
}

Bytes prefixed(uint8_t head, const Bytes& body)
{
    Bytes out{head};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The recognise target reads a selector and a sector-size byte first.
// Only the front of a volume matters to a recogniser; the rest would slow it down.
constexpr size_t kRecogniseBytes = 256u << 10;
void putRecognise(Recogniser which, const std::string& name, const Bytes& image)
{
    Bytes out{static_cast<uint8_t>(which), 0};
    out.insert(out.end(), image.begin(), image.begin() + std::min(image.size(), kRecogniseBytes));
    put("dunmarrow_recognise", name, out);
}

bool mtoolsAll(const std::string& img, const TempDir& dir)
{
    const std::string a = dir.file("a.bin"), b = dir.file("b.bin");
    kx::test::writeFile(a, kx::test::patternBytes(5000, 1));
    kx::test::writeFile(b, kx::test::patternBytes(1200, 2));
    const std::vector<std::vector<std::string>> steps = {
        {"mmd", "::/docs"}, {"mcopy", a, "::/docs/A long name.bin"}, {"mcopy", b, "::/docs/SHORT.TXT"},
        {"mcopy", b, "::/live.txt"}, {"mdel", "::/docs/A long name.bin"}, {"mdel", "::/docs/SHORT.TXT"},
    };
    for (const auto& s : steps)
        if (kx::test::mtools(s[0], img, std::vector<std::string>(s.begin() + 1, s.end())).status != 0)
            return false;
    return true;
}

// A FAT12 volume quick-formatted over its old folders: the format search's
// volume seed and its saved scan.
void formatSeed(const TempDir& dir)
{
    const std::string img = dir.file("fat12-format.img");
    if (!kx::test::mkfsFat(img, 4 * kMiB, 12, "SEED", 4))
        return;
    const std::string src = dir.file("format-src.bin");
    kx::test::writeFile(src, kx::test::patternBytes(3000, 7));
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"mmd", "::/a"}, {"mmd", "::/a/b"}, {"mmd", "::/c"}, {"mcopy", src, "::/a/one.txt"},
             {"mcopy", src, "::/a/b/two.txt"}, {"mcopy", src, "::/c/three.txt"}})
        if (kx::test::mtools(argv[0], img, std::vector<std::string>(argv.begin() + 1, argv.end())).status != 0)
            return;
    if (kx::test::run({"mkfs.fat", "-F", "12", "-s", "4", img}).status != 0)
        return;
    put("brisquet_sweep", "fat12-format", prefixed(0, kx::test::readFile(img)));
    kx::test::FatVolume vol(img);
    if (vol.ok() && fat_fmtRec_init(vol.part()) == 1) {
        fat_fmtRec_search(0);
        const std::string saved = dir.file("fat12-format.res");
        if (save_scan_result_fat(4, vol.part(), saved.c_str()) == 0)
            put("brisquet_scan_file", "fat12-format", kx::test::readFile(saved));
    }
    fat_fmtRec_exit();
}

// A FAT12 volume whose live files share clusters: one chain runs into the
// other's second cluster, and a third entry names the first one's start.
void fatSharedSeed(const TempDir& dir)
{
    const std::string img = dir.file("fat12-shared.img");
    const std::string a = dir.file("shared-a.bin"), b = dir.file("shared-b.bin");
    kx::test::writeFile(a, kx::test::patternBytes(4000, 5));
    kx::test::writeFile(b, kx::test::patternBytes(4000, 6));
    if (!kx::test::mkfsFat(img, kMiB, 12, "SEED", 1) || kx::test::mtools("mcopy", img, {a, "::/A.BIN"}).status != 0 ||
        kx::test::mtools("mcopy", img, {b, "::/B.BIN"}).status != 0 ||
        kx::test::mtools("mcopy", img, {b, "::/C.BIN"}).status != 0)
        return;
    const auto aEntry = kx::test::findShortEntry(img, "A       BIN");
    const auto bEntry = kx::test::findShortEntry(img, "B       BIN");
    const auto cEntry = kx::test::findShortEntry(img, "C       BIN");
    if (!aEntry || !bEntry || !cEntry)
        return;
    const uint32_t aStart = kx::test::entryCluster(img, *aEntry);
    if (!kx::test::patchFatEntry(img, aStart + 2, kx::test::entryCluster(img, *bEntry) + 1) ||
        !kx::test::patchEntryCluster(img, *cEntry, aStart))
        return;
    put("brisquet_sweep", "fat12-shared-chains", prefixed(0, kx::test::readFile(img)));
}

void fatSeeds(const TempDir& dir)
{
    struct Case {
        const char* name;
        uint64_t bytes;
        int bits;
    } cases[] = {{"fat12", kMiB, 12}, {"fat16", 2 * kMiB + kMiB / 4, 16}};
    for (const Case& c : cases) {
        const std::string img = dir.file(std::string(c.name) + ".img");
        if (!kx::test::mkfsFat(img, c.bytes, c.bits, "SEED", 1) || !mtoolsAll(img, dir))
            continue;
        const Bytes bytes = kx::test::readFile(img);
        const uint8_t type = c.bits == 12 ? FS_FAT12 : FS_FAT16;
        put("brisquet_sweep", c.name, prefixed(static_cast<uint8_t>(type - FS_FAT12), bytes));
        putRecognise(kFat, c.name, bytes);
        put("marlowen_scan", c.name, bytes);
        kx::test::FatVolume vol(img);
        if (vol.ok() && fat_init(vol.part()) == 1) {
            int files = 0, folders = 0;
            fat_searchfile(1, &files, &folders);
            const std::string saved = dir.file(std::string(c.name) + ".res");
            if (save_scan_result_fat(3, vol.part(), saved.c_str()) == 0)
                put("brisquet_scan_file", c.name, kx::test::readFile(saved));
            if (Search_FileHeadRceoverMian(vol.part()) >= 0 &&
                save_scan_result_fileheader(vol.part(), (saved + ".sig").c_str()) == 0)
                put("marlowen_scan_file", c.name, kx::test::readFile(saved + ".sig"));
            Search_FileHeadRceoverMian_exit();
        }
        fat_exit();
    }
    formatSeed(dir);
    fatSharedSeed(dir);
}

void ntfsSeeds(const TempDir& dir)
{
    const std::string img = dir.file("ntfs.img");
    const std::string host = dir.file("host.bin");
    kx::test::writeFile(host, kx::test::patternBytes(6000, 3));
    if (!kx::test::mkntfs(img, kMiB + kMiB / 4, 512, "SEED"))
        return;
    kx::test::ntfsFixture(img, {"mkdir", "/d", "add", "/d/f", host, "add", "/keep", host, "rm", "/d/f"});
    const Bytes bytes = kx::test::readFile(img);
    put("orvelle_sweep", "ntfs", bytes);
    putRecognise(kNtfs, "ntfs", bytes);
    kx::test::MemDevice disk(bytes);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, bytes.size(), FS_NTFS);
    part->probe = MALLOC(512);
    std::memcpy(part->probe, bytes.data(), 512);
    if (Initi_Ntfs_InFo(part) == 1) {
        set_info(nullptr, true);
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        const std::string saved = dir.file("ntfs.res");
        if (save_scan_result_ntfs(1, part, saved.c_str()) == 0)
            put("orvelle_scan_file", "ntfs", kx::test::readFile(saved));
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
    }
    NTFS_Free_Glod_Exit();
    // The same volume's records through the format search, and its saved scan.
    NTFS_FORMAT_INFO_t* found = Search_Ntfs_InFo(part);
    const std::string formatSaved = dir.file("ntfs-format.res");
    if (found && save_scan_result_ntfs(2, part, formatSaved.c_str()) == 0)
        put("orvelle_scan_file", "ntfs-format", kx::test::readFile(formatSaved));
    NTFS_Free_Format_Info(found);
    NTFS_Free_Glod_Exit();
    kx::test::freePartition(part);
}

// A nearly full small volume whose MFT record 0 carries an attribute list
// (its name in an extension record), with deleted files, one of which states
// a data size past its allocation.
void mftListSeed(const TempDir& dir)
{
    const std::string img = dir.file("ntfs-mft-list.img");
    const std::string one = dir.file("one.bin"), empty = dir.file("empty.bin"), host = dir.file("claimed.bin");
    kx::test::writeFile(one, kx::test::patternBytes(4096, 5));
    kx::test::writeFile(empty, std::vector<uint8_t>{});
    kx::test::writeFile(host, kx::test::patternBytes(6000, 6));
    if (!kx::test::mkntfs(img, 4 * kMiB, 4096, "SEED"))
        return;
    std::string fill = "mkdir\t/f\nadd\t/claimed\t" + host + "\ndatasize\t/claimed\t4294967296\nrm\t/claimed\n",
                holes, many = "mkdir\t/m\n", gone;
    for (int i = 0; i < 1000; ++i) {
        fill += "add\t/f/" + std::to_string(i) + "\t" + one + "\n";
        holes += "truncodd\t/f/" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 2000; ++i) {
        many += "add\t/m/" + std::to_string(i) + "\t" + empty + "\n";
        gone += "rm\t/m/" + std::to_string(i * 7) + "\n";
    }
    // Each list ends where the volume is full.
    for (const std::string& ops : {fill, holes, many, gone})
        kx::test::run({kx::test::builtTool("kx-ntfs-fixture"), img, "-"}, {}, ops);
    put("orvelle_sweep", "ntfs-mft-list", kx::test::readFile(img));
    // The list's entry for the extension one VCN off: the extension's own header places it.
    constexpr uint64_t kEntryVcn = 8;
    const kx::test::MftListPlace place = kx::test::mftListPlace(img);
    if (place.found && kx::test::patchFile(img, place.entryAt + kEntryVcn,
                                           {static_cast<uint8_t>(kx::test::readFile(img)[place.entryAt + kEntryVcn] + 1)}))
        put("orvelle_sweep", "ntfs-mft-list-vcn-off", kx::test::readFile(img));
}

// A compressed folder's deleted file on a small volume for the sweep, and the
// stored bytes of its first compression unit for the decoder.
void compressedSeeds(const TempDir& dir)
{
    const std::string img = dir.file("ntfs-compressed.img");
    const std::string host = dir.file("text.txt");
    std::string text;
    for (int i = 0; text.size() < 30000; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses\n";
    kx::test::writeFile(host, text);
    if (!kx::test::mkntfs(img, kMiB + kMiB / 4, 512, "SEED"))
        return;
    kx::test::ntfsFixture(img, {"cmkdir", "/c", "add", "/c/t.txt", host, "rm", "/c/t.txt"});
    const Bytes bytes = kx::test::readFile(img);
    put("orvelle_sweep", "ntfs-compressed", bytes);
    kx::test::MemDevice disk(bytes);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, bytes.size(), FS_NTFS);
    part->probe = MALLOC(512);
    std::memcpy(part->probe, bytes.data(), 512);
    uint64_t record = 0;
    if (Initi_Ntfs_InFo(part) == 1) {
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        for (NTFS_DEL_FILEINFO_t* r = list; r; r = r->next)
            if (r->size == text.size())
                record = r->mft_reference;
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
    }
    NTFS_Free_Glod_Exit();
    kx::test::freePartition(part);
    // Selector 2: a unit of two chunks (sixteen 512-byte clusters).
    constexpr size_t kUnitBytes = 8192;
    const uint64_t at = record ? kx::test::compressedUnitOffset(img, record, 0) : 0;
    if (at && at + kUnitBytes <= bytes.size()) {
        Bytes seed = {2};
        seed.insert(seed.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + kUnitBytes));
        put("orvelle_decompress", "unit", seed);
    }
}

// 1 KiB-block ext3 volumes holding a picture past its indirect block: laid
// out in one piece, written into a hole in front of a live file (its
// indirect block leads past that file), and with its indirect block zeroed
// as older ext3 drivers leave a deleted file. The carver reads each through
// its pointer blocks, and its saved scan keeps the pieces.
// A 1 KiB-block ext3 volume holding a picture past its double-indirect
// block, its pointer blocks edited into loops: an indirect block naming
// itself or the superblock, a double-indirect block naming itself, and one
// naming its first indirect block in every entry under a size of 4 GiB.
// The carver's map of the file ends where a block comes round again.
void pointerLoopSeeds(const TempDir& dir)
{
    constexpr uint32_t kSide = 320, kPixels = kSide * kSide * 3, kHeader = 54, kBlock = 1024;
    Bytes bmp(kHeader, 0);
    auto le32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M', bmp[26] = 1, bmp[28] = 24;
    le32(bmp, 2, kHeader + kPixels), le32(bmp, 10, kHeader), le32(bmp, 14, 40), le32(bmp, 18, kSide);
    le32(bmp, 22, kSide);
    const Bytes pixels = kx::test::patternBytes(kPixels, 9);
    bmp.insert(bmp.end(), pixels.begin(), pixels.end());
    const std::string host = dir.file("loop.bmp"), img = dir.file("loops.img");
    if (!kx::test::writeFile(host, bmp) || !kx::test::mke2fs(img, "ext3", 2 * kMiB, 1024, 128))
        return;
    kx::test::debugfs(img, "write " + host + " loop.bmp", true);
    // "(0-11):F-.., (IND):I, .., (DIND):D, (IND):J, ..": F, I, D and J.
    const std::string stat = kx::test::debugfs(img, "stat loop.bmp").out;
    auto after = [&stat](const std::string& key, size_t from) -> std::pair<uint32_t, size_t> {
        const size_t at = stat.find(key, from);
        return at == std::string::npos ? std::pair<uint32_t, size_t>{0, at}
                                       : std::pair<uint32_t, size_t>{std::stoul(stat.substr(at + key.size())), at};
    };
    const auto [first, fAt] = after("(0-11):", 0);
    const auto [ind, iAt] = after("(IND):", 0);
    const auto [dind, dAt] = after("(DIND):", 0);
    const auto [lower, lAt] = after("(IND):", dAt == std::string::npos ? 0 : dAt);
    if (!first || !ind || !dind || !lower)
        return;
    const Bytes clean = kx::test::readFile(img);
    struct Edit {
        const char* name;
        uint32_t block, entry, value;
        bool allEntries;
    };
    const Edit edits[] = {
        {"ext3-indirect-naming-itself", ind, 3, ind, false},
        {"ext3-indirect-naming-the-superblock", ind, 3, 1, false},
        {"ext3-double-indirect-naming-itself", dind, 0, dind, false},
        {"ext3-double-indirect-repeating", dind, 0, lower, true},
    };
    for (const Edit& e : edits) {
        Bytes bytes = clean;
        for (uint32_t i = e.allEntries ? 0 : e.entry; i < (e.allEntries ? kBlock / 4 : e.entry + 1); ++i)
            le32(bytes, uint64_t{e.block} * kBlock + 4 * i, e.value);
        if (e.allEntries)
            le32(bytes, uint64_t{first} * kBlock + 2, 0xFFFFFFF0u);
        put("marlowen_scan", e.name, bytes);
    }
}

void carvedExtSeed(const TempDir& dir)
{
    constexpr uint32_t kSide = 100, kPixels = kSide * kSide * 3, kHeader = 54;
    Bytes bmp(kHeader, 0);
    auto le32 = [&bmp](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M', bmp[26] = 1, bmp[28] = 24;
    le32(2, kHeader + kPixels), le32(10, kHeader), le32(14, 40), le32(18, kSide), le32(22, kSide);
    const Bytes pixels = kx::test::patternBytes(kPixels, 6);
    bmp.insert(bmp.end(), pixels.begin(), pixels.end());
    const std::string host = dir.file("picture.bmp"), hole = dir.file("hole.bin"), live = dir.file("live.bin");
    if (!kx::test::writeFile(host, bmp) || !kx::test::writeFile(hole, kx::test::patternBytes(20 * 1024, 7))
        || !kx::test::writeFile(live, kx::test::patternBytes(31 * 1024, 8)))
        return;
    struct Layout {
        const char* name;
        std::vector<std::string> commands;
    };
    const std::string kZeroIndirect = "zero the indirect block";
    const Layout layouts[] = {
        {"ext3-pointer-blocks", {"write " + host + " picture.bmp"}},
        {"ext3-pointer-blocks-past-a-file",
         {"write " + hole + " hole", "write " + live + " live", "rm hole", "write " + host + " picture.bmp"}},
        {"ext3-zeroed-pointer-block", {"write " + host + " picture.bmp", kZeroIndirect}},
    };
    for (const Layout& l : layouts) {
        const std::string img = dir.file(std::string(l.name) + ".img");
        if (!kx::test::mke2fs(img, "ext3", 2 * kMiB, 1024, 128))
            continue;
        for (const std::string& c : l.commands) {
            if (c != kZeroIndirect) {
                kx::test::debugfs(img, c, true);
                continue;
            }
            // The picture's 13th block in its list is its indirect block.
            std::istringstream list(kx::test::debugfs(img, "blocks picture.bmp").out);
            uint64_t b = 0;
            for (int i = 0; i < 13 && list >> b; ++i) {
            }
            kx::test::debugfs(img, "zap_block -p 0 " + std::to_string(b), true);
        }
        const Bytes bytes = kx::test::readFile(img);
        put("marlowen_scan", l.name, bytes);
        kx::test::MemDevice disk(bytes);
        Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, bytes.size(), FS_EXT3);
        const std::string saved = dir.file(std::string(l.name) + ".res");
        if (Search_FileHeadRceoverMian(part) > 0 && save_scan_result_fileheader(part, saved.c_str()) == 0)
            put("marlowen_scan_file", l.name, kx::test::readFile(saved));
        Search_FileHeadRceoverMian_exit();
        kx::test::freePartition(part);
    }
}

void extSeeds(const TempDir& dir)
{
    for (const char* type : {"ext2", "ext3"}) {
        const std::string img = dir.file(std::string(type) + ".img");
        const std::string host = dir.file("host.bin");
        kx::test::writeFile(host, kx::test::patternBytes(9000, 4));
        if (!kx::test::mke2fs(img, type, std::string(type) == "ext2" ? kMiB : 2 * kMiB, 1024, 128))
            continue;
        kx::test::debugfs(img, "mkdir d", true);
        kx::test::debugfs(img, "write " + host + " d/gone.bin", true);
        kx::test::debugfs(img, "write " + host + " kept.bin", true);
        kx::test::debugfs(img, "rm d/gone.bin", true);
        const Bytes bytes = kx::test::readFile(img);
        put(std::string(type) == "ext2" ? "halvric_sweep" : "sennova_walk", type, bytes);
        putRecognise(kExt, type, bytes);
    }
    carvedExtSeed(dir);
    pointerLoopSeeds(dir);
}

void hfsSeeds(const TempDir& dir)
{
    for (bool journaled : {true, false}) {
        kx::test::HfsWriterOptions o;
        o.journaled = journaled;
        o.blockSize = 512;
        o.nodeSize = 4096;
        o.volumeBytes = kMiB;
        o.journalBytes = 128u << 10;
        o.catalogNodes = 16;
        o.extentsNodes = 4;
        kx::test::HfsImageWriter w(o);
        const uint32_t docs = w.addFolder(kx::test::HfsImageWriter::kRootId, "docs");
        w.addFile(docs, "kept.txt", kx::test::patternBytes(3000, 5), 2);
        const uint32_t gone = w.addFile(kx::test::HfsImageWriter::kRootId, "gone.bin", kx::test::patternBytes(7000, 6));
        // Twelve one-block extents: the last four in an extents-overflow record.
        const uint32_t many =
            w.addFile(kx::test::HfsImageWriter::kRootId, "many.bin", kx::test::patternBytes(12 * 512, 7), 12);
        if (journaled) {
            w.journalCatalog();
            w.journalExtentsOverflow();
        }
        w.remove(gone);
        w.remove(many);
        const Bytes bytes = w.build();
        const std::string name = journaled ? "hfsj" : "hfsp";
        put("torbellin_sweep", name, bytes);
        putRecognise(kHfsPlus, name, bytes);
        kx::test::MemDevice disk(bytes);
        Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, bytes.size(), FS_HFSPLUS);
        part->probe = MALLOC(512);
        std::memcpy(part->probe, bytes.data() + 1024, 512);
        set_ExportsData(true);
        if (journaled && hfsp_init(part) == 1 && hfsp_searchfile(1)) {
            const std::string saved = dir.file(name + ".res");
            if (save_scan_result_hfs_x(8, part, saved.c_str()) == 0)
                put("torbellin_scan_file", name, kx::test::readFile(saved));
        }
        hfsp_exit();
        kx::test::freePartition(part);
    }
    // A journal that has wrapped, its last leaf copy across its end, with a
    // size damaged in a journal copy and a deleted file whose blocks a live
    // one took.
    kx::test::HfsWriterOptions o;
    o.journaled = true;
    o.blockSize = 512;
    o.nodeSize = 4096;
    o.volumeBytes = kMiB;
    o.journalBytes = 512 + 3 * 3 * 4096 + 2 * 4096 + 2048;
    o.catalogNodes = 16;
    o.extentsNodes = 4;
    kx::test::HfsImageWriter w(o);
    constexpr uint32_t kRoot = kx::test::HfsImageWriter::kRootId;
    w.addFolder(kRoot, "sys");
    const uint32_t big = w.addFile(kRoot, "big.bin", kx::test::patternBytes(3000, 8), 2);
    const uint32_t gone = w.addFile(kRoot, "gone.bin", kx::test::patternBytes(2000, 9));
    w.setJournaledSize(big, 0x00E5000000000BB8ull);
    for (int i = 0; i < 3; ++i)
        w.journalCatalog();
    const auto blocks = w.entry(gone).dataExtents;
    w.remove(gone);
    w.addFileAt(kRoot, "keep.bin", kx::test::patternBytes(1500, 10), blocks);
    w.journalCatalog();
    put("torbellin_sweep", "hfsw", w.build());

    // Transactions not written home (catalog and allocation blocks), with a
    // deleted file over another deleted file's blocks.
    o.journalBytes = 128u << 10;
    kx::test::HfsImageWriter p(o);
    p.addFolder(kRoot, "sys");
    const uint32_t first = p.addFile(kRoot, "first.bin", kx::test::patternBytes(2000, 11));
    p.journalCatalog();
    p.holdHome();
    const auto firstBlocks = p.entry(first).dataExtents;
    p.remove(first);
    const uint32_t second = p.addFileAt(kRoot, "second.bin", kx::test::patternBytes(1800, 12), firstBlocks);
    p.journalCatalog();
    p.remove(second);
    p.addFile(kRoot, "kept.bin", kx::test::patternBytes(900, 13));
    p.journalCatalog();
    p.journalAllocation();
    put("torbellin_sweep", "hfspending", p.build());
}

// Disks with tables: a volume inside an MBR, a GPT and an EBR chain.
void diskSeeds(const TempDir& dir)
{
    const std::string vol = dir.file("fat12.img");
    const uint64_t diskBytes = 2 * kMiB + kMiB / 2;
    struct Case {
        const char* name;
        bool gpt;
    } cases[] = {{"mbr", false}, {"gpt", true}};
    for (const Case& c : cases) {
        const std::string img = dir.file(std::string(c.name) + "-disk.img");
        if (!kx::test::makeSparseFile(img, diskBytes))
            continue;
        const bool ok = c.gpt ? kx::test::sgdisk(img, {"-n", "1:2048:+1M", "-t", "1:0700", "-n", "2:0:0"})
                              : kx::test::sfdisk(img, "label: dos\nstart=2048, size=2048, type=c\nstart=4096, type=83\n");
        if (!ok || !kx::test::embed(img, 2048 * 512, vol))
            continue;
        const Bytes bytes = kx::test::readFile(img);
        put("dunmarrow_partition_tables", c.name, bytes);
        put("crestiva_search", std::string(c.name) + "-quick", prefixed(0, bytes));
        put("crestiva_search", std::string(c.name) + "-complete", prefixed(1, bytes));
    }
    // An EBR chain: an extended entry whose first logical points at a second.
    Bytes chain(kMiB, 0);
    const Bytes mbr = kx::test::mbrSector({{0x0C, 64, 512}, {0x05, 1024, 1024}});
    const Bytes ebr1 = kx::test::mbrSector({{0x06, 32, 200}, {0x05, 256, 300}});
    const Bytes ebr2 = kx::test::mbrSector({{0x83, 32, 200}});
    std::copy(mbr.begin(), mbr.end(), chain.begin());
    std::copy(ebr1.begin(), ebr1.end(), chain.begin() + 1024 * 512);
    std::copy(ebr2.begin(), ebr2.end(), chain.begin() + (1024 + 256) * 512);
    put("dunmarrow_partition_tables", "ebr-chain", chain);
    put("crestiva_search", "ebr-chain", prefixed(0, chain));
}

}  // namespace

// The format-check target reads the type's index in its own table first.
void checkSeeds()
{
    static const char* const kTypes[] = {"jpg", "png", "tif", "zip", "docx", "gz", "rar", "7z", "pdf", "sqlite",
                                         "exe", "ogg", "mid", "mkv", "wmv", "mpg", "mp3", "ts", "ico"};
    int n = 0;
    for (const carve_samples::Sample& s : carve_samples::allSamples(17))
        for (uint8_t i = 0; i < std::size(kTypes); ++i)
            if (s.type == kTypes[i])
                put("marlowen_check_format", s.type + "-" + std::to_string(n++), prefixed(i, s.bytes));
    // Finds whose checks would decode far past their own bytes, or one
    // stretch of them many times.
    const Bytes zeros(8 * kMiB, 0), rows = kx::test::patternBytes(64 * 1024, 5);
    const Bytes strip = carve_samples::deflated(rows, 15);
    const struct {
        uint8_t type;
        const char* name;
        Bytes bytes;
    } bombs[] = {
        {5, "gz-zeros", carve_samples::deflated(zeros, 31)},
        {3, "zip-zeros", carve_samples::zipNamingOneMember(zeros, 1)},
        {3, "zip-one-member-named-200-times", carve_samples::zipNamingOneMember(rows, 200)},
        {2, "tif-256-strips-one-stream",
         carve_samples::tiffOfStrips(strip, std::vector<carve_samples::Strip>(256, {0, uint32_t(strip.size())}), 256)},
        {8, "pdf-16-sections-one-stream", carve_samples::pdfSharingOneXrefStream(16, 2000)},
    };
    for (const auto& b : bombs)
        put("marlowen_check_format", b.name, prefixed(b.type, b.bytes));
    // Small files that declare huge pictures: progressive past the decoder's
    // budget, and wider than the decoder takes, whole and cut.
    const Bytes progressive = carve_samples::flatGreyJpeg(13800, 13800, true);
    const Bytes wide = carve_samples::flatGreyJpeg(65535, 64, false);
    put("marlowen_check_format", "jpg-progressive-huge", prefixed(0, progressive));
    put("marlowen_check_format", "jpg-wide", prefixed(0, wide));
    put("marlowen_check_format", "jpg-wide-cut", prefixed(0, Bytes(wide.begin(), wide.begin() + long(wide.size() / 2))));
}

// Streams the carver sizes by their units: a long run of packs without a
// packet, program streams without an end code, a live WebM of unknown sizes,
// a RIFF-wrapped MIDI, and Ogg and gzip files of several parts.
void streamSeeds()
{
    const uint8_t pack[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    Bytes packs;
    for (int i = 0; i < 65536; ++i)
        packs.insert(packs.end(), pack, pack + sizeof pack);
    put("marlowen_scan", "mpeg-empty-packs", packs);
    Bytes streams;
    for (const carve_samples::Sample& s : carve_samples::allSamples(23)) {
        Bytes b = s.bytes;
        if (s.type == "mpg")
            b.resize(b.size() - 4);  // no end code
        else if (s.type == "ogg" || s.type == "gz")
            b.insert(b.end(), s.bytes.begin(), s.bytes.end());  // two links, two members
        else if (s.type != "mp3")
            continue;
        streams.insert(streams.end(), b.begin(), b.end());
        streams.resize((streams.size() + 511) / 512 * 512, 0);
    }
    for (const Bytes& b : {carve_samples::liveWebm(5), carve_samples::riffMidi(6)}) {
        streams.insert(streams.end(), b.begin(), b.end());
        streams.resize((streams.size() + 511) / 512 * 512, 0);
    }
    put("marlowen_scan", "streams-of-several-parts", streams);
    put("marlowen_check_format", "mkv-unknown-size", prefixed(13, carve_samples::liveWebm(7)));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    mkdir(g_out.c_str(), 0755);
    TempDir dir;
    fatSeeds(dir);
    ntfsSeeds(dir);
    compressedSeeds(dir);
    mftListSeed(dir);
    extSeeds(dir);
    hfsSeeds(dir);
    diskSeeds(dir);
    checkSeeds();
    streamSeeds();
    std::printf("fuzz seeds: %d written to %s\n", g_written, g_out.c_str());
    return g_written ? 0 : 1;
}
