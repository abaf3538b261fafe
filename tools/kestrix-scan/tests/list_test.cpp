// kestrix-scan list against mmls and fsstat: an MBR disk whose FAT32, NTFS
// and ext2 partitions all lie inside an extended partition, GPT, MBR and Apple
// map disks whose file systems sit in slots of every sort of type.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

// Starts and sizes in these tests are counted in 512-byte sectors while list prints bytes, so
// every comparison multiplies by this: sector 2048 is expected as "1048576".
constexpr uint64_t kSector = 512;

struct Logical {
    const char* kind;  // sfdisk type
    uint64_t start;    // sectors
    uint64_t size;     // sectors
};
// Each logical sits 2048 sectors after the previous one's end (room for its EBR).
const Logical kFat32{"c", 4096, 73728};
// The FAT32 ends at 4096 + 73728 = 77824, and 2048 more gives this start. Changing one size moves
// every start after it, the container's size in the test and kDiskSectors.
const Logical kNtfs{"7", 79872, 32768};
const Logical kExt2{"83", 114688, 16384};
// The last logical ends at 114688 + 16384 = 131072; the 4096 sectors left over keep the container
// clear of the end of the disk.
constexpr uint64_t kDiskSectors = 135168;

// Splits list's output into rows of tab-separated columns. Empty columns are kept, in the middle
// as well as at the end, so a column's index means the same in every row.
std::vector<std::vector<std::string>> lines(const std::string& text)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::string col;
        std::istringstream cs(line);
        while (std::getline(cs, col, '\t'))
            cols.push_back(col);
        // getline gives nothing for the empty text after a final tab, so a row with an empty last
        // column would come out one short. An ext2 row, whose label is empty, reaches its sixth
        // column through this.
        if (!line.empty() && line.back() == '\t')
            cols.push_back("");
        out.push_back(cols);
    }
    return out;
}

// mmls rows of partitions: start sector -> length in sectors. Rows whose
// slot column is not a number (the tables' own areas, free space) and, for
// MBR disks, extended containers are left out.
std::map<uint64_t, uint64_t> mmlsSlots(const std::vector<std::string>& argv)
{
    std::map<uint64_t, uint64_t> out;
    // The exit status is not looked at: when mmls fails the map comes out empty or short, and the
    // callers' checks on its size stop the test.
    const auto r = run(argv);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string slot, table;
        uint64_t start = 0, end = 0, length = 0;
        // Title and heading lines drop out here because their third word is not a number. The
        // stream reads decimal, so the leading zeros mmls prints do no harm.
        if (!(ls >> slot >> table >> start >> end >> length))
            continue;
        if (line.find("Extended") != std::string::npos || line.find("Table") != std::string::npos)
            continue;
        // The second column is "000:000" on an MBR disk and "000" on a GPT or Apple map; "Meta"
        // and "-------" mark rows that are not partitions.
        if (table.empty() || table.find_first_not_of("0123456789:") != std::string::npos)
            continue;
        // Keyed by start, so walking the map goes in disk order whatever the order of the table.
        // The tests rely on this when they pair the nth entry with the nth row of list.
        out[start] = length;
    }
    return out;
}

// -a leaves out unallocated space, and mmls finds the table type by itself; the GPT and Apple map
// tests name theirs with -t.
std::map<uint64_t, uint64_t> mmlsPartitions(const std::string& disk) { return mmlsSlots({"mmls", "-a", disk}); }

