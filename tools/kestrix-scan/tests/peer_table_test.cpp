// One table of volumes made by the real tools, each holding deleted files, and
// the driver held against the peer on each: every deleted file that `fls -r -d`
// lists and `icat -r` reads (non-empty) is written by `sweep --out` with exactly
// the peer's bytes, or named on stderr ("not written whole: PATH: reason") with
// status 1; nothing is written with other bytes while the status is 0; at least
// as many finds as the peer lists; and `save` then `resume --out` writes what
// the sweep wrote. A file is matched by its path where the driver lists that
// path; where it names a find otherwise (FAT deleted short names, ext
// Group(N)/LostFile(N)) by its bytes; each find stands for one file at most.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kx/hfs_image_writer.h"
#include "kx/ext_fixture.h"
#include "kx/fat_fixture.h"
#include "kx/fat_lost_folders.h"
#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;
using Bytes = std::vector<uint8_t>;
// One deleted file the peer reads: its address, a path it lists it under, its bytes.
using PeerFile = kx::test::PeerDeletedFile;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * kKiB;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

// What a row's builder made: the image, or why the row is skipped or failed.
struct Volume {
    std::string image;
    std::string skip;   // a tool is missing
    std::string error;  // a tool failed
    // Deleted files the peer cannot read whole (HFS+ journal, a file whose
    // deletion cut its attribute list): their paths and bytes.
    std::vector<std::pair<std::string, Bytes>> truth;
    // Deleted files too large to copy in a test: their sizes, checked without --out.
    std::vector<uint64_t> sizesOnly;
    // The bytes every deleted file had (everyday runs): a find written with
    // one of them is exact.
    std::vector<Bytes> gone;
    std::map<std::string, Bytes> goneByPath;  // the same, by path below the root
};

struct Row {
    const char* name;
    const char* peer;  // "fls" or "" (the builder's truth)
    std::function<Volume(const kx::test::TempDir&)> build;
    bool saveResume = true;  // the driver saves and reopens this kind of scan
    const char* search = "sweep";  // or "format": the files of a volume formatted over
};

// ---- builders -------------------------------------------------------------

std::string host(const kx::test::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = dir.file("host-" + name);
    kx::test::writeFile(path, bytes);
    return path;
}

