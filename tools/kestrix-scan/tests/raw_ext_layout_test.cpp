// The raw scan of a 1 KiB-block ext3 volume whose files ext laid out with its
// pointer blocks among their data: deleted files (inodes zeroed) and a live
// one come back byte for byte, from the scan and from its saved copy, as
// photorec's ext2/ext3 mode takes them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