TEST(PartitionList, LogicalFat32NtfsExt2MatchMmls)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("mke2fs");
    kx::test::TempDir dir;
    const std::string disk = dir.file("disk.img");
    ASSERT_TRUE(kx::test::makeSparseFile(disk, kDiskSectors * kSector));
    // The container must come first, since the logicals lie inside it. It runs from 2048 to the
    // end of the ext2: 131072 - 2048 = 129024 sectors.
    std::ostringstream script;
    script << "label: dos\n"
           << "start=2048, size=" << (kExt2.start + kExt2.size - 2048) << ", type=5\n";
    for (const Logical& l : {kFat32, kNtfs, kExt2})
        script << "start=" << l.start << ", size=" << l.size << ", type=" << l.kind << "\n";
    ASSERT_TRUE(kx::test::sfdisk(disk, script.str()));
    // Each file system is made in a file exactly as long as its slot, then embedded at the slot's
    // start byte. A longer one would run over the next logical's EBR.
    ASSERT_TRUE(kx::test::mkfsFat(dir.file("fat.img"), kFat32.size * kSector, 32, "KXFAT32", 1));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), kNtfs.size * kSector, 4096, "KXNTFS"));
    ASSERT_TRUE(kx::test::mke2fs(dir.file("ext.img"), "ext2", kExt2.size * kSector, 1024, 256, {}, "KXEXT"));
    ASSERT_TRUE(kx::test::embed(disk, kFat32.start * kSector, dir.file("fat.img")));
    ASSERT_TRUE(kx::test::embed(disk, kNtfs.start * kSector, dir.file("ntfs.img")));
    ASSERT_TRUE(kx::test::embed(disk, kExt2.start * kSector, dir.file("ext.img")));

    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", disk, "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    // Three rows, not four: the extended container must not be listed as a volume.
    ASSERT_EQ(rows.size(), 3u) << r.out;
    const auto peer = mmlsPartitions(disk);
    // The loop below moves through this map in step with the rows, so a shorter map would take the
    // iterator past its end.
    ASSERT_EQ(peer.size(), 3u);

    struct Want {
        const char* type;
        const char* name;
        const char* label;
    };
    // In disk order, as are the rows and mmls's map. The NTFS row has an empty name, and the ext2
    // row an empty label although the volume was made with one.
    const Want want[] = {{"3", "FAT32", "KXFAT32"}, {"4", "", "KXNTFS"}, {"6", "EXT2", ""}};
    auto it = peer.begin();
    for (size_t i = 0; i < rows.size(); ++i, ++it) {
        ASSERT_EQ(rows[i].size(), 6u) << r.out;
        EXPECT_EQ(rows[i][0], std::to_string(i));
        EXPECT_EQ(rows[i][1], want[i].type) << "row " << i;
        EXPECT_EQ(rows[i][2], want[i].name) << "row " << i;
        EXPECT_EQ(rows[i][3], std::to_string(it->first * kSector)) << "row " << i;
        EXPECT_EQ(rows[i][4], std::to_string(it->second * kSector)) << "row " << i;
        // Here the listed size must be the whole slot: 73728 x 512 = 37748736 bytes for the FAT32.
        EXPECT_EQ(rows[i][5], want[i].label) << "row " << i;
    }
}