// Text that compresses well, `size` bytes.
Bytes textBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"recover ", "cluster ", "volume ", "deleted\n", "record ", "journal "};
    Bytes out;
    uint32_t s = seed;
    while (out.size() < size) {
        s = s * 1103515245u + 12345u;
        const char* w = kWords[(s >> 16) % (sizeof kWords / sizeof kWords[0])];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

Volume ntfsVolume(const kx::test::TempDir& dir, uint64_t bytes, int cluster, int sector,
                  const std::vector<std::vector<std::string>>& steps)
{
    Volume v;
    if (!kx::test::haveTool("mkntfs")) {
        v.skip = "mkntfs is not installed";
        return v;
    }
    v.image = dir.file("ntfs.img");
    kx::test::makeSparseFile(v.image, bytes);
    const auto mk = run({"mkntfs", "-F", "-Q", "-q", "-c", std::to_string(cluster), "-s", std::to_string(sector),
                         v.image});
    if (mk.status != 0) {
        v.error = "mkntfs: " + mk.err;
        return v;
    }
    for (const auto& ops : steps) {
        const auto r = kx::test::ntfsFixture(v.image, ops);
        if (r.status != 0)
            v.error = "fixture tool: " + r.err;
    }
    return v;
}

// A few deleted files of assorted sizes in a folder and at the root.
Volume ntfsPlain(const kx::test::TempDir& dir, int cluster, int sector, uint64_t bytes)
{
    const std::string a = host(dir, "a", kx::test::patternBytes(300, 1));
    const std::string b = host(dir, "b", kx::test::patternBytes(5000, 2));
    const std::string c = host(dir, "c", kx::test::patternBytes(200000, 3));
    return ntfsVolume(dir, bytes, cluster, sector,
                      {{"mkdir", "/d", "add", "/d/small.bin", a, "add", "/d/mid.bin", b, "add", "/big.bin", c},
                       {"rm", "/d/small.bin", "rm", "/d/mid.bin", "rm", "/d", "rm", "/big.bin"}});
}

Volume ntfsResident(const kx::test::TempDir& dir)
{
    std::vector<std::string> add, rm;
    for (size_t n : {1, 17, 200, 600}) {
        const std::string name = "/r" + std::to_string(n) + ".bin";
        add.insert(add.end(), {"add", name, host(dir, name.substr(1), kx::test::patternBytes(n, uint32_t(n)))});
        rm.insert(rm.end(), {"rm", name});
    }
    return ntfsVolume(dir, 8 * kMiB, 4096, 512, {add, rm});
}

Volume ntfsSparse(const kx::test::TempDir& dir)
{
    Bytes b(3 * kMiB, 0);
    const Bytes data = kx::test::patternBytes(10000, 9);
    std::copy(data.begin(), data.end(), b.begin() + long(kMiB));
    std::copy(data.begin(), data.end(), b.end() - long(data.size()));
    return ntfsVolume(dir, 8 * kMiB, 4096, 512, {{"sparse", "/sparse.bin", host(dir, "s", b)}, {"rm", "/sparse.bin"}});
}

Volume ntfsCompressed(const kx::test::TempDir& dir)
{
    // Several compression units of text, one incompressible file, and a file
    // with a unit of zeros (stored sparse) between text and noise.
    Bytes mixed = textBytes(70000, 5);
    mixed.resize(mixed.size() + 64 * kKiB, 0);
    const Bytes noise = kx::test::patternBytes(50000, 6);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    return ntfsVolume(dir, 16 * kMiB, 4096, 512,
                      {{"mkdir", "/c", "compress", "/c", "add", "/c/text.txt", host(dir, "t", textBytes(228894, 4)),
                        "add", "/c/noise.bin", host(dir, "n", kx::test::patternBytes(70000, 7)), "add", "/c/mixed.bin",
                        host(dir, "m", mixed)},
                       {"rm", "/c/text.txt", "rm", "/c/noise.bin", "rm", "/c/mixed.bin"}});
}

// A file grown 4 KiB at a time in turn with a live one. In file order the
// library allocates ahead and the file gets some 50 runs; written from its end
// back (each piece fills a hole) it gets a run per piece, about 490, and an
// attribute list: its name and part of its data in extension records. Its
// deletion drops the data's extension from the list, so the peer reads only
// the base record's part: this file is held against its own bytes.
// A file of about 490 runs whose name and later data sit in extension
// records, deleted as the system deletes it: records freed whole, sequence
// numbers advanced. (libntfs-3g's own delete cuts the name and the list
// entry of the later data out of the extension records, so nothing of it
// could be found by name.)
Volume ntfsAttributeList(const kx::test::TempDir& dir)
{
    Volume v;
    if (!kx::test::haveTool("mkntfs")) {
        v.skip = "mkntfs is not installed";
        return v;
    }
    const kx::test::NtfsListImage list = kx::test::makeNtfsListImage(dir.file("list.img"), dir.path());
    v.image = list.path;
    v.error = list.error;
    v.truth = {{"frag.bin", list.bytes}};
    return v;
}

// A volume a test-support builder makes (mkntfs and the fixture tool).
template <typename Make>
Volume builtNtfs(const kx::test::TempDir& dir, const char* file, Make make)
{
    Volume v;
    if (!kx::test::haveTool("mkntfs")) {
        v.skip = "mkntfs is not installed";
        return v;
    }
    const auto built = make(dir.file(file), dir.path());
    v.image = built.path;
    v.error = built.error;
    return v;
}

// The same shape deleted as everyday use deletes it: the extension record of
// its name is emptied and its last extent's list entry dropped. The peer
// lists it as an orphan and reads what the surviving runs map; the driver
// lists it by its record number, writes those bytes and tells the rest.
Volume ntfsEmptiedNameExtension(const kx::test::TempDir& dir)
{
    return builtNtfs(dir, "emptied.img", kx::test::makeNtfsEmptiedListImage);
}

// A nearly full volume whose MFT goes on in an extension record: the deleted
// files lie in records only that extension maps.
Volume ntfsMftContinued(const kx::test::TempDir& dir)
{
    return builtNtfs(dir, "mft.img", [](const std::string& path, const std::string& scratch) {
        return kx::test::makeNtfsMftListImage(path, scratch);
    });
}

Volume ntfsFragmented(const kx::test::TempDir& dir)
{
    Volume v = ntfsVolume(dir, 16 * kMiB, 4096, 512, {});
    if (!v.skip.empty() || !v.error.empty())
        return v;
    constexpr uint64_t kSize = 2000000, kPiece = 4096, kPieces = (kSize + kPiece - 1) / kPiece;
    const Bytes bytes = kx::test::patternBytes(kSize, 12);
    const std::string frag = host(dir, "frag", bytes);
    const std::string pad = host(dir, "pad", kx::test::patternBytes(kSize, 13));
    std::string lines;
    for (uint64_t i = 0; i < kPieces; ++i) {
        const std::string k = std::to_string(i);
        lines += "piece\t/frag.bin\t" + frag + "\t" + k + "\n";
        lines += "piece\t/pad.bin\t" + pad + "\t" + k + "\n";
    }
    lines += "rm\t/frag.bin\n";
    const auto r = run({kx::test::builtTool("kx-ntfs-fixture"), v.image, "-"}, {}, lines);
    if (r.status != 0)
        v.error = "fragmented file: " + r.err;
    return v;
}

Volume ntfsLinks(const kx::test::TempDir& dir)
{
    return ntfsVolume(dir, 8 * kMiB, 4096, 512,
                      {{"mkdir", "/l", "add", "/l/one.bin", host(dir, "h", kx::test::patternBytes(12000, 13)), "link",
                        "/l/one.bin", "/two.bin"},
                       {"rm", "/two.bin", "rm", "/l/one.bin"}});
}

Volume ntfsNames(const kx::test::TempDir& dir)
{
    std::string cjk, units255;
    for (int i = 0; i < 20; ++i)
        cjk += "\xE6\x96\x87\xE4\xBB\xB6";  // two CJK characters
    for (int i = 0; i < 251; ++i)
        units255 += char('a' + i % 26);
    const std::string emoji = "\xF0\x9F\x93\xB7 photo \xF0\x9F\x8E\x89.jpg";
    std::vector<std::string> add, rm;
    int seed = 20;
    for (const std::string& n : {cjk + ".txt", emoji, units255 + ".bin"}) {
        add.insert(add.end(), {"add", "/" + n, host(dir, std::to_string(seed), kx::test::patternBytes(3000, seed))});
        rm.insert(rm.end(), {"rm", "/" + n});
        ++seed;
    }
    return ntfsVolume(dir, 8 * kMiB, 4096, 512, {add, rm});
}

Volume ntfsDeep(const kx::test::TempDir& dir)
{
    constexpr int kDepth = 20;
    std::vector<std::string> ops;
    std::string path;
    for (int i = 0; i < kDepth; ++i) {
        path += "/level" + std::to_string(i);
        ops.insert(ops.end(), {"mkdir", path});
    }
    ops.insert(ops.end(), {"add", path + "/deep.bin", host(dir, "deep", kx::test::patternBytes(7000, 30))});
    return ntfsVolume(dir, 8 * kMiB, 4096, 512, {ops, {"rm", path + "/deep.bin"}});
}

// Files written only in part (preallocated, downloads in progress): the
// initialized size is below the size, and the clusters past it hold bytes
// that were never the file's. The peer gives zeros there.
Volume ntfsValidLength(const kx::test::TempDir& dir)
{
    return ntfsVolume(dir, 8 * kMiB, 4096, 512,
                      {{"mkdir", "/v", "add", "/v/ten.bin", host(dir, "ten", kx::test::patternBytes(100000, 70)),
                        "valid", "/v/ten.bin", "10000", "add", "/none.bin",
                        host(dir, "none", kx::test::patternBytes(42595, 71)), "valid", "/none.bin", "0"},
                       {"rm", "/v/ten.bin", "rm", "/v", "rm", "/none.bin"}});
}

// Used, quick-formatted over and used again, as `format` meets it. Before the
// format 150 files were written into /old, then grown.bin grew into the
// clusters of gone.bin, deleted before it; after it 60 files into /new took the
// first old records and clusters. Held against the builder's bytes: every old
// file whose record is still on the volume (some in the clusters the new MFT
// holds in reserve), exact or named.
Volume ntfsReformatAfterUse(const kx::test::TempDir& dir)
{
    Volume v = ntfsVolume(dir, 64 * kMiB, 4096, 512, {});
    if (!v.skip.empty() || !v.error.empty())
        return v;
    constexpr size_t kCluster = 4096, kGrown = 11, kGone = 20, kOld = 150, kNew = 60;
    std::vector<std::pair<std::string, Bytes>> files = {{"grown.bin", kx::test::patternBytes(kGrown * kCluster, 50)},
                                                        {"gone.bin", kx::test::patternBytes(kGone * kCluster, 51)}};
    const std::string grown = host(dir, "grown", files[0].second);
    std::string oldLines = "mkdir\t/old\n", newLines = "mkdir\t/new\n";
    for (size_t i = 0; i < kOld; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        files.push_back({"old/" + name, kx::test::patternBytes(1500 + i * 211, static_cast<uint32_t>(100 + i))});
        oldLines += "add\t/" + files.back().first + "\t" + host(dir, "old" + std::to_string(i), files.back().second) + "\n";
    }
    for (size_t i = 0; i < kNew; ++i)
        newLines += "add\t/new/n" + std::to_string(i) + ".bin\t" +
                    host(dir, "new" + std::to_string(i), kx::test::patternBytes(3000 + i * 401, static_cast<uint32_t>(300 + i))) +
                    "\n";
    std::vector<std::string> grow;
    for (size_t i = 1; i < kGrown; ++i)
        grow.insert(grow.end(), {"piece", "/grown.bin", grown, std::to_string(i)});
    // Each step a mount of its own: a new mount allocates from the first free cluster.
    const std::string fixture = kx::test::builtTool("kx-ntfs-fixture");
    const std::vector<kx::test::RunResult> steps = {
        run({fixture, v.image, "-"}, {}, oldLines),
        kx::test::ntfsFixture(v.image, {"piece", "/grown.bin", grown, "0"}),
        kx::test::ntfsFixture(v.image, {"add", "/gone.bin", host(dir, "gone", files[1].second)}),
        kx::test::ntfsFixture(v.image, {"rm", "/gone.bin"}),
        kx::test::ntfsFixture(v.image, grow),
        run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", "-s", "512", v.image}),
        run({fixture, v.image, "-"}, {}, newLines)};
    for (const auto& r : steps)
        if (r.status != 0 && v.error.empty())
            v.error = r.err;
    const Bytes image = kx::test::readFile(v.image);
    for (const auto& [path, bytes] : files)
        if (kx::test::hasRecordNamed(image, path.substr(path.rfind('/') + 1)))
            v.truth.push_back({path, bytes});
    return v;
}

// FAT: long names, a zero-byte file, a one-cluster file, and files in
// folders three deep whose folders are deleted with them.
Volume fatVolume(const kx::test::TempDir& dir, int bits, int sectorsPerCluster, uint64_t bytes)
{
    Volume v;
    if (!kx::test::haveTool("mkfs.fat") || !kx::test::haveTool("mcopy")) {
        v.skip = "mkfs.fat or mtools is not installed";
        return v;
    }
    v.image = dir.file("fat.img");
    if (!kx::test::mkfsFat(v.image, bytes, bits, "KXFAT", sectorsPerCluster)) {
        v.error = "mkfs.fat failed";
        return v;
    }
    const uint64_t cluster = uint64_t{512} * uint64_t(sectorsPerCluster);
    const auto step = [&](const char* t, const std::vector<std::string>& args) {
        const auto r = kx::test::mtools(t, v.image, args);
        if (r.status != 0 && v.error.empty())
            v.error = std::string(t) + ": " + r.err;
    };
    step("mcopy", {host(dir, "long", kx::test::patternBytes(9000, 40)), "::/A long file name, deleted.text"});
    step("mcopy", {host(dir, "zero", {}), "::/ZERO.BIN"});
    step("mcopy", {host(dir, "one", kx::test::patternBytes(cluster, 41)), "::/ONE.BIN"});
    step("mcopy", {host(dir, "multi", kx::test::patternBytes(cluster * 3 + 100, 42)), "::/MULTI.BIN"});
    step("mmd", {"::/TOP", "::/TOP/MID", "::/TOP/MID/LOW"});
    step("mcopy", {host(dir, "t1", kx::test::patternBytes(1500, 43)), "::/TOP/top file.txt"});
    step("mcopy", {host(dir, "t2", kx::test::patternBytes(2500, 44)), "::/TOP/MID/MIDFILE.TXT"});
    step("mcopy", {host(dir, "t3", kx::test::patternBytes(cluster + 1, 45)), "::/TOP/MID/LOW/Lowest file.dat"});
    step("mdel", {"::/A long file name, deleted.text", "::/ZERO.BIN", "::/ONE.BIN", "::/MULTI.BIN"});
    step("mdeltree", {"::/TOP"});
    return v;
}

// What an everyday run leaves on a FAT stick: a seeded sequence of folders
// made, files written, grown, renamed and deleted, whole trees deleted and new
// entries written into the freed space (many deleted folders lose their own
// entry so). Each step is dated a few seconds after the one before (some in
// the same two seconds), as a seeded clock would. Held against the deleted
// files the peer gives back exactly: those whose `icat -r` bytes are the
// bytes they had.
class Everyday {
public:
    // Files go into the folders given; with foldersToo, folders are made and
    // whole trees deleted as well.
    Everyday(const kx::test::TempDir& dir, Volume& v, uint32_t seed, std::vector<std::string> folders = {""},
             bool foldersToo = true)
        : m_dir(dir), m_v(v), m_seed(seed), m_folders(std::move(folders)), m_foldersToo(foldersToo)
    {
    }

    void run(int operations)
    {
        for (int i = 0; i < operations && m_v.error.empty(); ++i) {
            const uint32_t r = next() % 100;
            if (r < 10 && m_folders.size() < kMaxFolders && m_foldersToo)
                makeFolder(i);
            else if (r < 55 || m_files.empty())
                write(pick(m_folders) + "/file " + std::to_string(i) + ".dat", next() % kMaxFileBytes);
            else if (r < 65)
                grow();
            else if (r < 80)
                removeFile();
            else if (r < 87 && m_folders.size() > 1 && m_foldersToo)
                removeTree();
            else if (r < 94)
                rename(i);
            else
                write(pick(m_folders) + "/E" + std::to_string(i) + ".TXT", 0);
        }
    }
    const std::vector<Bytes>& gone() const { return m_gone; }
    // The deleted files by their path below the root, with their bytes.
    const std::map<std::string, Bytes>& goneByPath() const { return m_goneByPath; }

private:
    static constexpr size_t kMaxFolders = 40;
    static constexpr uint32_t kMaxFileBytes = 60000;

    uint32_t next()
    {
        m_seed = m_seed * 1103515245u + 12345u;
        return m_seed >> 8;
    }
    template <typename T>
    const T& pick(const std::vector<T>& from)
    {
        return from[next() % from.size()];
    }
    // The next step's date: 0 to 4 seconds on, from a clock of its own seed.
    uint64_t tick()
    {
        m_clockSeed = m_clockSeed * 1103515245u + 12345u;
        m_time += (m_clockSeed >> 16) % kMaxStepSeconds;
        return m_time;
    }
    void tool(const char* t, const std::vector<std::string>& args)
    {
        const auto r = kx::test::mtoolsAt(tick(), t, m_v.image, args);
        if (r.status != 0 && m_v.error.empty())
            m_v.error = std::string(t) + ": " + r.err;
    }
    void write(const std::string& path, uint32_t size)
    {
        const Bytes bytes = kx::test::patternBytes(size, next());
        tool("mcopy", {"-o", host(m_dir, "everyday", bytes), "::" + path});
        m_files[path] = bytes;
    }
    void makeFolder(int i)
    {
        const std::string path = pick(m_folders) + "/Folder " + std::to_string(i);
        tool("mmd", {"::" + path});
        m_folders.push_back(path);
    }
    std::string anyFile()
    {
        auto it = m_files.begin();
        std::advance(it, long(next() % m_files.size()));
        return it->first;
    }
    void grow()
    {
        const std::string path = anyFile();
        Bytes bytes = m_files[path];
        const Bytes more = kx::test::patternBytes(next() % kMaxFileBytes, next());
        bytes.insert(bytes.end(), more.begin(), more.end());
        tool("mcopy", {"-o", host(m_dir, "everyday", bytes), "::" + path});
        m_files[path] = bytes;
    }
    void removeFile()
    {
        const std::string path = anyFile();
        tool("mdel", {"::" + path});
        m_gone.push_back(m_files[path]);
        m_goneByPath[path.substr(1)] = m_files[path];
        m_files.erase(path);
    }
public:
    // Steps that delete a file seven times in ten and write one otherwise.
    void windDown(int steps)
    {
        constexpr uint32_t kDeleteShare = 70;
        for (int i = 0; i < steps && m_v.error.empty(); ++i) {
            if (next() % 100 < kDeleteShare && !m_files.empty())
                removeFile();
            else
                write(pick(m_folders) + "/late " + std::to_string(i) + ".dat", next() % kMaxFileBytes);
        }
    }
    // The files live now, by path, and the date of the last step.
    const std::map<std::string, Bytes>& live() const { return m_files; }
    uint64_t time() const { return m_time; }

private:
    void removeTree()
    {
        const std::string top = m_folders[1 + next() % (m_folders.size() - 1)];
        tool("mdeltree", {"::" + top});
        const auto below = [&top](const std::string& p) { return p.rfind(top + "/", 0) == 0 || p == top; };
        for (auto it = m_files.begin(); it != m_files.end();) {
            if (below(it->first)) {
                m_gone.push_back(it->second);
                m_goneByPath[it->first.substr(1)] = it->second;
                it = m_files.erase(it);
            } else {
                ++it;
            }
        }
        m_folders.erase(std::remove_if(m_folders.begin(), m_folders.end(), below), m_folders.end());
    }
    void rename(int i)
    {
        const std::string path = anyFile();
        const std::string to = path.substr(0, path.rfind('/')) + "/renamed " + std::to_string(i) + ".dat";
        tool("mren", {"::" + path, "::" + to});
        m_files[to] = m_files[path];
        m_files.erase(path);
    }

    static constexpr uint64_t kMaxStepSeconds = 5;

    const kx::test::TempDir& m_dir;
    Volume& m_v;
    uint32_t m_seed;
    uint32_t m_clockSeed = 17;
    uint64_t m_time = 1600000000;  // 2020-09-13
    std::vector<std::string> m_folders;
    bool m_foldersToo = true;
    std::map<std::string, Bytes> m_files;
    std::vector<Bytes> m_gone;
    std::map<std::string, Bytes> m_goneByPath;
};

// The seeds of the everyday runs, and the steps that end a FAT12/16 run.
constexpr uint32_t kFat32EverydaySeed = 61;
constexpr uint32_t kSmallFatEverydaySeed = 29;
constexpr uint32_t kReformatSeed = 5;
constexpr int kWindDown = 80;

// A new FAT volume for a row; false (skip or error set) when it cannot be made.
bool newFatVolume(const kx::test::TempDir& dir, Volume& v, int bits, uint64_t bytes, int sectorsPerCluster,
                  const char* label)
{
    if (!kx::test::haveTool("mkfs.fat") || !kx::test::haveTool("mcopy") || !kx::test::haveTool("fls")
        || !kx::test::haveTool("icat")) {
        v.skip = "mkfs.fat, mtools, fls or icat is not installed";
        return false;
    }
    v.image = dir.file(std::string(label) + ".img");
    if (!kx::test::mkfsFat(v.image, bytes, bits, label, sectorsPerCluster)) {
        v.error = "mkfs.fat failed";
        return false;
    }
    return true;
}

// One mtools step dated `at`; the row's first failure is kept.
void datedStep(Volume& v, uint64_t at, const char* t, const std::vector<std::string>& args)
{
    const auto r = kx::test::mtoolsAt(at, t, v.image, args);
    if (r.status != 0 && v.error.empty())
        v.error = std::string(t) + ": " + r.err;
}

// windDown: steps at the end that mostly delete (FAT12/16 volumes give a new
// file the lowest free clusters, so little of what was deleted early stays).
// With againstGone false, the row is held against every file the peer reads,
// not only against the files it gives back whole.
Volume fatEveryday(const kx::test::TempDir& dir, int bits, uint64_t bytes, int sectorsPerCluster, uint32_t seed,
                   int windDown = 0, bool againstGone = true)
{
    Volume v;
    if (!newFatVolume(dir, v, bits, bytes, sectorsPerCluster, "EVERYDAY"))
        return v;
    Everyday e(dir, v, seed);
    e.run(300);
    e.windDown(windDown);
    v.gone = e.gone();
    v.goneByPath = e.goneByPath();
    if (!againstGone)
        return v;
    for (const PeerFile& p : kx::test::peerDeletedFiles(v.image))
        if (std::find(e.gone().begin(), e.gone().end(), p.bytes) != e.gone().end())
            v.truth.push_back({p.path, p.bytes});
    return v;
}

// FAT deleted entries in free clusters no walk from the root reaches, nor
// reading on from a folder's first cluster (the peer reads them, most as
// orphans).
Volume fatFolderParts(const kx::test::TempDir& dir, const std::string& name)
{
    const kx::test::LostFolderVolume lost = kx::test::makeLostFolderVolume(dir.path(), name);
    Volume v;
    v.image = lost.image;
    v.skip = lost.skip;
    v.error = lost.error;
    return v;
}

// Two deleted entries of one start cluster and one size: X/A.BIN deleted,
// then B.BIN written over its clusters a minute later and deleted. The peer
// reads B.BIN's bytes for both; the builder knows A.BIN's own, which nothing
// holds any more, so the driver must name it and write B.BIN whole.
Volume fatSameSpan(const kx::test::TempDir& dir)
{
    Volume v;
    if (!newFatVolume(dir, v, 16, 16 * kMiB, 4, "SPAN"))
        return v;
    constexpr uint64_t kThen = 1600000000;
    const Bytes a = kx::test::patternBytes(7777, 48), b = kx::test::patternBytes(7777, 49);
    datedStep(v, kThen, "mmd", {"::/X"});
    datedStep(v, kThen, "mcopy", {host(dir, "span-a", a), "::/X/A.BIN"});
    datedStep(v, kThen + 60, "mdel", {"::/X/A.BIN"});
    datedStep(v, kThen + 120, "mcopy", {host(dir, "span-b", b), "::/B.BIN"});
    datedStep(v, kThen + 180, "mdel", {"::/B.BIN"});
    v.truth = {{"X/A.BIN", a}, {"B.BIN", b}};
    return v;
}

// A FAT16 volume used for a while in three folders, then quick-formatted
// and written to: the files of the old volume's folders come back through
// the format search, each exact or named where the new files' data or
// another old entry lies over it. The folders lie behind a large file deleted
// before they were filled, so the new volume's first files take the old
// files' clusters and not the folders'.
Volume fatReformatAfterUse(const kx::test::TempDir& dir)
{
    Volume v;
    if (!newFatVolume(dir, v, 16, 32 * kMiB, 8, "USED"))
        return v;
    const std::vector<std::string> folders = {"/D1", "/D2", "/D3"};
    Everyday e(dir, v, kReformatSeed, folders, false);
    datedStep(v, e.time(), "mcopy", {host(dir, "filler", Bytes(4 * kMiB, 0x5A)), "::/FILLER.BIN"});
    for (const std::string& f : folders)
        datedStep(v, e.time(), "mmd", {"::" + f});
    datedStep(v, e.time(), "mdel", {"::/FILLER.BIN"});
    e.run(60);
    const auto mk = kx::test::run({"mkfs.fat", "-F", "16", "-s", "8", "-i", "12345679", v.image});
    if (mk.status != 0)
        v.error = "mkfs.fat again: " + mk.err;
    uint64_t at = e.time();
    for (int i = 0; i < 3; ++i)
        datedStep(v, at += 60, "mcopy", {host(dir, "new" + std::to_string(i), kx::test::patternBytes(300000, 80 + i)),
                                 "::/NEW" + std::to_string(i) + ".BIN"});
    for (const auto& [path, bytes] : e.live())
        v.truth.push_back({path, bytes});
    return v;
}

// ext: files in the root and in a folder, written and removed by debugfs.
Volume extVolume(const kx::test::TempDir& dir, const std::string& type, int blockSize, int inodeSize,
                 uint64_t bytes, const std::vector<std::string>& extra = {})
{
    Volume v;
    if (!kx::test::haveTool("mke2fs") || !kx::test::haveTool("debugfs")) {
        v.skip = "mke2fs or debugfs is not installed";
        return v;
    }
    v.image = dir.file("ext.img");
    if (!kx::test::mke2fs(v.image, type, bytes, blockSize, inodeSize)) {
        v.error = "mke2fs failed";
        return v;
    }
    std::vector<std::string> script = {
        "mkdir d",
        "write " + host(dir, "e1", kx::test::patternBytes(700, 50)) + " small.bin",
        "write " + host(dir, "e2", kx::test::patternBytes(uint64_t(blockSize) * 14 + 3, 51)) + " indirect.bin",
        "write " + host(dir, "e3", kx::test::patternBytes(60000, 52)) + " d/in-folder.bin",
    };
    script.insert(script.end(), extra.begin(), extra.end());
    for (const char* gone : {"small.bin", "indirect.bin", "d/in-folder.bin"})
        script.push_back(std::string("rm ") + gone);
    if (!kx::test::debugfsScript(v.image, script))
        v.error = "debugfs failed";
    return v;
}

Volume extSparse(const kx::test::TempDir& dir)
{
    // 24 MiB of file on an 8 MiB volume: 100,000 bytes in the middle, holes around.
    Bytes b(24 * kMiB, 0);
    const Bytes data = kx::test::patternBytes(100000, 53);
    std::copy(data.begin(), data.end(), b.begin() + long(4096 * 4000));
    const std::string h = host(dir, "sparse", b);
    return extVolume(dir, "ext2", 4096, 256, 8 * kMiB, {"write " + h + " sparse.bin", "rm sparse.bin"});
}

Volume extAbove4GiB(const kx::test::TempDir& dir)
{
    constexpr uint64_t kSize = (uint64_t{4} << 30) + 5 * kMiB;
    const std::string h = dir.file("host-huge");
    kx::test::makeSparseFile(h, kSize);
    kx::test::patchFile(h, kSize - 50000, kx::test::patternBytes(50000, 54));
    Volume v = extVolume(dir, "ext2", 4096, 256, 16 * kMiB, {"write " + h + " huge.bin", "rm huge.bin"});
    v.sizesOnly.push_back(kSize);
    return v;
}

// Deleted files whose pointers lie past the volume: an indirect block or an
// ext4 extent index block a later file took for its data, a direct pointer
// and an ext4 extent set past the end. The peer stops at the first bad
// address, so each file is held against what its blocks hold: exact, or
// named with status 1.
Volume extPointerPast(const kx::test::TempDir& dir, bool extents)
{
    Volume v;
    if (!kx::test::haveTool("mke2fs") || !kx::test::haveTool("debugfs")) {
        v.skip = "mke2fs or debugfs is not installed";
        return v;
    }
    const auto img = extents ? kx::test::makeExtExtentPastImage(dir.file("ext.img"), dir.path())
                             : kx::test::makeExtPointerPastImage(dir.file("ext.img"), dir.path());
    v.image = img.path;
    v.error = img.error;
    for (const auto& f : img.files)
        v.truth.push_back({"inode " + std::to_string(f.inode), f.bytes});
    return v;
}

// A deleted file whose indirect block a live file holds, every data block
// still free (clean under e2fsck): the peer reads it through the live file's
// bytes as the driver would; the builder knows its own bytes, which its
// blocks no longer lead to, so the driver must name it.
Volume extPointerBlockTaken(const kx::test::TempDir& dir)
{
    Volume v;
    if (!kx::test::haveTool("mke2fs") || !kx::test::haveTool("debugfs") || !kx::test::haveTool("e2fsck")) {
        v.skip = "mke2fs, debugfs or e2fsck is not installed";
        return v;
    }
    const auto img = kx::test::makeExtPointerTakenImage(dir.file("ext.img"), dir.path());
    v.image = img.path;
    v.error = img.error;
    v.truth = {{"inode " + std::to_string(img.inode), img.original}};
    return v;
}

// X/A.BIN deleted, then B.BIN written over its clusters: the peer reads
// B.BIN's bytes there; the builder knows A.BIN's own, which nothing on the
// volume holds any more, so the driver must name it.
Volume fatTakenByLiveFile(const kx::test::TempDir& dir)
{
    Volume v = fatVolume(dir, 16, 4, 16 * kMiB);
    if (!v.skip.empty() || !v.error.empty())
        return v;
    const Bytes old = kx::test::patternBytes(20000, 46);
    for (const auto& [t, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"mmd", {"::/X"}},
             {"mcopy", {host(dir, "taken-old", old), "::/X/A.BIN"}},
             {"mdel", {"::/X/A.BIN"}},
             {"mcopy", {host(dir, "taken-new", kx::test::patternBytes(30000, 47)), "::/B.BIN"}}}) {
        const auto r = kx::test::mtools(t, v.image, args);
        if (r.status != 0 && v.error.empty())
            v.error = std::string(t) + ": " + r.err;
    }
    v.truth = {{"X/A.BIN", old}};
    return v;
}

