// The raw scan of a 1 KiB-block ext3 volume whose files ext laid out with its
// pointer blocks among their data: deleted files (inodes zeroed) and a live
// one come back byte for byte, from the scan and from its saved copy, as
// photorec's ext2/ext3 mode takes them. Files whose pointer blocks lead across
// gaps (the next block group's tables, a live file) are read where those
// blocks say; files written straight whose 13th block starts with a small
// number and zeros are read straight. Photos whose pointer blocks an older
// ext3 driver zeroed when it deleted them are read past those blocks.
// Files the running kernel wrote and deleted (loop mount, as root) are read
// where their pointer blocks lie, apart from their data.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carve_samples.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSector = 512;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A PCM wave of 60000 sample bytes: 59 data blocks, past the indirect block.
Bytes wave()
{
    const Bytes pcm = kx::test::patternBytes(60000, 77);
    Bytes w{'R', 'I', 'F', 'F'};
    put32(w, static_cast<uint32_t>(36 + pcm.size()));
    for (char c : std::string("WAVEfmt "))
        w.push_back(static_cast<uint8_t>(c));
    put32(w, 16);
    for (uint8_t b : {1, 0, 1, 0})
        w.push_back(b);
    put32(w, 8000);
    put32(w, 16000);
    for (uint8_t b : {2, 0, 16, 0})
        w.push_back(b);
    for (char c : std::string("data"))
        w.push_back(static_cast<uint8_t>(c));
    put32(w, static_cast<uint32_t>(pcm.size()));
    w.insert(w.end(), pcm.begin(), pcm.end());
    return w;
}

struct Planted {
    std::string name;
    bool deleted;
};

// The seven files, each past its twelfth block; the first JPEG is past the
// double-indirect block too.
const Planted kFiles[] = {
    {"a.jpg", true}, {"b.jpg", true}, {"c.bmp", true}, {"d.png", true},
    {"f.zip", true}, {"e.gif", false}, {"g.wav", true},
};

bool makeFiles(const kx::test::TempDir& dir)
{
    const std::string plasma = "plasma:fractal";
    const std::vector<std::vector<std::string>> converts = {
        {"convert", "-size", "1024x768", plasma, "-seed", "3", "-quality", "95", dir.file("a.jpg")},
        {"convert", "-size", "300x200", plasma, "-seed", "4", "-quality", "80", dir.file("b.jpg")},
        {"convert", "-size", "120x90", plasma, "-seed", "5", dir.file("c.bmp")},
        {"convert", "-size", "200x150", plasma, "-seed", "6", dir.file("d.png")},
        {"convert", "-size", "160x120", plasma, "-seed", "7", dir.file("e.gif")},
    };
    for (const auto& argv : converts)
        if (run(argv).status != 0)
            return false;
    return kx::test::writeFile(dir.file("z.bin"), kx::test::patternBytes(40000, 78))
        && run({"zip", "-q", "-j", "-X", dir.file("f.zip"), dir.file("z.bin")}).status == 0
        && kx::test::writeFile(dir.file("g.wav"), wave());
}

// Writes the files, then deletes all but the live one as the kernel does:
// blocks and inode freed, the inode zeroed, the name unlinked.
bool makeVolume(const kx::test::TempDir& dir, const std::string& img)
{
    if (!kx::test::makeSparseFile(img, 8 * kMiB)
        || run({"mke2fs", "-q", "-F", "-j", "-b", "1024", "-U", "5b1c2d3e-0000-4000-8000-00000000c0de", img}).status != 0)
        return false;
    std::string cmds;
    for (const Planted& f : kFiles)
        cmds += "write " + dir.file(f.name) + " " + f.name + "\n";
    for (const Planted& f : kFiles)
        if (f.deleted)
            cmds += "kill_file " + f.name + "\nclri " + f.name + "\nunlink " + f.name + "\n";
    return kx::test::writeFile(dir.file("cmds"), cmds) && run({"debugfs", "-w", "-f", dir.file("cmds"), img}).status == 0;
}