// The type GUID of a slot says nothing sure of its content: whatever the
// type, a recognisable file system in it is listed, and named by what it is.
TEST(PartitionList, GptSlotsOfAnyTypeAreListed)
{
    KX_REQUIRE_TOOL("sgdisk");
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("mke2fs");
    struct Slot {
        const char* type;  // sgdisk type code or GUID
        const char* fs;    // ext2, ext4, ntfs, fat12, fat16
        uint64_t mib;
        const char* typeCode;  // what list prints
    };
    // The order matters: slot i is the ith partition on the disk, and its label is "KXP" followed
    // by i. The type codes are chosen to disagree with the content, as with a swap slot that must
    // be listed as "2", FAT16.
    const Slot slots[] = {
        {"8304", "ext4", 8, "8"},            // Linux root (x86-64)
        {"8302", "ext2", 4, "6"},            // Linux home
        {"2700", "ntfs", 8, "4"},            // Windows recovery environment
        {"8200", "fat16", 8, "2"},           // Linux swap
        {"8e00", "fat12", 4, "1"},           // Linux LVM
        {"fd00", "fat16", 8, "2"},           // Linux RAID
        {"a503", "fat12", 4, "1"},           // FreeBSD UFS
        {"0c01", "fat12", 4, "1"},           // Microsoft reserved
        {"0FC63DAF-0000-4E4D-9A0B-1234567890AB", "fat16", 8, "2"},  // a type nobody knows
        {"0700", "fat12", 4, "1"},           // basic data
    };
    kx::test::TempDir dir;
    const std::string disk = dir.file("gpt.img");
    // The slots add up to 60 MiB; the other 12 leave room for both copies of the GPT and for
    // alignment.
    ASSERT_TRUE(kx::test::makeSparseFile(disk, 72 * 1024 * 1024));
    std::vector<std::string> args;
    for (size_t i = 0; i < std::size(slots); ++i) {
        const std::string n = std::to_string(i + 1);
        // A start of 0 lets sgdisk choose the place, which on this empty disk puts each slot after
        // the one before. The first pair of options is "-n 1:0:+8M" and "-t 1:8304".
        args.insert(args.end(), {"-n", n + ":0:+" + std::to_string(slots[i].mib) + "M", "-t", n + ":" + slots[i].type});
    }
    ASSERT_TRUE(kx::test::sgdisk(disk, args));
    // Naming the table keeps mmls on the GPT and away from the protective MBR that stands in front
    // of it.
    const auto peer = mmlsSlots({"mmls", "-t", "gpt", disk});
    ASSERT_EQ(peer.size(), std::size(slots)) << "mmls lists every slot";
    auto it = peer.begin();
    for (size_t i = 0; i < std::size(slots); ++i, ++it) {
        const Slot& s = slots[i];
        const std::string img = dir.file("fs" + std::to_string(i) + ".img");
        const uint64_t bytes = s.mib * 1024 * 1024;
        const std::string label = "KXP" + std::to_string(i);
        const std::string fs = s.fs;
        // The ASSERT macros hold an if and else of their own, but gtest guards them, so this chain
        // needs no braces.
        if (fs == "ntfs")
            ASSERT_TRUE(kx::test::mkntfs(img, bytes, 4096, label));
        else if (fs.rfind("ext", 0) == 0)
            ASSERT_TRUE(kx::test::mke2fs(img, fs, bytes, 1024, 256, {}, label));
        else
            ASSERT_TRUE(kx::test::mkfsFat(img, bytes, fs == "fat12" ? 12 : 16, label, 2));
        // The place comes from mmls, not from a sum made here, as sgdisk chose the starts.
        ASSERT_TRUE(kx::test::embed(disk, it->first * kSector, img));
    }

    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", disk, "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), std::size(slots)) << r.out;
    // The first loop left the iterator at the end, so it goes back to the first slot.
    it = peer.begin();
    for (size_t i = 0; i < rows.size(); ++i, ++it) {
        ASSERT_EQ(rows[i].size(), 6u) << r.out;
        EXPECT_EQ(rows[i][1], slots[i].typeCode) << "slot of type " << slots[i].type;
        EXPECT_EQ(rows[i][3], std::to_string(it->first * kSector)) << "slot of type " << slots[i].type;
        EXPECT_EQ(rows[i][4], std::to_string(it->second * kSector)) << "slot of type " << slots[i].type;
        // ext volume names are not shown.
        const bool ext = std::string(slots[i].fs).rfind("ext", 0) == 0;
        EXPECT_EQ(rows[i][5], ext ? "" : "KXP" + std::to_string(i)) << "slot of type " << slots[i].type;
    }
}

// What fsstat reads at a start sector: "FAT12", "NTFS", "Ext2", ...; empty
// when it reads nothing there.
std::string fsstatType(const std::string& disk, uint64_t startSector, const std::string& table = {})
{
    std::vector<std::string> argv = {"fsstat", "-o", std::to_string(startSector)};
    if (!table.empty())
        argv.insert(argv.end(), {"-i", table});
    argv.push_back(disk);
    const auto r = run(argv);
    const std::string key = "File System Type: ";
    const size_t at = r.out.find(key);
    // A failed run and an output without the type line both count as "nothing read here", which
    // the caller skips.
    if (r.status != 0 || at == std::string::npos)
        return {};
    // With the key found at 100 and the newline at 123, this takes 123 - 100 - 18 = 5 characters
    // from 118, "FAT16".
    const size_t end = r.out.find('\n', at);
    return r.out.substr(at + key.size(), end - at - key.size());
}

// The type code list prints for what fsstat names.
std::string codeFor(const std::string& fsstat)
{
    static const std::map<std::string, std::string> codes = {
        {"FAT12", "1"}, {"FAT16", "2"}, {"FAT32", "3"}, {"NTFS", "4"}, {"Ext2", "6"}, {"Ext3", "7"}, {"Ext4", "8"}};
    const auto it = codes.find(fsstat);
    // A name outside the table comes back as "?" and the name, which equals none of the codes, so
    // the comparison fails and shows what fsstat said.
    return it == codes.end() ? "?" + fsstat : it->second;
}