Volume hfsJournaled(const kx::test::TempDir& dir)
{
    Volume v;
    kx::test::HfsWriterOptions o;
    o.journaled = true;
    kx::test::HfsImageWriter w(o);
    const Bytes gone = kx::test::patternBytes(5000, 60), big = kx::test::patternBytes(70000, 61);
    const uint32_t folder = w.addFolder(kx::test::HfsImageWriter::kRootId, "docs");
    const uint32_t a = w.addFile(kx::test::HfsImageWriter::kRootId, "gone.txt", gone);
    const uint32_t b = w.addFile(folder, "big.bin", big);
    w.addFile(kx::test::HfsImageWriter::kRootId, "kept.txt", kx::test::patternBytes(100, 62));
    w.journalCatalog();
    w.remove(a);
    w.remove(b);
    v.image = dir.file("hfs.img");
    kx::test::writeFile(v.image, w.build());
    v.truth = {{"gone.txt", gone}, {"docs/big.bin", big}};
    return v;
}

// Deleted files of 21, 12 and 9 one-block extents, their ninth and later
// extents in the journal's copy of the extents-overflow leaf, and a live file
// of 21 extents read by icat, whose bytes the driver must give too.
Volume hfsManyExtents(const kx::test::TempDir& dir)
{
    Volume v;
    kx::test::HfsWriterOptions o;
    o.journaled = true;
    kx::test::HfsImageWriter w(o);
    constexpr uint32_t kRoot = kx::test::HfsImageWriter::kRootId;
    const Bytes b21 = kx::test::patternBytes(21 * 4096 - 300, 63), b12 = kx::test::patternBytes(12 * 4096, 64),
                b9 = kx::test::patternBytes(9 * 4096 - 1, 65);
    w.addFolder(kRoot, "sys");  // takes ID 16, below the IDs the sweep lists
    const std::vector<uint32_t> gone = {w.addFile(kRoot, "twenty-one.bin", b21, 21),
                                        w.addFile(kRoot, "twelve.bin", b12, 12), w.addFile(kRoot, "nine.bin", b9, 9)};
    const uint32_t live = w.addFile(kRoot, "live.bin", kx::test::patternBytes(21 * 4096 - 5, 66), 21);
    w.journalCatalog();
    w.journalExtentsOverflow();
    for (uint32_t id : gone)
        w.remove(id);
    v.image = dir.file("hfs.img");
    kx::test::writeFile(v.image, w.build());
    v.truth = {{"twenty-one.bin", b21}, {"twelve.bin", b12}, {"nine.bin", b9}};
    if (!kx::test::haveTool("icat")) {
        v.skip = "icat is not installed";
        return v;
    }
    const auto icat = run({"icat", "-r", v.image, std::to_string(live)});
    if (icat.status != 0 || icat.out.size() != w.entry(live).data.size())
        v.error = "icat cannot read live.bin: " + icat.err;
    v.truth.push_back({"live.bin", Bytes(icat.out.begin(), icat.out.end())});
    return v;
}