bool isNumber(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Offset -> file written, of every find of a raw run ("size type offset
// path") or a resumed one ("size offset.type path").
std::map<uint64_t, std::string> written(const std::string& out)
{
    std::map<uint64_t, std::string> files;
    for (const auto& row : kx::test::tabRows(out)) {
        if (row.size() == 4 && isNumber(row[2]))
            files[std::stoull(row[2])] = row[3];
        if (row.size() == 3 && isNumber(row[1].substr(0, row[1].find('.'))))
            files[std::stoull(row[1].substr(0, row[1].find('.')))] = row[2];
    }
    return files;
}

void expectTheSeven(const std::map<uint64_t, std::string>& files, const kx::test::TempDir& dir, const std::string& what)
{
    EXPECT_EQ(files.size(), std::size(kFiles)) << what;
    for (const Planted& f : kFiles) {
        const Bytes want = kx::test::readFile(dir.file(f.name));
        size_t same = 0;
        for (const auto& [offset, path] : files)
            same += kx::test::readFile(path) == want ? 1 : 0;
        EXPECT_EQ(same, 1u) << what << ": " << f.name << " (" << want.size() << " bytes) is not carved exactly";
    }
}

// photorec's file for a find at `offset` ("f<sector>..."), empty when it has none.
std::string peerFile(const std::string& folder, uint64_t offset)
{
    std::string sector = std::to_string(offset / kSector);
    const std::string prefix = "f" + std::string(sector.size() < 7 ? 7 - sector.size() : 0, '0') + sector;
    DIR* d = opendir(folder.c_str());
    std::string found;
    for (dirent* e = d ? readdir(d) : nullptr; e; e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) == 0 && (name.size() == prefix.size() || name[prefix.size()] == '.'
                                           || name[prefix.size()] == '_'))
            found = folder + "/" + name;
    }
    if (d)
        closedir(d);
    return found;
}

TEST(RawExtLayout, FilesAmongPointerBlocksAreCarvedExactly)
{
    for (const char* t : {"mke2fs", "debugfs", "convert", "zip"})
        if (!kx::test::haveTool(t))
            GTEST_SKIP() << t << " is not installed";
    kx::test::TempDir dir;
    ASSERT_TRUE(makeFiles(dir));
    const std::string img = dir.file("ext3.img");
    ASSERT_TRUE(makeVolume(dir, img));

    const auto raw = run({tool(), "--disks", img, "raw", "0", "--out", dir.file("raw")});
    EXPECT_EQ(raw.status, 0) << raw.out << raw.err;
    const auto carved = written(raw.out);
    expectTheSeven(carved, dir, "raw\n" + raw.out);

    // The saved scan keeps which blocks to skip.
    const auto save = run({tool(), "--disks", img, "save", "0", dir.file("saved"), "--raw"});
    ASSERT_EQ(save.status, 0) << save.out << save.err;
    const auto resume = run({tool(), "--disks", img, "resume", dir.file("saved"), "--out", dir.file("resumed")});
    EXPECT_EQ(resume.status, 0) << resume.out << resume.err;
    expectTheSeven(written(resume.out), dir, "resume\n" + resume.out);

    if (!kx::test::haveTool("photorec"))
        GTEST_SKIP() << "photorec is absent: the peer comparison is not run";
    const std::string pr = dir.file("pr");
    run({"photorec", "/d", pr, "/cmd", img, "options,mode_ext2,fileopt,everything,enable,search"});
    for (const auto& [offset, path] : carved) {
        const std::string theirs = peerFile(pr + ".1", offset);
        ASSERT_FALSE(theirs.empty()) << "photorec has no file at " << offset << "\n" << run({"ls", pr + ".1"}).out;
        EXPECT_EQ(kx::test::readFile(theirs), kx::test::readFile(path)) << "photorec takes other bytes at " << offset;
    }
}

// Blocks a file of `data` blocks takes with its pointer blocks (1 KiB blocks:
// 256 numbers a pointer block).
uint64_t blocksWithPointers(uint64_t data)
{
    constexpr uint64_t kDirect = 12, kPer = 256;
    uint64_t pointers = data > kDirect ? 1 : 0;
    if (data > kDirect + kPer)
        pointers += 1 + (data - kDirect - kPer + kPer - 1) / kPer;
    return data + pointers;
}

// The first block debugfs finds free from block 1 on.
uint64_t firstFreeBlock(const std::string& img)
{
    const auto r = run({"debugfs", "-R", "ffb 1 1", img});
    const auto at = r.out.find("Free blocks found: ");
    return at == std::string::npos ? 0 : std::stoull(r.out.substr(at + 19));
}