// One volume of a disk made for the test: its file system and the type the
// table gives its slot.
struct MadeVolume {
    // Keep to these four names: makeVolume compares whole names and makes a FAT16 of one it does
    // not know.
    const char* fs;  // fat12, fat16, ntfs, ext2
    // Used when the sfdisk script is written; makeVolume does not read it.
    const char* slotType;
    uint64_t start;  // sectors
    uint64_t size;   // sectors
};

// Makes the file system in a file of the slot's size, then embeds it at the slot's start. The name
// gives both the file and the label, so it must differ between volumes of one directory. False
// when either step fails.
bool makeVolume(const kx::test::TempDir& dir, const std::string& disk, const MadeVolume& v, const std::string& name)
{
    const std::string img = dir.file(name + ".img");
    const uint64_t bytes = v.size * kSector;
    const std::string fs = v.fs;
    const std::string label = "KX" + name;
    bool made = false;
    if (fs == "ntfs")
        made = kx::test::mkntfs(img, bytes, 4096, label);
    else if (fs == "ext2")
        made = kx::test::mke2fs(img, "ext2", bytes, 1024, 256);
    else
        made = kx::test::mkfsFat(img, bytes, fs == "fat12" ? 12 : 16, label, fs == "fat12" ? 0 : 1);
    return made && kx::test::embed(disk, v.start * kSector, img);
}

// Every volume fsstat reads at a partition's start is listed there, with the
// type fsstat names, and nothing else is listed.
void expectListMatchesFsstat(const std::string& disk, const std::map<uint64_t, uint64_t>& peer, size_t want,
                             const std::string& what, const std::string& fsstatTable = {})
{
    // A failed ASSERT leaves this helper and not the test that called it, so a loop over several
    // disks goes on to the next one.
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", disk, "list"});
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    std::map<std::string, std::vector<std::string>> byStart;
    for (const auto& row : lines(r.out)) {
        ASSERT_EQ(row.size(), 6u) << what << ": " << r.out;
        // The key is the start byte as list prints it, so the lookup below has to build the same
        // decimal text.
        byStart[row[3]] = row;
    }
    size_t read = 0;
    for (const auto& [start, length] : peer) {
        const std::string type = fsstatType(disk, start, fsstatTable);
        if (type.empty())
            continue;
        ++read;
        const auto it = byStart.find(std::to_string(start * kSector));
        ASSERT_NE(it, byStart.end()) << what << ": the " << type << " at sector " << start
                                     << " that fsstat reads is not listed\n" << r.out;
        EXPECT_EQ(it->second[1], codeFor(type)) << what << ": sector " << start;
        // A volume may be smaller than its slot, but must not reach past it.
        EXPECT_LE(std::stoull(it->second[4]), length * kSector) << what << ": sector " << start;
    }
    // Without this count, a disk on which fsstat reads nothing would pass with no volume compared.
    EXPECT_EQ(read, want) << what << ": fsstat reads every volume made";
    // Each volume read was found under a start of its own, so equal counts mean that no further
    // start was listed.
    EXPECT_EQ(byStart.size(), read) << what << ": nothing listed that fsstat does not read\n" << r.out;
}

// A slot's type byte only names the recogniser tried first: mkfs never
// changes it and fdisk's default is Linux (0x83).
TEST(PartitionList, PrimarySlotsWhoseTypeNamesAnotherFileSystem)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("fsstat");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("mke2fs");
    struct Disk {
        const char* name;
        std::vector<MadeVolume> volumes;
    };
    // Four is all an MBR holds without an extended partition, so the first disk fills its table.
    // Volumes must be in order of start, because the disk's size is taken from the last one.
    const Disk disks[] = {
        {"four mismatched slots",
         {{"fat12", "83", 2048, 8192}, {"ext2", "7", 12288, 8192}, {"ntfs", "c", 22528, 16384},
          {"ntfs", "83", 40960, 16384}}},
        {"NTFS alone in a Linux slot", {{"ntfs", "83", 2048, 16384}}},
        {"FAT16 in an LVM slot", {{"fat16", "8e", 2048, 16384}}},
    };
    for (const Disk& d : disks) {
        // A new directory for each disk lets disk.img and the V0, V1 files be named the same every
        // time.
        kx::test::TempDir dir;
        const std::string disk = dir.file("disk.img");
        // The first disk comes to 40960 + 16384 + 2048 = 59392 sectors, 29 MiB.
        ASSERT_TRUE(kx::test::makeSparseFile(disk, (d.volumes.back().start + d.volumes.back().size + 2048) * kSector));
        std::ostringstream script;
        script << "label: dos\n";
        for (const MadeVolume& v : d.volumes)
            script << "start=" << v.start << ", size=" << v.size << ", type=" << v.slotType << "\n";
        ASSERT_TRUE(kx::test::sfdisk(disk, script.str())) << d.name;
        for (size_t i = 0; i < d.volumes.size(); ++i)
            ASSERT_TRUE(makeVolume(dir, disk, d.volumes[i], "V" + std::to_string(i))) << d.name;
        const auto peer = mmlsPartitions(disk);
        ASSERT_EQ(peer.size(), d.volumes.size()) << d.name;
        expectListMatchesFsstat(disk, peer, d.volumes.size(), d.name);
    }
}