// A journaled HFS+ writer whose first folder takes ID 16, below the IDs the
// sweep lists.
kx::test::HfsImageWriter journaledHfs(uint32_t journalBytes = kx::test::HfsWriterOptions{}.journalBytes)
{
    kx::test::HfsWriterOptions o;
    o.journaled = true;
    o.journalBytes = journalBytes;
    kx::test::HfsImageWriter w(o);
    w.addFolder(kx::test::HfsImageWriter::kRootId, "sys");
    return w;
}

void writeHfsImage(Volume& v, const kx::test::TempDir& dir, const kx::test::HfsImageWriter& w)
{
    v.image = dir.file("hfs.img");
    if (!kx::test::writeFile(v.image, w.build()))
        v.error = "cannot write " + v.image;
}

// The peer's bytes of live files, by catalog node ID, as truths the driver
// must give exactly (or name).
void icatTruths(Volume& v, const std::vector<std::pair<std::string, uint32_t>>& files)
{
    if (!kx::test::haveTool("icat")) {
        v.skip = "icat is not installed";
        return;
    }
    for (const auto& [path, id] : files) {
        const auto icat = run({"icat", "-r", v.image, std::to_string(id)});
        if (icat.status != 0 || icat.out.empty())
            v.error = "icat cannot read " + path + ": " + icat.err;
        v.truth.push_back({path, Bytes(icat.out.begin(), icat.out.end())});
    }
}