struct GapFile {
    std::string name;
    Bytes bytes;
};

// The volume: a PDF and an MP3 written each into a hole of 21 blocks in
// front of a live file (20 KiB files written and removed first); a live
// filler up to block 8030 and a wave of 1,000,044 bytes from there across the
// end of block group 0 (its indirect block lists 8043 .. 8192, then blocks
// past group 1's tables); another filler up to block 16116 and a wave whose
// indirect block's last data block is group 1's last block (its
// double-indirect block lies past group 2's tables). All but the live files
// deleted as the kernel does. Then a stored ZIP and a BMP, each with a 13th
// block [7, 0, 0, ...], written straight into free blocks of group 2.
// waveBlocks: the waves' blocks as debugfs lists them before they are deleted.
bool makeGappedVolume(const kx::test::TempDir& dir, const std::string& img, std::vector<GapFile>& files,
                      std::string& waveBlocks)
{
    constexpr uint64_t kBlock = 1024, kWaveStart = 8030, kEdgeStart = 16116, kZipAt = 20000, kBmpAt = 20100;
    Bytes zipMember = kx::test::patternBytes(30 * kBlock, 61);
    const std::string zipMemberName = "m.bin";
    const size_t memberAt = 30 + zipMemberName.size();  // local header and name, no extra field
    std::fill(zipMember.begin() + static_cast<long>(12 * kBlock - memberAt),
              zipMember.begin() + static_cast<long>(13 * kBlock - memberAt), 0);
    zipMember[12 * kBlock - memberAt] = 7;
    if (!kx::test::writeFile(dir.file(zipMemberName), zipMember)
        || run({"zip", "-q", "-0", "-j", "-X", dir.file("planted.zip"), dir.file(zipMemberName)}).status != 0
        || run({"convert", "-size", "160x251", "plasma:fractal", "-seed", "8", dir.file("planted.bmp")}).status != 0)
        return false;
    Bytes bmp = kx::test::readFile(dir.file("planted.bmp"));
    if (bmp.size() < 14 * kBlock)
        return false;
    std::fill(bmp.begin() + 12 * kBlock, bmp.begin() + 13 * kBlock, 0);
    bmp[12 * kBlock] = 7;
    files = {
        {"gap.pdf", carve_samples::pdfOfSize(21, 23153)},
        {"gap.mp3", carve_samples::mp3OfFrames(22, 60)},
        {"live.mp3", carve_samples::mp3OfFrames(23, 70)},
        {"cross.wav", carve_samples::waveOfSize(24, 1000044)},
        {"edge.wav", carve_samples::waveOfSize(25, 400000)},
        {"planted.zip", kx::test::readFile(dir.file("planted.zip"))},
        {"planted.bmp", bmp},
    };
    for (const GapFile& f : files)
        if (!kx::test::writeFile(dir.file(f.name), f.bytes))
            return false;
    if (!kx::test::writeFile(dir.file("hole.bin"), kx::test::patternBytes(20 * kBlock, 62))
        || !kx::test::writeFile(dir.file("live.bin"), kx::test::patternBytes(31 * kBlock, 63))
        || !kx::test::makeSparseFile(img, 24 * kMiB)
        || run({"mke2fs", "-q", "-F", "-j", "-b", "1024", "-U", "5b1c2d3e-0000-4000-8000-00000000ca5e", img}).status != 0)
        return false;
    auto debugfs = [&](const std::string& cmds) {
        return kx::test::writeFile(dir.file("cmds"), cmds)
               && run({"debugfs", "-w", "-f", dir.file("cmds"), img}).status == 0;
    };
    const std::string holes = "write " + dir.file("hole.bin") + " h1\nwrite " + dir.file("live.bin") + " live.bin\nrm h1\n"
                              + "write " + dir.file("gap.pdf") + " gap.pdf\n" + "write " + dir.file("hole.bin")
                              + " h2\nwrite " + dir.file("live.mp3") + " live.mp3\nrm h2\n" + "write "
                              + dir.file("gap.mp3") + " gap.mp3\n";
    if (!debugfs(holes))
        return false;
    // A live filler so that the next file written starts at block `start`.
    auto writeFrom = [&](uint64_t start, const std::string& name, const std::string& filler) {
        const uint64_t free = firstFreeBlock(img);
        uint64_t blocks = start > free ? start - free : 0;
        while (blocks > 0 && blocksWithPointers(blocks) > start - free)
            --blocks;
        return free != 0 && blocksWithPointers(blocks) == start - free
               && kx::test::writeFile(dir.file(filler), kx::test::patternBytes(blocks * kBlock, 64))
               && debugfs("write " + dir.file(filler) + " " + filler + "\nwrite " + dir.file(name) + " " + name + "\n");
    };
    if (!writeFrom(kWaveStart, "cross.wav", "filler1.bin") || !writeFrom(kEdgeStart, "edge.wav", "filler2.bin"))
        return false;
    waveBlocks = " " + run({"debugfs", "-R", "blocks cross.wav", img}).out + " "
                 + run({"debugfs", "-R", "blocks edge.wav", img}).out;
    std::string cmds;
    for (const char* gone : {"gap.pdf", "gap.mp3", "cross.wav", "edge.wav"})
        cmds += std::string("kill_file ") + gone + "\nclri " + gone + "\nunlink " + gone + "\n";
    return debugfs(cmds) && kx::test::patchFile(img, kZipAt * kBlock, files[5].bytes)
           && kx::test::patchFile(img, kBmpAt * kBlock, files[6].bytes);
}

