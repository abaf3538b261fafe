// kestrix-scan over disks and volumes made in 4096-byte sectors: a volume is
// sized and read in the sectors its boot sector states, and a GPT written in
// 4096-byte sectors is read whether the disk is an image (read in 512) or a
// device of 4096-byte sectors. Checked against mmls, fsstat, fls and photorec
// run with the same sector size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carve_samples.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

constexpr uint64_t kLarge = 4096;
constexpr uint64_t kMiB = 1024 * 1024;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

std::vector<uint8_t> jpegSample()
{
    for (const auto& s : carve_samples::allSamples(11))
        if (s.type == "jpg")
            return s.bytes;
    return {};
}

// Names of the deleted files fls lists, "_.bin" for a FAT short name.
std::vector<std::string> flsDeleted(const std::string& disk, uint64_t startSector)
{
    const auto r = run({"fls", "-b", std::to_string(kLarge), "-o", std::to_string(startSector), "-r", "-d", "-p", disk});
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            names.push_back(line.substr(tab + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A deleted short name as fls spells it: its first byte, 0xE5 (shown as
// U+00E5), is "_", and the name is in lower case.
std::string peerSpelling(std::string name)
{
    const std::string e5 = "\xC3\xA5";
    if (name.rfind(e5, 0) == 0)
        name = "_" + name.substr(e5.size());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// A FAT16 of 4096-byte sectors holding a.txt and a deleted b.bin.
bool makeFat16(const kx::test::TempDir& dir, const std::string& img, uint64_t bytes, std::vector<uint8_t>& deleted)
{
    if (!kx::test::makeSparseFile(img, bytes))
        return false;
    if (run({"mkfs.fat", "-F", "16", "-S", std::to_string(kLarge), "-s", "1", "-n", "KXBIG", "-i", "12345678", img})
            .status != 0)
        return false;
    deleted = kx::test::patternBytes(20000, 51);
    if (!kx::test::writeFile(dir.file("a.txt"), std::string("kept\n")) || !kx::test::writeFile(dir.file("b.bin"), deleted))
        return false;
    return kx::test::mtools("mcopy", img, {dir.file("a.txt"), dir.file("b.bin"), "::/"}).status == 0
        && kx::test::mtools("mdel", img, {"::/b.bin"}).status == 0;
}

// The sweep of list row `index` writes exactly the deleted files fls lists.
void expectSweepMatchesFls(const std::string& disk, const std::string& index, uint64_t startSector,
                           const std::string& out, const std::vector<uint8_t>& deleted)
{
    const auto r = run({tool(), "--disks", disk, "sweep", index, "--out", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> ours;
    std::string written;
    for (const auto& row : kx::test::tabRows(r.out)) {
        if (row.size() != 3)
            continue;
        ours.push_back(peerSpelling(row[1][0] == '/' ? row[1].substr(1) : row[1]));
        written = row[2];
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, flsDeleted(disk, startSector)) << r.out;
    ASSERT_EQ(ours.size(), 1u) << r.out;
    EXPECT_EQ(kx::test::readFile(written), deleted) << "the deleted file comes back whole";
}

// A 64 MiB NTFS whose boot sector says 4096 bytes per sector, on an image
// that is read in 512: listed at its own size, and the raw scan reaches a
// JPEG past its first 8 MiB byte for byte, as photorec does.
TEST(LargeSectors, NtfsIsListedAtItsOwnSizeAndCarvedWhole)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs4k.img");
    ASSERT_TRUE(kx::test::makeSparseFile(img, 64 * kMiB));
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-s", "4096", "-c", "4096", "-L", "KXNTFS4K", img}).status, 0);
    const std::vector<uint8_t> jpeg = jpegSample();
    ASSERT_FALSE(jpeg.empty());
    // Free clusters past the first 8 MiB (fsstat: the volume's metadata lies
    // elsewhere): the sample at 8.8 MiB and, when the real data is there, a
    // camera's photo, which photorec also takes.
    const uint64_t at = 2253 * kLarge;
    const uint64_t photoAt = 3072 * kLarge;
    ASSERT_TRUE(kx::test::patchFile(img, at, jpeg));
    const std::string photoPath = kx::test::realDataPath("exif-samples/jpg/hdr/iphone_hdr_NO.jpg");
    const std::vector<uint8_t> photo = photoPath.empty() ? std::vector<uint8_t>{} : kx::test::readFile(photoPath);
    if (!photo.empty()) {
        ASSERT_TRUE(kx::test::patchFile(img, photoAt, photo));
    }

    const auto list = run({tool(), "--disks", img, "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto listed = kx::test::tabRows(list.out);
    ASSERT_EQ(listed.size(), 1u) << list.out;
    EXPECT_EQ(listed[0][1], "4");
    EXPECT_EQ(listed[0][3], "0");
    EXPECT_EQ(listed[0][4], std::to_string(64 * kMiB)) << "(total sectors + 1) x 4096";
    EXPECT_EQ(listed[0][5], "KXNTFS4K");

    const std::string out = dir.file("raw");
    const auto raw = run({tool(), "--disks", img, "raw", "0", "--out", out});
    ASSERT_EQ(raw.status, 0) << raw.out << raw.err;
    std::map<std::string, std::string> jpegs;  // offset -> file written
    for (const auto& row : kx::test::tabRows(raw.out))
        if (row.size() == 4 && row[1] == "jpg")
            jpegs[row[2]] = row[3];
    ASSERT_EQ(jpegs.count(std::to_string(at)), 1u) << "the JPEG at 8.8 MiB is carved\n" << raw.out;
    EXPECT_EQ(kx::test::readFile(jpegs[std::to_string(at)]), jpeg);

    if (photo.empty() || !kx::test::haveTool("photorec"))
        GTEST_SKIP() << "photorec or the real photo is absent: the peer comparison is not run";
    ASSERT_EQ(jpegs.count(std::to_string(photoAt)), 1u) << raw.out;
    EXPECT_EQ(kx::test::readFile(jpegs[std::to_string(photoAt)]), photo);
    const std::string pr = dir.file("pr");
    run({"photorec", "/d", pr, "/cmd", img, "wholespace,fileopt,everything,disable,jpg,enable,search"});
    const std::string sector = std::to_string(photoAt / 512);
    const std::string theirs = pr + ".1/f" + std::string(7 - sector.size(), '0') + sector + ".jpg";
    EXPECT_EQ(kx::test::readFile(theirs), photo) << "photorec takes the same bytes\n" << run({"find", dir.path()}).out;
}

// A FAT16 of 4096-byte sectors filling an image (no table): listed at its
// size and swept as fls reads it in 4096-byte sectors.
TEST(LargeSectors, Fat16OnAWholeImageIsListedAndSwept)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("fls");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat4k.img");
    std::vector<uint8_t> deleted;
    ASSERT_TRUE(makeFat16(dir, img, 32 * kMiB, deleted));
    const auto list = run({tool(), "--disks", img, "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto listed = kx::test::tabRows(list.out);
    ASSERT_EQ(listed.size(), 1u) << list.out;
    EXPECT_EQ(listed[0][1], "2");
    EXPECT_EQ(listed[0][3], "0");
    EXPECT_EQ(listed[0][4], std::to_string(32 * kMiB));
    EXPECT_EQ(listed[0][5], "KXBIG");
    expectSweepMatchesFls(img, "0", 0, dir.file("out"), deleted);
}

// A loop device of 4096-byte sectors over an image, detached when it goes.
class LargeSectorLoop : public kx::test::LoopDevice {
public:
    explicit LargeSectorLoop(const std::string& image) : LoopDevice(image, {"-b", std::to_string(kLarge)}) {}
};

void putLe(std::vector<uint8_t>& b, size_t off, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// What sgdisk writes on a disk of 4096-byte sectors, for a machine without
// loop devices: protective MBR, header at LBA 1, 128 entries from LBA 2.
bool writeLargeGpt(const std::string& image, uint64_t sectors,
                   const std::vector<std::pair<uint64_t, uint64_t>>& slots)
{
    static const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                           0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0xEE;
    putLe(mbr, 446 + 8, 1, 4);
    putLe(mbr, 446 + 12, std::min<uint64_t>(sectors - 1, UINT32_MAX), 4);
    putLe(mbr, 510, 0xAA55, 2);
    std::vector<uint8_t> entries(128 * 128, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        std::memcpy(&entries[i * 128], kBasicData, sizeof kBasicData);
        entries[i * 128 + 16] = static_cast<uint8_t>(i + 1);  // unique GUID
        putLe(entries, i * 128 + 32, slots[i].first, 8);
        putLe(entries, i * 128 + 40, slots[i].second, 8);
    }
    std::vector<uint8_t> header(92, 0);
    std::memcpy(header.data(), "EFI PART", 8);
    putLe(header, 8, 0x00010000, 4);
    putLe(header, 12, header.size(), 4);
    putLe(header, 24, 1, 8);
    putLe(header, 32, sectors - 1, 8);
    putLe(header, 40, 6, 8);
    putLe(header, 48, sectors - 6, 8);
    header[56] = 0x4B;  // disk GUID
    putLe(header, 72, 2, 8);
    putLe(header, 80, 128, 4);
    putLe(header, 84, 128, 4);
    putLe(header, 88, carve_samples::crc32(entries.data(), entries.size()), 4);
    putLe(header, 16, carve_samples::crc32(header.data(), header.size()), 4);
    return kx::test::patchFile(image, 0, mbr) && kx::test::patchFile(image, kLarge, header)
        && kx::test::patchFile(image, 2 * kLarge, entries);
}

// mmls rows read in 4096-byte sectors: start -> length, partitions only.
std::map<uint64_t, uint64_t> mmlsLarge(const std::string& disk)
{
    std::map<uint64_t, uint64_t> out;
    std::istringstream in(run({"mmls", "-b", std::to_string(kLarge), "-t", "gpt", disk}).out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string slot, table;
        uint64_t start = 0, end = 0, length = 0;
        if ((ls >> slot >> table >> start >> end >> length) && table.find_first_not_of("0123456789") == std::string::npos)
            out[start] = length;
    }
    return out;
}

// A GPT written in 4096-byte sectors holding a FAT16 and an ext2: read on the
// image (which is read in 512-byte sectors) and on a device of 4096-byte
// sectors, at the places mmls gives in 4096-byte sectors, and the FAT16 swept
// as fls reads it.
TEST(LargeSectors, GptOfLargeSectorsIsListedOnImageAndDevice)
{
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("fsstat");
    kx::test::TempDir dir;
    const std::string img = dir.file("gpt4k.img");
    const uint64_t sectors = 64 * kMiB / kLarge;
    ASSERT_TRUE(kx::test::makeSparseFile(img, sectors * kLarge));
    bool made = false;
    {
        LargeSectorLoop loop(img);
        if (!loop.path().empty() && kx::test::haveTool("sgdisk"))
            made = run({"sgdisk", "-n", "1:256:+16M", "-t", "1:0700", "-n", "2:0:+16M", "-t", "2:8300", loop.path()})
                       .status == 0;
    }
    if (!made) {
        ASSERT_TRUE(writeLargeGpt(img, sectors, {{256, 4351}, {4352, 8447}}));
    }
    ASSERT_EQ(kx::test::readFile(img).size(), sectors * kLarge);
    const auto peer = mmlsLarge(img);
    ASSERT_EQ(peer.size(), 2u);
    const uint64_t fatStart = peer.begin()->first;
    const uint64_t extStart = std::next(peer.begin())->first;
    std::vector<uint8_t> deleted;
    ASSERT_TRUE(makeFat16(dir, dir.file("fat.img"), peer.begin()->second * kLarge, deleted));
    ASSERT_TRUE(kx::test::embed(img, fatStart * kLarge, dir.file("fat.img")));
    ASSERT_TRUE(kx::test::mke2fs(dir.file("ext.img"), "ext2", std::next(peer.begin())->second * kLarge, 4096));
    ASSERT_TRUE(kx::test::embed(img, extStart * kLarge, dir.file("ext.img")));
    ASSERT_EQ(run({"fsstat", "-b", "4096", "-o", std::to_string(fatStart), img}).status, 0);
    ASSERT_EQ(run({"fsstat", "-b", "4096", "-o", std::to_string(extStart), img}).status, 0);

    const auto expectListed = [&](const std::string& disk, const std::string& what) {
        const auto list = run({tool(), "--disks", disk, "list"});
        ASSERT_EQ(list.status, 0) << what << ": " << list.err;
        const auto listed = kx::test::tabRows(list.out);
        ASSERT_EQ(listed.size(), 2u) << what << ": " << list.out << list.err;
        const char* types[] = {"2", "6"};
        auto it = peer.begin();
        for (size_t i = 0; i < listed.size(); ++i, ++it) {
            EXPECT_EQ(listed[i][1], types[i]) << what;
            EXPECT_EQ(listed[i][3], std::to_string(it->first * kLarge)) << what;
            EXPECT_EQ(listed[i][4], std::to_string(it->second * kLarge)) << what;
        }
    };
    expectListed(img, "image");
    expectSweepMatchesFls(img, "0", fatStart, dir.file("out"), deleted);

    LargeSectorLoop device(img);
    if (device.path().empty())
        GTEST_SKIP() << "no loop device of 4096-byte sectors here: the device case is not run";
    expectListed(device.path(), "device");
}

// Lost Partitions judges each find against the table as the partition list
// reads it: both volumes of a GPT written in 4096-byte sectors are in the
// table, so neither is "Deleted"; with the table's entry array zeroed, both are.
TEST(LargeSectors, GptOfLargeSectorsKeepsItsPartitionsNormalInLostPartitions)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("mke2fs");
    kx::test::TempDir dir;
    const std::string img = dir.file("gpt4k-state.img");
    const uint64_t sectors = 64 * kMiB / kLarge;
    const std::pair<uint64_t, uint64_t> fatSlot{256, 4351};
    const std::pair<uint64_t, uint64_t> extSlot{4352, 8447};
    ASSERT_TRUE(kx::test::makeSparseFile(img, sectors * kLarge));
    ASSERT_TRUE(writeLargeGpt(img, sectors, {fatSlot, extSlot}));
    std::vector<uint8_t> deleted;
    ASSERT_TRUE(makeFat16(dir, dir.file("fat.img"), (fatSlot.second - fatSlot.first + 1) * kLarge, deleted));
    ASSERT_TRUE(kx::test::embed(img, fatSlot.first * kLarge, dir.file("fat.img")));
    ASSERT_TRUE(kx::test::mke2fs(dir.file("ext.img"), "ext2", (extSlot.second - extSlot.first + 1) * kLarge, 4096));
    ASSERT_TRUE(kx::test::embed(img, extSlot.first * kLarge, dir.file("ext.img")));

    // state by start byte, for the volumes of the two slots
    const auto states = [&](const std::string& mode) {
        std::vector<std::string> args = {tool(), "--disks", img, "lost", "0"};
        if (!mode.empty())
            args.push_back(mode);
        const auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<uint64_t, std::string> out;
        for (const auto& row : kx::test::tabRows(r.out))
            if (row.size() == 5)
                out[std::stoull(row[2])] = row[0];
        return out;
    };
    const std::map<uint64_t, std::string> listed = {{fatSlot.first * kLarge, "0"}, {extSlot.first * kLarge, "0"}};
    EXPECT_EQ(states(""), listed) << "quick";
    EXPECT_EQ(states("--complete"), listed) << "complete";

    ASSERT_TRUE(kx::test::patchFile(img, 2 * kLarge, std::vector<uint8_t>(128 * 128, 0)));
    const std::map<uint64_t, std::string> lost = {{fatSlot.first * kLarge, "1"}, {extSlot.first * kLarge, "1"}};
    EXPECT_EQ(states(""), lost) << "entries zeroed";
}

// An MBR written in 4096-byte sectors gives no sign of its sector size: on
// an image it is not read, and list says why on standard error instead of
// leaving the disk empty without a word; Lost Partitions finds the volume.
TEST(LargeSectors, MbrOfLargeSectorsIsToldNotLeftEmpty)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string img = dir.file("mbr4k.img");
    ASSERT_TRUE(kx::test::makeSparseFile(img, 48 * kMiB));
    const uint64_t start = 256;   // 4096-byte sectors
    const uint64_t count = 8192;  // 32 MiB
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x0E;
    putLe(mbr, 446 + 8, start, 4);
    putLe(mbr, 446 + 12, count, 4);
    putLe(mbr, 510, 0xAA55, 2);
    ASSERT_TRUE(kx::test::patchFile(img, 0, mbr));
    std::vector<uint8_t> deleted;
    ASSERT_TRUE(makeFat16(dir, dir.file("fat.img"), count * kLarge, deleted));
    ASSERT_TRUE(kx::test::embed(img, start * kLarge, dir.file("fat.img")));

    const auto list = run({tool(), "--disks", img, "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find(img + ": the partition table of this disk uses 4096-byte sectors"), std::string::npos)
        << list.err;
    EXPECT_NE(list.err.find("Lost Partitions finds them"), std::string::npos) << list.err;

    const auto lost = run({tool(), "--disks", img, "lost", "0"});
    ASSERT_EQ(lost.status, 0) << lost.err;
    bool found = false;
    for (const auto& row : kx::test::tabRows(lost.out))
        found = found || (row.size() == 5 && row[1] == "2" && row[2] == std::to_string(start * kLarge));
    EXPECT_TRUE(found) << "Lost Partitions finds the FAT16 where the note sends the user\n" << lost.out;

    // The same disk read in 512-byte sectors with a volume there says nothing.
    const std::string plain = dir.file("mbr512.img");
    ASSERT_TRUE(kx::test::makeSparseFile(plain, 48 * kMiB));
    putLe(mbr, 446 + 8, 2048, 4);
    putLe(mbr, 446 + 12, 65536, 4);
    ASSERT_TRUE(kx::test::patchFile(plain, 0, mbr));
    ASSERT_TRUE(kx::test::embed(plain, 2048 * 512, dir.file("fat.img")));
    const auto same = run({tool(), "--disks", plain, "list"});
    EXPECT_EQ(kx::test::tabRows(same.out).size(), 1u) << same.out;
    EXPECT_EQ(same.err, "");
}

}  // namespace