// big.bin is live; the journal's copy of its leaf carries its size with one
// byte changed (0x00E5000000014064 for 82,020): the find is named and no more
// than its extents map is written; icat gives the live bytes.
Volume hfsSizeDamagedInJournal(const kx::test::TempDir& dir)
{
    Volume v;
    kx::test::HfsImageWriter w = journaledHfs();
    constexpr uint32_t kRoot = kx::test::HfsImageWriter::kRootId;
    const uint32_t big = w.addFile(kRoot, "big.bin", kx::test::patternBytes(82020, 67), 3);
    const uint32_t small = w.addFile(kRoot, "small.txt", kx::test::patternBytes(300, 68));
    w.setJournaledSize(big, 0x00E5000000014064ull);
    w.journalCatalog();
    writeHfsImage(v, dir, w);
    icatTruths(v, {{"big.bin", big}, {"small.txt", small}});
    return v;
}

// gone.bin deleted, then keep.txt written over its blocks: the journal's copy
// of gone.bin names blocks keep.txt holds. The builder knows gone.bin's own
// bytes, which nothing holds any more, so it must be named; icat reads
// keep.txt, found in the journal too, which must come out exact and untold.
Volume hfsTakenByLiveFile(const kx::test::TempDir& dir)
{
    Volume v;
    kx::test::HfsImageWriter w = journaledHfs();
    constexpr uint32_t kRoot = kx::test::HfsImageWriter::kRootId;
    const Bytes goneBytes = kx::test::patternBytes(10000, 69);
    const uint32_t gone = w.addFile(kRoot, "gone.bin", goneBytes);
    w.journalCatalog();
    const auto blocks = w.entry(gone).dataExtents;
    w.remove(gone);
    const uint32_t keep = w.addFileAt(kRoot, "keep.txt", kx::test::patternBytes(9000, 70), blocks);
    w.journalCatalog();
    writeHfsImage(v, dir, w);
    v.truth = {{"gone.bin", goneBytes}};
    icatTruths(v, {{"keep.txt", keep}});
    return v;
}