void expectExact(const std::map<uint64_t, std::string>& carved, const std::vector<GapFile>& files,
                 const std::string& what)
{
    for (const GapFile& f : files) {
        size_t same = 0;
        for (const auto& [offset, path] : carved)
            same += kx::test::readFile(path) == f.bytes ? 1 : 0;
        EXPECT_EQ(same, 1u) << what << ": " << f.name << " (" << f.bytes.size() << " bytes) is not carved exactly";
    }
}

TEST(RawExtLayout, FilesAcrossGapsAndBlocksOfSmallNumbersAreCarvedExactly)
{
    for (const char* t : {"mke2fs", "debugfs", "convert", "zip"})
        if (!kx::test::haveTool(t))
            GTEST_SKIP() << t << " is not installed";
    kx::test::TempDir dir;
    const std::string img = dir.file("ext3.img");
    std::vector<GapFile> files;
    std::string wave;
    ASSERT_TRUE(makeGappedVolume(dir, img, files, wave));
    // The first wave's indirect block lists the last blocks of group 0, then
    // blocks past group 1's tables; the second's indirect block ends with
    // group 1's last block, its double-indirect block lies past group 2's tables.
    for (const char* block : {" 8030 ", " 8192 ", " 16116 ", " 16384 "})
        ASSERT_NE(wave.find(block), std::string::npos) << block << wave;
    for (const char* block : {" 8193 ", " 16385 "})
        ASSERT_EQ(wave.find(block), std::string::npos) << block << wave;

    const auto raw = run({tool(), "--disks", img, "raw", "0", "--out", dir.file("raw")});
    EXPECT_EQ(raw.status, 0) << raw.out << raw.err;
    expectExact(written(raw.out), files, "raw\n" + raw.out);

    const auto save = run({tool(), "--disks", img, "save", "0", dir.file("saved"), "--raw"});
    ASSERT_EQ(save.status, 0) << save.out << save.err;
    const auto resume = run({tool(), "--disks", img, "resume", dir.file("saved"), "--out", dir.file("resumed")});
    EXPECT_EQ(resume.status, 0) << resume.out << resume.err;
    expectExact(written(resume.out), files, "resume\n" + resume.out);
}

// Twelve photos of 8 KiB to 5 MB (past the indirect block, and past the
// double-indirect block of 1 KiB and of 4 KiB blocks), one progressive.
bool makePhotos(const kx::test::TempDir& dir, std::vector<std::string>& names)
{
    struct Photo {
        const char* size;
        bool noise;
        bool progressive;
    };
    const Photo photos[] = {
        {"100x80", false, false},   {"240x180", false, false},  {"400x300", false, false},
        {"640x480", false, false},  {"800x600", false, true},   {"1024x768", false, false},
        {"300x200", true, false},   {"700x500", true, false},   {"1000x700", true, false},
        {"1400x1000", true, false}, {"1300x1000", true, true},  {"1900x1500", true, false},
    };
    int seed = 40;
    for (const Photo& p : photos) {
        const std::string name = "p" + std::to_string(names.size()) + ".jpg";
        std::vector<std::string> argv = {"convert", "-size", p.size, "plasma:fractal", "-seed", std::to_string(++seed)};
        if (p.noise)
            argv.insert(argv.end(), {"+noise", "Gaussian"});
        if (p.progressive)
            argv.insert(argv.end(), {"-interlace", "JPEG"});
        argv.insert(argv.end(), {"-quality", "95", dir.file(name)});
        if (run(argv).status != 0)
            return false;
        names.push_back(name);
    }
    return true;
}