// The same rule in a logical slot of an extended chain; the container itself
// is not a volume.
TEST(PartitionList, LogicalSlotWhoseTypeNamesAnotherFileSystem)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("fsstat");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string disk = dir.file("disk.img");
    const MadeVolume logicals[] = {{"fat16", "83", 4096, 16384}, {"ntfs", "83", 22528, 16384},
                                   {"fat12", "7", 40960, 8192}};
    ASSERT_TRUE(kx::test::makeSparseFile(disk, (40960 + 8192 + 2048) * kSector));
    std::ostringstream script;
    // The container ends where the last logical does: 2048 + 47104 = 49152 = 40960 + 8192.
    script << "label: dos\nstart=2048, size=" << (40960 + 8192 - 2048) << ", type=5\n";
    for (const MadeVolume& v : logicals)
        script << "start=" << v.start << ", size=" << v.size << ", type=" << v.slotType << "\n";
    ASSERT_TRUE(kx::test::sfdisk(disk, script.str()));
    for (size_t i = 0; i < std::size(logicals); ++i)
        ASSERT_TRUE(makeVolume(dir, disk, logicals[i], "L" + std::to_string(i)));
    const auto peer = mmlsPartitions(disk);
    ASSERT_EQ(peer.size(), std::size(logicals)) << "mmls lists the logicals, not the container";
    expectListMatchesFsstat(disk, peer, std::size(logicals), "logical slots");
}

// parted types every partition of a mac label Apple_UNIX_SVR2, whatever it holds.
TEST(PartitionList, AppleMapSlotHoldingFat16)
{
    KX_REQUIRE_TOOL("parted");
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("fsstat");
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string disk = dir.file("mac.img");
    ASSERT_TRUE(kx::test::makeSparseFile(disk, 24 * 1024 * 1024));
    // The "fat16" given to mkpart is a hint about the type and formats nothing; the file systems
    // are put in further down.
    ASSERT_EQ(run({"parted", "-s", disk, "mklabel", "mac", "mkpart", "one", "fat16", "1MiB", "9MiB", "mkpart",
                   "two", "fat16", "9MiB", "17MiB"})
                  .status,
              0);
    const auto map = run({"mmls", "-t", "mac", disk});
    // Checks what the test rests on: if parted gave the slots another type, the case would no
    // longer be the one meant.
    ASSERT_NE(map.out.find("Apple_UNIX_SVR2"), std::string::npos) << map.out;
    std::map<uint64_t, uint64_t> peer;
    // An Apple map has an entry for itself, with a slot number like the others. The limit of 16384
    // sectors drops it and keeps the two partitions of 8 MiB; space left at the end of the disk is
    // under 8 MiB too.
    for (const auto& [start, length] : mmlsSlots({"mmls", "-t", "mac", disk}))
        if (length >= 8 * 1024 * 1024 / kSector)
            peer[start] = length;
    ASSERT_EQ(peer.size(), 2u) << map.out;
    size_t i = 0;
    for (const auto& [start, length] : peer) {
        // The slot type stays empty because parted has already written the map.
        const MadeVolume v{"fat16", "", start, length};
        ASSERT_TRUE(makeVolume(dir, disk, v, "M" + std::to_string(i++)));
    }
    expectListMatchesFsstat(disk, peer, peer.size(), "Apple map");
}

TEST(PartitionList, RejectsArguments)
{
    kx::test::TempDir dir;
    // The disk exists and can be opened, so the refusal below comes from the extra argument and
    // not from a missing image.
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("disk.img"), 1 << 20));
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", dir.file("disk.img"), "list", "extra"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

}  // namespace