// A journal that has wrapped: three transactions hold grown.txt as it first
// was; the fourth, its newest state with across.bin, goes on at the journal's
// end and runs across it, its leaf copy wrapping to the buffer's start. Both
// deleted: the builder's bytes of their last state; icat reads live.txt.
Volume hfsWrappedJournal(const kx::test::TempDir& dir)
{
    Volume v;
    constexpr uint32_t kHeader = 512, kTransaction = 3 * 4096;
    kx::test::HfsImageWriter w = journaledHfs(kHeader + 3 * kTransaction + 2 * 4096 + 2048);
    const kx::test::HfsWriterOptions& o = w.options();
    constexpr uint32_t kRoot = kx::test::HfsImageWriter::kRootId;
    const uint32_t live = w.addFile(kRoot, "live.txt", kx::test::patternBytes(700, 71));
    const uint32_t grown = w.addFile(kRoot, "grown.txt", kx::test::patternBytes(3000, 72));
    for (int i = 0; i < 3; ++i)
        w.journalCatalog();
    const Bytes newest = kx::test::patternBytes(9000, 73), across = kx::test::patternBytes(6000, 74);
    w.rewrite(grown, newest, 2);
    const uint32_t acrossId = w.addFile(kRoot, "across.bin", across);
    w.journalCatalog();
    if (w.lastJournalCopies().back() + o.nodeSize <= o.journalBytes)
        v.error = "the last leaf copy does not run across the journal's end";
    w.remove(grown);
    w.remove(acrossId);
    writeHfsImage(v, dir, w);
    v.truth = {{"grown.txt", newest}, {"across.bin", across}};
    icatTruths(v, {{"live.txt", live}});
    return v;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"ntfs-512B-clusters", "fls", [](const auto& d) { return ntfsPlain(d, 512, 512, 8 * kMiB); }},
        {"ntfs-4KiB-clusters", "fls", [](const auto& d) { return ntfsPlain(d, 4096, 512, 8 * kMiB); }},
        {"ntfs-64KiB-clusters", "fls", [](const auto& d) { return ntfsPlain(d, 65536, 512, 32 * kMiB); }},
        {"ntfs-4096B-sectors", "fls", [](const auto& d) { return ntfsPlain(d, 4096, 4096, 16 * kMiB); }},
        {"ntfs-resident", "fls", ntfsResident},
        {"ntfs-sparse", "fls", ntfsSparse},
        {"ntfs-compressed-folder", "fls", ntfsCompressed},
        {"ntfs-fragmented-runs", "fls", ntfsFragmented},
        // Name and data in extension records; the peer reads only part of it.
        {"ntfs-fragmented-attribute-list", "", ntfsAttributeList},
        {"ntfs-name-in-emptied-extension-record", "fls", ntfsEmptiedNameExtension},
        {"ntfs-mft-continued-in-extension-record", "fls", ntfsMftContinued},
        {"ntfs-hard-links", "fls", ntfsLinks},
        {"ntfs-cjk-emoji-255-names", "fls", ntfsNames},
        {"ntfs-20-deep", "fls", ntfsDeep},
        {"ntfs-valid-data-length-below-size", "fls", ntfsValidLength},
        // Old files after a quick format and new use: no peer reads them.
        {"ntfs-reformat-after-use", "", ntfsReformatAfterUse, false, "format"},
        {"fat12-512B-clusters", "fls", [](const auto& d) { return fatVolume(d, 12, 1, 2 * kMiB); }},
        {"fat12-4KiB-clusters", "fls", [](const auto& d) { return fatVolume(d, 12, 8, 8 * kMiB); }},
        {"fat16-2KiB-clusters", "fls", [](const auto& d) { return fatVolume(d, 16, 4, 16 * kMiB); }},
        {"fat16-64KiB-clusters", "fls", [](const auto& d) { return fatVolume(d, 16, 128, 300 * kMiB); }},
        {"fat32-512B-clusters", "fls", [](const auto& d) { return fatVolume(d, 32, 1, 40 * kMiB); }},
        {"fat32-4KiB-clusters", "fls", [](const auto& d) { return fatVolume(d, 32, 8, 300 * kMiB); }},
        // Held against the deleted files the peer gives back exactly (the builder asks it).
        {"fat32-everyday-300-operations", "",
         [](const auto& d) { return fatEveryday(d, 32, 260 * kMiB, 8, kFat32EverydaySeed); }},
        {"fat16-everyday-380-operations", "",
         [](const auto& d) { return fatEveryday(d, 16, 32 * kMiB, 4, kSmallFatEverydaySeed, kWindDown); }},
        {"fat12-everyday-380-operations", "",
         [](const auto& d) { return fatEveryday(d, 12, 12 * kMiB, 8, kSmallFatEverydaySeed, kWindDown); }},
        // The peer reads the newer file's bytes for both entries.
        {"fat16-same-span-entries", "", fatSameSpan},
        // The files live at the format, against the builder's bytes.
        {"fat16-re-format-after-use", "", fatReformatAfterUse, false, "format"},
        {"fat12-everyday-300-operations", "fls",
         [](const auto& d) { return fatEveryday(d, 12, 12 * kMiB, 8, kFat32EverydaySeed, 0, false); }},
        {"fat16-everyday-300-operations", "fls",
         [](const auto& d) { return fatEveryday(d, 16, 64 * kMiB, 8, kFat32EverydaySeed, 0, false); }},
        {"fat12-folder-grown-among-files", "fls", [](const auto& d) { return fatFolderParts(d, "grown-among-files"); }},
        {"fat32-folder-second-cluster-taken", "fls",
         [](const auto& d) { return fatFolderParts(d, "second-cluster-taken"); }},
        {"fat12-folder-dot-entries-written-over", "fls",
         [](const auto& d) { return fatFolderParts(d, "dot-entries-overwritten"); }},
        // The peer stops where a live file's cluster follows, so it reads these
        // files only in part: held against the builder's bytes alone.
        {"fat16-data-taken-by-a-live-file", "", fatTakenByLiveFile},
        {"ext2-1KiB-128B-inodes", "fls", [](const auto& d) { return extVolume(d, "ext2", 1024, 128, 8 * kMiB); },
         false},
        {"ext2-2KiB-256B-inodes", "fls", [](const auto& d) { return extVolume(d, "ext2", 2048, 256, 8 * kMiB); },
         false},
        {"ext2-4KiB-256B-inodes", "fls", [](const auto& d) { return extVolume(d, "ext2", 4096, 256, 16 * kMiB); },
         false},
        {"ext3-1KiB-256B-inodes", "fls", [](const auto& d) { return extVolume(d, "ext3", 1024, 256, 8 * kMiB); },
         false},
        {"ext3-4KiB-128B-inodes", "fls", [](const auto& d) { return extVolume(d, "ext3", 4096, 128, 16 * kMiB); },
         false},
        {"ext2-sparse-larger-than-volume", "fls", extSparse, false},
        {"ext2-sparse-above-4GiB", "fls", extAbove4GiB, false},
        {"ext2-pointer-past-the-volume", "", [](const auto& d) { return extPointerPast(d, false); }, false},
        {"ext4-extent-past-and-index-reused", "", [](const auto& d) { return extPointerPast(d, true); }, false},
        {"ext2-pointer-block-taken", "", extPointerBlockTaken, false},
        {"hfsplus-journaled-deletes", "", hfsJournaled},
        {"hfsplus-more-than-eight-extents", "", hfsManyExtents},
        {"hfsplus-size-damaged-in-a-journal-copy", "", hfsSizeDamagedInJournal},
        {"hfsplus-journal-find-over-a-live-files-blocks", "", hfsTakenByLiveFile},
        {"hfsplus-wrapped-journal", "", hfsWrappedJournal},
    };
    return table;
}

// ---- the peer and the driver ----------------------------------------------

std::vector<std::string> lines(const std::string& text)
{
    return kx::test::textLines(text);
}

struct Find {
    uint64_t size = 0;
    std::string path;
    std::string written;
};

struct DriverRun {
    int status = -1;
    std::string err;
    std::vector<Find> finds;
    std::set<std::string> named;  // paths told as not written (whole)
};

DriverRun driver(const std::vector<std::string>& args)
{
    const auto r = run(args);
    DriverRun d;
    d.status = r.status;
    d.err = r.err;
    for (const std::string& line : lines(r.out)) {
        const size_t a = line.find('\t');
        if (a == std::string::npos)
            continue;
        const size_t b = line.find('\t', a + 1);
        d.finds.push_back({std::stoull(line.substr(0, a)), line.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                           b == std::string::npos ? std::string() : line.substr(b + 1)});
    }
    for (const std::string& line : lines(r.err))
        for (const char* prefix : {"not written whole: ", "not written: "})
            if (line.rfind(prefix, 0) == 0) {
                const std::string rest = line.substr(std::strlen(prefix));
                // That reason holds ": " itself.
                const size_t taken = rest.find(": may hold another file's data: ");
                d.named.insert(rest.substr(0, taken != std::string::npos ? taken : rest.rfind(": ")));
            }
    return d;
}