// The pointer blocks debugfs lists for a file ("(IND):N", "(DIND):N", "(TIND):N").
std::vector<std::string> pointerBlocksOf(const std::string& img, const std::string& name)
{
    const std::string stat = run({"debugfs", "-R", "stat " + name, img}).out;
    std::vector<std::string> blocks;
    for (size_t at = stat.find("IND):"); at != std::string::npos; at = stat.find("IND):", at + 1)) {
        const size_t digits = at + 5, end = stat.find_first_not_of("0123456789", digits);
        if (end > digits)
            blocks.push_back(stat.substr(digits, end - digits));
    }
    return blocks;
}

struct ZeroedCase {
    const char* name;
    unsigned blockSize;
    bool zeroPointers;
};

// The photos written by debugfs, all but the fourth deleted as the kernel
// does; with zeroPointers their pointer blocks are zeroed first, as older
// ext3 drivers leave a deleted file.
bool makePhotoVolume(const kx::test::TempDir& dir, const std::string& img, const std::vector<std::string>& photos,
                     const ZeroedCase& c)
{
    if (!kx::test::makeSparseFile(img, 24 * kMiB)
        || run({"mke2fs", "-q", "-F", "-j", "-b", std::to_string(c.blockSize), "-U",
                "5b1c2d3e-0000-4000-8000-0000000020e0", img})
                   .status != 0)
        return false;
    std::string cmds;
    for (const std::string& p : photos)
        cmds += "write " + dir.file(p) + " " + p + "\n";
    if (!kx::test::writeFile(dir.file("cmds"), cmds) || run({"debugfs", "-w", "-f", dir.file("cmds"), img}).status != 0)
        return false;
    cmds.clear();
    for (size_t i = 0; i < photos.size(); ++i) {
        if (i == 3)
            continue;
        if (c.zeroPointers)
            for (const std::string& block : pointerBlocksOf(img, photos[i]))
                cmds += "zap_block -p 0 " + block + "\n";
        cmds += "kill_file " + photos[i] + "\nclri " + photos[i] + "\nunlink " + photos[i] + "\n";
    }
    return kx::test::writeFile(dir.file("cmds"), cmds) && run({"debugfs", "-w", "-f", dir.file("cmds"), img}).status == 0;
}

TEST(RawExtLayout, PhotosPastZeroedPointerBlocksAreCarvedExactly)
{
    for (const char* t : {"mke2fs", "debugfs", "convert"})
        if (!kx::test::haveTool(t))
            GTEST_SKIP() << t << " is not installed";
    kx::test::TempDir dir;
    std::vector<std::string> photos;
    ASSERT_TRUE(makePhotos(dir, photos));
    std::vector<GapFile> files;
    for (const std::string& p : photos)
        files.push_back(GapFile{p, kx::test::readFile(dir.file(p))});
    const ZeroedCase cases[] = {
        {"1 KiB blocks, pointer blocks in line", 1024, false},
        {"1 KiB blocks, pointer blocks zeroed", 1024, true},
        {"4 KiB blocks, pointer blocks in line", 4096, false},
        {"4 KiB blocks, pointer blocks zeroed", 4096, true},
    };
    for (const ZeroedCase& c : cases) {
        const std::string img = dir.file("photos.img");
        ASSERT_TRUE(makePhotoVolume(dir, img, photos, c)) << c.name;
        const auto raw = run({tool(), "--disks", img, "raw", "0", "--out", dir.file("raw")});
        EXPECT_EQ(raw.status, 0) << c.name << "\n" << raw.out << raw.err;
        expectExact(written(raw.out), files, std::string(c.name) + ", raw\n" + raw.out);
        const auto save = run({tool(), "--disks", img, "save", "0", dir.file("saved"), "--raw"});
        ASSERT_EQ(save.status, 0) << c.name << "\n" << save.out << save.err;
        const auto resume = run({tool(), "--disks", img, "resume", dir.file("saved"), "--out", dir.file("resumed")});
        EXPECT_EQ(resume.status, 0) << c.name << "\n" << resume.out << resume.err;
        expectExact(written(resume.out), files, std::string(c.name) + ", resume\n" + resume.out);
        run({"rm", "-rf", dir.file("raw"), dir.file("resumed"), dir.file("saved")});
    }
}

}  // namespace