std::string firstDifference(const Bytes& want, const Bytes& got)
{
    if (want.size() != got.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return "first difference at byte " + std::to_string(i);
    return "the same bytes";
}

// Paths that agree, a deleted FAT short name's lost first character aside in
// each component: the peer writes it '_', the driver U+00E5.
bool sameFatPath(const std::string& ours, const std::string& peer)
{
    static const std::string kOurs = "\xC3\xA5", kPeers = "_";
    size_t a = 0, b = 0;
    while (a <= ours.size() && b <= peer.size()) {
        const size_t aEnd = std::min(ours.find('/', a), ours.size());
        const size_t bEnd = std::min(peer.find('/', b), peer.size());
        std::string x = ours.substr(a, aEnd - a), y = peer.substr(b, bEnd - b);
        if (x != y && x.rfind(kOurs, 0) == 0 && y.rfind(kPeers, 0) == 0)
            x = x.substr(kOurs.size()), y = y.substr(kPeers.size());
        if (x != y)
            return false;
        if ((aEnd == ours.size()) != (bEnd == peer.size()))
            return false;
        if (aEnd == ours.size())
            return true;
        a = aEnd + 1;
        b = bEnd + 1;
    }
    return false;
}

// Holds the files the peer reads against the driver's run; for each file, why
// it does not hold (empty when it holds). A file is matched by its path where
// a find has that path, and by its bytes only where none has (names the driver
// gives otherwise); each find stands for one file at most.
std::vector<std::string> checkFiles(const DriverRun& d, const std::map<std::string, Bytes>& written,
                                    const std::vector<PeerFile>& peer)
{
    constexpr size_t kNone = SIZE_MAX;
    std::vector<std::string> why(peer.size());
    std::vector<bool> matched(peer.size(), false);
    std::vector<bool> taken(d.finds.size(), false);
    const auto bytesOf = [&](const Find& f) -> const Bytes* {
        const auto it = written.find(f.written);
        return it == written.end() ? nullptr : &it->second;
    };
    const auto holds = [&](const Find& f, const Bytes& want) {
        const Bytes* got = bytesOf(f);
        return (got && *got == want) || (d.status == 1 && d.named.count(f.path));
    };
    const auto samePath = [&](const PeerFile& p, const Find& f) { return !p.path.empty() && sameFatPath(f.path, p.path); };
    // By path: a find of that path holds the bytes or is named; when two files
    // share a path, each takes a find of it, the one holding its bytes first.
    for (const bool exactOnly : {true, false})
        for (size_t i = 0; i < peer.size(); ++i) {
            if (matched[i])
                continue;
            size_t pick = kNone;
            for (size_t k = 0; k < d.finds.size() && pick == kNone; ++k)
                if (!taken[k] && samePath(peer[i], d.finds[k]) && (!exactOnly || holds(d.finds[k], peer[i].bytes)))
                    pick = k;
            if (pick == kNone)
                continue;
            matched[i] = taken[pick] = true;
            if (exactOnly)
                continue;
            const Find& f = d.finds[pick];
            const Bytes* got = bytesOf(f);
            why[i] = "written as " + f.written + " with other bytes (" +
                     (got ? firstDifference(peer[i].bytes, *got) : std::string("nothing written")) + "), status " +
                     std::to_string(d.status);
        }
    // By bytes, for the files no find has the path of: a find not taken above
    // that holds the bytes, or one of that size that is named.
    for (size_t i = 0; i < peer.size(); ++i) {
        if (matched[i])
            continue;
        const Bytes& want = peer[i].bytes;
        bool pathListed = false;
        for (const Find& f : d.finds)
            pathListed = pathListed || samePath(peer[i], f);
        size_t pick = kNone;
        for (size_t k = 0; k < d.finds.size() && pick == kNone && !pathListed; ++k) {
            const Bytes* got = bytesOf(d.finds[k]);
            if (!taken[k] && got && *got == want)
                pick = k;
        }
        for (size_t k = 0; k < d.finds.size() && pick == kNone && !pathListed; ++k)
            if (!taken[k] && d.status == 1 && d.finds[k].size == want.size() && d.named.count(d.finds[k].path))
                pick = k;
        // The peer reads only as far as the runs it can follow (icat -r): a
        // named find longer than that which begins with those bytes.
        for (size_t k = 0; k < d.finds.size() && pick == kNone && !pathListed; ++k) {
            const Bytes* got = bytesOf(d.finds[k]);
            if (!taken[k] && d.status == 1 && d.named.count(d.finds[k].path) && got && got->size() > want.size() &&
                std::equal(want.begin(), want.end(), got->begin()))
                pick = k;
        }
        if (pick != kNone) {
            matched[i] = taken[pick] = true;
            continue;
        }
        std::string near;
        for (const auto& [path, bytes] : written)
            if (bytes.size() == want.size())
                near += "; " + path + ": " + firstDifference(want, bytes);
        why[i] = pathListed ? "every find of its path stands for another file, status " + std::to_string(d.status)
                            : "no find left holds its bytes (" + std::to_string(want.size()) +
                                  " bytes) and none is named" + near + ", status " + std::to_string(d.status);
    }
    return why;
}

std::map<std::string, Bytes> writtenFiles(const DriverRun& d)
{
    std::map<std::string, Bytes> out;
    for (const Find& f : d.finds)
        if (!f.written.empty() && f.written != "-")
            out[f.written] = kx::test::readFile(f.written);
    return out;
}

void checkRow(const Row& row)
{
    kx::test::TempDir dir;
    const Volume v = row.build(dir);
    if (!v.skip.empty()) {
        std::printf("[ SKIPPED ] row %s: %s\n", row.name, v.skip.c_str());
        return;
    }
    ASSERT_TRUE(v.error.empty()) << "row " << row.name << ": the volume could not be made: " << v.error;
    if (!v.sizesOnly.empty()) {
        // Too large to copy here: found with its size (the bytes are checked on the small rows).
        const DriverRun d = driver({tool(), "--disks", v.image, "sweep", "0"});
        EXPECT_EQ(d.status, 0) << "row " << row.name << ": " << d.err;
        for (uint64_t size : v.sizesOnly) {
            bool found = false;
            for (const Find& f : d.finds)
                found = found || f.size == size;
            EXPECT_TRUE(found) << "row " << row.name << ": no find of " << size << " bytes";
        }
        std::printf("[ ROW     ] %s: %zu finds, status %d (sizes only)\n", row.name, d.finds.size(), d.status);
        return;
    }
    std::vector<PeerFile> peer;
    if (std::string(row.peer) == "fls") {
        if (!kx::test::haveTool("fls") || !kx::test::haveTool("icat")) {
            std::printf("[ SKIPPED ] row %s: fls or icat is not installed\n", row.name);
            return;
        }
        peer = kx::test::peerDeletedFiles(v.image);
    }
    for (const auto& [path, bytes] : v.truth)
        peer.push_back({"the builder's bytes", path, bytes});
    ASSERT_FALSE(peer.empty()) << "row " << row.name << ": the peer reads no deleted file (the builder failed)";
    const std::string out = dir.file("out");
    const DriverRun d = driver({tool(), "--disks", v.image, row.search, "0", "--out", out});
    const auto written = writtenFiles(d);
    const std::vector<std::string> why = checkFiles(d, written, peer);
    for (size_t i = 0; i < peer.size(); ++i) {
        const PeerFile& p = peer[i];
        EXPECT_TRUE(why[i].empty()) << "row " << row.name << ": file " << p.path << " (" << p.address
                                    << "): " << why[i] << "\n" << d.err;
    }
    std::printf("[ ROW     ] %s: held against %zu deleted files; %zu finds, status %d\n", row.name, peer.size(),
                d.finds.size(), d.status);
    EXPECT_GE(d.finds.size(), peer.size()) << "row " << row.name << ": fewer finds than deleted files it is held against";
    if (!row.saveResume)
        return;
    // save then resume --out writes what the sweep wrote.
    const std::string saved = dir.file("scan.res"), again = dir.file("again");
    const auto s = run({tool(), "--disks", v.image, "save", "0", saved});
    ASSERT_EQ(s.status, 0) << "row " << row.name << ": save failed: " << s.err;
    const DriverRun r = driver({tool(), "--disks", v.image, "resume", saved, "--out", again});
    EXPECT_EQ(r.status, d.status) << "row " << row.name << ": resume ends otherwise than the sweep: " << r.err;
    EXPECT_EQ(r.finds.size(), d.finds.size()) << "row " << row.name << ": resume lists another number of finds";
    const auto diff = run({"diff", "-r", out, again});
    EXPECT_EQ(diff.status, 0) << "row " << row.name << ": resume wrote otherwise than the sweep:\n" << diff.out;
}

// The matching rule itself, on made-up runs: by path where the paths agree,
// by bytes only where they differ, each find for one file.
TEST(PeerTable, MatchingTakesEachFindForOneFileAndBytesOnlyWherePathsDiffer)
{
    const Bytes a = {1, 2, 3}, b = {4, 5, 6};
    struct Case {
        const char* name;
        std::vector<PeerFile> peer;
        std::vector<Find> finds;
        std::vector<bool> holds;  // per peer file
    };
    const Case cases[] = {
        {"paths agree", {{"1", "x", a}, {"2", "y", b}}, {{3, "x", "/o/x"}, {3, "y", "/o/y"}}, {true, true}},
        {"renamed, bytes match", {{"1", "x", a}}, {{3, "X~1", "/o/x"}}, {true}},
        {"one output, two files of its bytes", {{"1", "x", a}, {"2", "z", a}}, {{3, "x", "/o/x"}}, {true, false}},
        {"renamed twice, one output", {{"1", "p", a}, {"2", "q", a}}, {{3, "P~1", "/o/x"}}, {true, false}},
        {"path agrees, bytes elsewhere", {{"1", "x", a}}, {{3, "x", "/o/y"}, {3, "w", "/o/x"}}, {false}},
        {"two files on one path", {{"1", "x", a}, {"2", "x", b}}, {{3, "x", "/o/y"}, {3, "x", "/o/x"}}, {true, true}},
        {"deleted short names, path agrees", {{"1", "_IR/_ILE.TXT", a}}, {{3, "\xC3\xA5IR/\xC3\xA5ILE.TXT", "/o/x"}},
         {true}},
        {"deleted short names, path differs", {{"1", "_IR/_ILE.TXT", a}}, {{3, "\xC3\xA5IR/\xC3\xA5ILF.TXT", "/o/y"}},
         {false}},
        {"the peer's part at the start of a named find", {{"1", "x", {1, 2}}}, {{3, "LostFile(1)", "/o/x"}}, {true}},
        {"the peer's part elsewhere in a named find", {{"1", "x", {2, 3}}}, {{3, "LostFile(1)", "/o/x"}}, {false}},
        {"the peer's part at the start of a find not named", {{"1", "x", {1, 2}}}, {{3, "w", "/o/x"}}, {false}},
    };
    const std::map<std::string, Bytes> written = {{"/o/x", a}, {"/o/y", b}};
    for (const Case& c : cases) {
        DriverRun d;
        d.status = 0;
        d.finds = c.finds;
        for (const Find& f : c.finds)
            if (f.path.rfind("LostFile(", 0) == 0) {
                d.status = 1;
                d.named.insert(f.path);
            }
        const std::vector<std::string> why = checkFiles(d, written, c.peer);
        ASSERT_EQ(why.size(), c.peer.size()) << c.name;
        for (size_t i = 0; i < why.size(); ++i)
            EXPECT_EQ(why[i].empty(), c.holds[i]) << c.name << ": file " << c.peer[i].path << ": " << why[i];
    }
}

TEST(PeerTable, EveryDeletedFileThePeerReadsIsWrittenExactlyOrNamed)
{
    // KX_PEER_ROW=name[,name...] runs only those rows (while mending one).
    const char* only = std::getenv("KX_PEER_ROW");
    for (const Row& row : rows()) {
        if (only && *only && ("," + std::string(only) + ",").find("," + std::string(row.name) + ",") == std::string::npos)
            continue;
        SCOPED_TRACE(row.name);
        checkRow(row);
    }
}

// ---- false alarms on everyday volumes -----------------------------------

// One deleted file entry as the peer shows it (`fls -r -d`, `istat`).
struct PeerEntry {
    std::string address;
    uint64_t first = 0;  // first cluster
    uint64_t end = 0;    // past the clusters read on from it
    uint64_t size = 0;
    std::string created, written;  // "YYYY-MM-DD HH:MM:SS": ordered as text
};

std::string afterTab(const std::string& line)
{
    const size_t tab = line.find('\t');
    const std::string v = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    return v.substr(0, v.find(" ("));
}

std::vector<PeerEntry> peerEntries(const std::string& image)
{
    std::vector<PeerEntry> out;
    const auto layout = kx::test::readFatLayout(image);
    if (!layout)
        return out;
    const uint64_t clusterBytes = uint64_t{layout->bytesPerSector} * layout->sectorsPerCluster;
    std::set<std::string> seen;
    for (const std::string& line : lines(run({"fls", "-r", "-d", "-p", image}).out)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.rfind("r/r", 0) != 0 || line.find("(realloc)") != std::string::npos)
            continue;
        std::string address = line.substr(0, colon);
        address = address.substr(address.rfind(' ') + 1);
        if (!seen.insert(address).second)
            continue;
        PeerEntry e;
        e.address = address;
        bool sectorsNext = false;
        for (const std::string& l : lines(run({"istat", image, address}, {"TZ=UTC"}).out)) {
            if (l.rfind("Size: ", 0) == 0)
                e.size = std::stoull(l.substr(6));
            else if (l.rfind("Written:", 0) == 0)
                e.written = afterTab(l);
            else if (l.rfind("Created:", 0) == 0)
                e.created = afterTab(l);
            else if (l.rfind("Sectors:", 0) == 0)
                sectorsNext = true;
            else if (sectorsNext && !l.empty()) {
                const uint64_t sector = std::stoull(l);
                sectorsNext = false;
                if (sector * layout->bytesPerSector >= layout->dataStart)
                    e.first = (sector * layout->bytesPerSector - layout->dataStart) / clusterBytes + 2;
            }
        }
        if (e.first && e.size) {
            e.end = e.first + (e.size + clusterBytes - 1) / clusterBytes;
            out.push_back(e);
        }
    }
    return out;
}