namespace {

// A file system mounted from a loop device for the life of the object.
class Mounted {
public:
    Mounted(const std::string& device, const std::string& type, const std::string& at)
    {
        if (!device.empty() && run({"mkdir", "-p", at}).status == 0
            && run({"mount", "-t", type, device, at}).status == 0)
            m_at = at;
    }
    ~Mounted() { unmount(); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool ok() const { return !m_at.empty(); }
    bool unmount()
    {
        if (m_at.empty())
            return true;
        const bool done = run({"umount", m_at}).status == 0;
        m_at.clear();
        return done;
    }

private:
    std::string m_at;
};

struct KernelCase {
    const char* name;
    const char* type;  // ext2 or ext3
    unsigned blockSize;
};

// The block numbers debugfs lists for a file ("(0-11):266-277, (IND):778, ..."):
// where its first direct block and its indirect block lie.
bool directAndIndirect(const std::string& img, const std::string& name, uint64_t& first, uint64_t& ind)
{
    const std::string stat = run({"debugfs", "-R", "stat " + name, img}).out;
    const size_t d = stat.find("(0-11):"), i = stat.find("(IND):");
    if (d == std::string::npos || i == std::string::npos)
        return false;
    first = std::stoull(stat.substr(d + 7));
    ind = std::stoull(stat.substr(i + 6));
    return true;
}

}  // namespace

// Files copied onto ext2 and ext3 by the running kernel (loop mount, cp, rm):
// it puts each file's first sixteen blocks in line, its pointer blocks
// together elsewhere and the rest of its data elsewhere again. The deleted
// files come back byte for byte, nothing told, read where their pointer
// blocks say; so does the live one.
TEST(RawExtLayout, FilesTheKernelWroteAreCarvedExactly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "not root: no loop mount, the kernel's own layout is not made";
    for (const char* t : {"mke2fs", "debugfs", "losetup", "mount", "umount", "convert"})
        if (!kx::test::haveTool(t))
            GTEST_SKIP() << t << " is not installed";
    kx::test::TempDir dir;
    std::vector<GapFile> files = {
        {"k.wav", carve_samples::waveOfSize(81, 300000)},
        {"k.mp3", carve_samples::mp3OfFrames(82, 400)},
        {"big.wav", carve_samples::waveOfSize(83, 5000000)},
        {"live.wav", carve_samples::waveOfSize(84, 200000)},
    };
    ASSERT_EQ(run({"convert", "-size", "400x300", "plasma:fractal", "-seed", "85", dir.file("k.bmp")}).status, 0);
    files.push_back(GapFile{"k.bmp", kx::test::readFile(dir.file("k.bmp"))});
    for (const GapFile& f : files)
        ASSERT_TRUE(kx::test::writeFile(dir.file(f.name), f.bytes));
    const KernelCase cases[] = {
        {"ext2, 4 KiB blocks", "ext2", 4096},
        {"ext3, 1 KiB blocks", "ext3", 1024},
    };
    for (const KernelCase& c : cases) {
        const std::string img = dir.file("kernel.img");
        ASSERT_TRUE(kx::test::makeSparseFile(img, 24 * kMiB));
        ASSERT_EQ(run({"mke2fs", "-q", "-F", "-t", c.type, "-b", std::to_string(c.blockSize), "-U",
                       "5b1c2d3e-0000-4000-8000-00000000ce11", "-E", "hash_seed=5b1c2d3e-0000-4000-8000-00000000ce12",
                       img})
                      .status,
                  0)
            << c.name;
        {
            kx::test::LoopDevice loop(img, {});
            Mounted mounted(loop.path(), c.type, dir.file("mnt"));
            if (!mounted.ok())
                GTEST_SKIP() << "no loop mount here: the kernel's own layout is not made";
            for (const GapFile& f : files)
                ASSERT_EQ(run({"cp", dir.file(f.name), dir.file("mnt")}).status, 0) << f.name;
            ASSERT_EQ(run({"sync"}).status, 0);
            ASSERT_TRUE(mounted.unmount());
        }
        // The kernel's layout: each file's indirect block apart from its direct blocks.
        for (const GapFile& f : files) {
            uint64_t first = 0, ind = 0;
            ASSERT_TRUE(directAndIndirect(img, f.name, first, ind)) << c.name << ": " << f.name;
            EXPECT_NE(ind, first + 12) << c.name << ": " << f.name << " has its indirect block in line";
        }
        {
            kx::test::LoopDevice loop(img, {});
            Mounted mounted(loop.path(), c.type, dir.file("mnt"));
            ASSERT_TRUE(mounted.ok());
            for (const GapFile& f : files) {
                if (f.name != "live.wav") {
                    ASSERT_EQ(run({"rm", dir.file("mnt/" + f.name)}).status, 0);
                }
            }
            ASSERT_EQ(run({"sync"}).status, 0);
            ASSERT_TRUE(mounted.unmount());
        }
        const auto raw = run({tool(), "--disks", img, "raw", "0", "--out", dir.file("raw")});
        EXPECT_EQ(raw.status, 0) << c.name << "\n" << raw.out << raw.err;
        expectExact(written(raw.out), files, std::string(c.name) + ", raw\n" + raw.out);
        run({"rm", "-rf", dir.file("raw")});
    }
}

// An indirect block whose entry names one of the volume's own blocks (the
// superblock, a block of the inode table) or the indirect block itself: the
// file's own bytes end there, told (status 1), never written whole with
// those blocks' bytes in silence.
TEST(RawExtLayout, PointerEntriesNamingTakenBlocksAreTold)
{
    for (const char* t : {"mke2fs", "debugfs"})
        if (!kx::test::haveTool(t))
            GTEST_SKIP() << t << " is not installed";
    kx::test::TempDir dir;
    const Bytes file = carve_samples::waveOfSize(91, 100000);
    ASSERT_TRUE(kx::test::writeFile(dir.file("w.wav"), file));
    const std::string img = dir.file("taken.img");
    struct Case {
        const char* name;
        std::string value;  // "" names the indirect block itself
    };
    auto makeVolume = [&] {
        return kx::test::makeSparseFile(img, 8 * kMiB)
               && run({"mke2fs", "-q", "-F", "-j", "-b", "1024", "-U", "5b1c2d3e-0000-4000-8000-00000000b10c", img})
                          .status
                      == 0;
    };
    ASSERT_TRUE(makeVolume());
    const std::string stats = run({"debugfs", "-R", "stats", img}).out;
    const size_t table = stats.find("inode table at ");
    ASSERT_NE(table, std::string::npos) << stats;
    const Case cases[] = {
        {"the superblock", "1"},
        {"a block of the inode table", std::to_string(std::stoull(stats.substr(table + 15)) + 2)},
        {"the indirect block itself", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(makeVolume());
        ASSERT_TRUE(kx::test::writeFile(dir.file("cmds"), "write " + dir.file("w.wav") + " w.wav\n"));
        ASSERT_EQ(run({"debugfs", "-w", "-f", dir.file("cmds"), img}).status, 0);
        const std::vector<std::string> pointers = pointerBlocksOf(img, "w.wav");
        ASSERT_EQ(pointers.size(), 1u) << c.name;
        const uint64_t ind = std::stoull(pointers[0]);
        const uint32_t value = static_cast<uint32_t>(c.value.empty() ? ind : std::stoull(c.value));
        Bytes entry;
        put32(entry, value);
        ASSERT_TRUE(kx::test::patchFile(img, ind * 1024 + 4 * 3, entry));
        ASSERT_TRUE(kx::test::writeFile(dir.file("cmds"), "kill_file w.wav\nclri w.wav\nunlink w.wav\n"));
        ASSERT_EQ(run({"debugfs", "-w", "-f", dir.file("cmds"), img}).status, 0);
        const auto raw = run({tool(), "--disks", img, "raw", "0", "--out", dir.file("raw")});
        EXPECT_EQ(raw.status, 1) << c.name << ": not told\n" << raw.out << raw.err;
        run({"rm", "-rf", dir.file("raw")});
    }
}