// Whether every other entry that shares a cluster with x gives way to it by
// what the volume records: of one start, x was written after the other's
// last write; x's first cluster lies in the other's guess and the times do
// not say the other was written later. Entries of one file are passed over.
bool everyClaimGivesWay(const PeerEntry& x, const std::vector<PeerEntry>& entries)
{
    for (const PeerEntry& y : entries) {
        if (y.address == x.address || std::max(x.first, y.first) >= std::min(x.end, y.end))
            continue;
        if (y.first == x.first && y.size == x.size && y.created == x.created && y.written == x.written)
            continue;
        const bool xLater = x.created > y.written, yLater = y.created > x.written;
        if (y.first == x.first && !(xLater && !yLater))
            return false;
        if (y.first < x.first && yLater && !xLater)
            return false;
        if (y.first > x.first)
            return false;
    }
    return true;
}

// Everyday use of FAT12, FAT16 and FAT32: an exact find (written with the
// bytes its file had) is told only where the volume's first clusters and
// times leave its claim open; on FAT32 no deleted file is written with other
// bytes and left untold.
TEST(PeerTable, EverydayFatTellsNoExactFileWhoseClaimTheVolumeSettles)
{
    struct Case {
        const char* name;
        int bits;
        uint64_t bytes;
        int sectorsPerCluster;
        uint32_t seed;
        int windDown;
        // A deleted file read on from its first cluster whose file was in
        // pieces reads other files' bytes, and nothing may show it: FAT12/16
        // give a new file the lowest free clusters, so such files are common
        // there. FAT32 keeps a hint of the next free cluster and runs on.
        bool fragmentsLeftUntold;
    };
    const Case cases[] = {{"fat12", 12, 12 * kMiB, 8, kSmallFatEverydaySeed, kWindDown, true},
                          {"fat16", 16, 32 * kMiB, 4, kSmallFatEverydaySeed, kWindDown, true},
                          {"fat32", 32, 260 * kMiB, 8, kFat32EverydaySeed, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const Volume v = fatEveryday(dir, c.bits, c.bytes, c.sectorsPerCluster, c.seed, c.windDown);
        if (!v.skip.empty()) {
            std::printf("[ SKIPPED ] %s: %s\n", c.name, v.skip.c_str());
            return;
        }
        ASSERT_TRUE(v.error.empty()) << v.error;
        const DriverRun d = driver({tool(), "--disks", v.image, "sweep", "0", "--out", dir.file("out")});
        const auto written = writtenFiles(d);
        const std::vector<PeerEntry> entries = peerEntries(v.image);
        const std::vector<PeerFile> peer = kx::test::peerDeletedFiles(v.image);
        size_t exact = 0, exactTold = 0;
        for (const Find& f : d.finds) {
            const auto w = written.find(f.written);
            if (w == written.end() || w->second.empty()
                || std::find(v.gone.begin(), v.gone.end(), w->second) == v.gone.end())
                continue;
            ++exact;
            if (!d.named.count(f.path))
                continue;
            ++exactTold;
            // The entries the peer reads these bytes from: one file's.
            bool open = false, placed = false;
            for (const PeerFile& p : peer)
                if (p.bytes == w->second)
                    for (const PeerEntry& e : entries)
                        if (e.address == p.address) {
                            placed = true;
                            open = open || !everyClaimGivesWay(e, entries);
                        }
            EXPECT_TRUE(placed && open) << f.path << " is exact, and told although every claim on it gives way\n"
                                        << d.err;
        }
        std::printf("[ ROW     ] %s everyday: %zu exact finds, %zu of them told\n", c.name, exact, exactTold);
        // Finds of deleted files the builder knows by path: written with
        // other bytes and not told.
        size_t silent = 0;
        for (const Find& f : d.finds) {
            const auto g = v.goneByPath.find(f.path);
            const auto w = written.find(f.written);
            if (g == v.goneByPath.end() || w == written.end() || g->second == w->second || d.named.count(f.path))
                continue;
            ++silent;
            EXPECT_TRUE(c.fragmentsLeftUntold) << f.path << " is written with other bytes and not told\n" << d.err;
        }
        std::printf("[ ROW     ] %s everyday: %zu files written with other bytes untold\n", c.name, silent);
    }
}

}  // namespace
