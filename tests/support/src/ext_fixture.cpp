#include "kx/ext_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kx/images.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint64_t kSuperblockOffset = 1024;
constexpr int kProbeSectors = 2;
constexpr uint64_t kDamageVolumeBytes = 8u << 20;
constexpr int kDamageBlock = 1024;
// A block number far past an 8 MiB volume's last block.
constexpr uint64_t kPastTheVolume = 4000000000u;

std::set<uint64_t> blockRange(uint64_t first, uint64_t end)
{
    std::set<uint64_t> out;
    for (uint64_t b = first; b < end; ++b)
        out.insert(b);
    return out;
}

}  // namespace

ExtPartition::ExtPartition(const std::string& image, int32_t type)
{
    init(readFile(image), type);
}

ExtPartition::ExtPartition(const std::vector<uint8_t>& bytes, int32_t type)
{
    init(bytes, type);
}

void ExtPartition::init(const std::vector<uint8_t>& bytes, int32_t type)
{
    m_disk = std::make_unique<MemDevice>(bytes);
    m_part = makePartition(m_disk->record(), 0, bytes.size(), type);
    // The probe block the ext recogniser keeps: 2 sectors from byte 1024.
    const size_t probeSize = static_cast<size_t>(kProbeSectors) * m_disk->record()->sector_size;
    m_part->probe = MALLOC(probeSize);
    if (bytes.size() > kSuperblockOffset)
        std::memcpy(m_part->probe, bytes.data() + kSuperblockOffset,
                    std::min<size_t>(probeSize, bytes.size() - kSuperblockOffset));
}

ExtPartition::~ExtPartition()
{
    freePartition(m_part);
}

std::vector<LsdelEntry> parseLsdel(const std::string& out)
{
    std::vector<LsdelEntry> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        LsdelEntry e;
        uint32_t owner = 0;
        std::string mode;
        if (!(l >> e.inode >> owner >> mode >> e.size))
            continue;
        e.mode = static_cast<uint32_t>(std::strtoul(mode.c_str(), nullptr, 8));
        rows.push_back(e);
    }
    return rows;
}

std::vector<LsEntry> parseLsLong(const std::string& out)
{
    // "  12   100644 (1)      0      0     100 14-Jul-2017 02:40 name"
    std::vector<LsEntry> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        LsEntry e;
        std::string mode, type, uid, gid, date, time;
        if (!(l >> e.inode >> mode >> type >> uid >> gid >> e.size >> date >> time))
            continue;
        std::getline(l, e.name);
        if (!e.name.empty() && e.name[0] == ' ')
            e.name.erase(0, 1);
        e.mode = static_cast<uint32_t>(std::strtoul(mode.c_str(), nullptr, 8));
        rows.push_back(e);
    }
    return rows;
}

std::map<std::string, std::string> parseFlsDeleted(const std::string& out)
{
    // "r/r * 14:\tdir/file3" (with -p the full path)
    std::map<std::string, std::string> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find(" * ") == std::string::npos)
            continue;
        const std::string head = line.substr(0, tab);
        const std::string path = line.substr(tab + 1);
        // Reallocated inodes, entries naming inode 0 and the virtual orphan folder name nothing to recover.
        if (head.find("(realloc)") != std::string::npos || head.find("* 0:") != std::string::npos ||
            path.rfind("$OrphanFiles", 0) == 0)
            continue;
        rows[path] = head.substr(0, head.find(' '));
    }
    return rows;
}

ExtDamageImage makeExtPointerPastImage(const std::string& path, const std::string& scratch)
{
    ExtDamageImage img;
    img.path = path;
    if (!mke2fs(path, "ext2", kDamageVolumeBytes, kDamageBlock, 128)) {
        img.error = "mke2fs failed";
        return img;
    }
    const std::vector<uint8_t> a = patternBytes(100 * kDamageBlock, 91), b = patternBytes(12 * kDamageBlock, 92),
                               c = patternBytes(30 * kDamageBlock, 93), d = patternBytes(20 * kDamageBlock, 94);
    const std::string ha = scratch + "/past-a", hb = scratch + "/past-b", hc = scratch + "/past-c",
                      hd = scratch + "/past-d";
    writeFile(ha, a);
    writeFile(hb, b);
    writeFile(hc, c);
    writeFile(hd, d);
    // Two empty files removed with a.bin and d.bin hold the lowest free
    // inodes, so the two files written next take theirs and the others stay
    // as they were left: inodes 12, 13 (empty), 14 (a.bin), 15 (d.bin); then
    // b.bin 12 and c.bin 13, on a.bin's blocks.
    const std::vector<std::string> script = {
        "write /dev/null h1", "write /dev/null h2", "write " + ha + " a.bin", "write " + hd + " d.bin", "rm h1",
        "rm h2", "rm a.bin", "rm d.bin", "write " + hb + " b.bin", "write " + hc + " c.bin",
        "sif <15> block[3] " + std::to_string(kPastTheVolume)};
    if (!debugfsScript(path, script)) {
        img.error = "debugfs failed";
        return img;
    }
    // a.bin's first 12 blocks now hold b.bin; the rest cannot be placed.
    std::vector<uint8_t> aNow(a.size(), 0);
    std::copy(b.begin(), b.end(), aNow.begin());
    img.files = {{14, aNow, blockRange(12, 100)}, {15, d, {3}}};
    return img;
}

ExtDamageImage makeExtExtentPastImage(const std::string& path, const std::string& scratch)
{
    ExtDamageImage img;
    img.path = path;
    if (!mke2fs(path, "ext4", kDamageVolumeBytes, kDamageBlock, 256)) {
        img.error = "mke2fs failed";
        return img;
    }
    constexpr int kSmall = 24;
    const std::vector<uint8_t> big = patternBytes(40 * kDamageBlock, 96), a = patternBytes(100 * kDamageBlock, 95);
    const std::string hbig = scratch + "/extent-big", ha = scratch + "/extent-a", hfill = scratch + "/extent-fill",
                      hfirst = scratch + "/extent-first";
    writeFile(hbig, big);
    writeFile(ha, a);
    writeFile(hfirst, patternBytes(8 * kDamageBlock, 98));
    writeFile(hfill, patternBytes(200 * kDamageBlock, 97));
    // Inodes 12 and 13 are empty files removed later, so the two files
    // written last take them and the others keep theirs. Small files 14 to
    // 37, every other one removed, leave holes of two blocks: big.bin (inode
    // 14) fills them, more extents than the inode holds, so its tree gets an
    // index block. a.bin (inode 16) is one extent. Both removed, the first
    // new file fills four holes (no index block of its own), and the second
    // starts at the fifth, the old index block, with its data.
    std::vector<std::string> script = {"write /dev/null h1", "write /dev/null h2"};
    for (int i = 0; i < kSmall; ++i) {
        const std::string host = scratch + "/extent-s" + std::to_string(i);
        writeFile(host, patternBytes(2 * kDamageBlock, 300 + i));
        script.push_back("write " + host + " s" + std::to_string(i));
    }
    for (int i = 0; i < kSmall; i += 2)
        script.push_back("rm s" + std::to_string(i));
    for (const std::string& line :
         {"write " + hbig + " big.bin", "write " + ha + " a.bin", std::string("rm h1"), std::string("rm h2"),
          std::string("rm big.bin"), std::string("rm a.bin"), "write " + hfirst + " first.bin",
          "write " + hfill + " fill.bin",
          // block[5] of an extent inode is the low word of its first extent's start.
          "sif <16> block[5] " + std::to_string(kPastTheVolume)})
        script.push_back(line);
    if (!debugfsScript(path, script)) {
        img.error = "debugfs failed";
        return img;
    }
    img.files = {{14, std::vector<uint8_t>(big.size(), 0), blockRange(0, 40)},
                 {16, std::vector<uint8_t>(a.size(), 0), blockRange(0, 100)}};
    return img;
}

namespace {

// The number after "(IND):" in debugfs's stat of an inode, or 0.
uint64_t indirectBlockOf(const std::string& image, uint32_t inode)
{
    const RunResult r = debugfs(image, "stat <" + std::to_string(inode) + ">");
    const size_t at = r.out.find("(IND):");
    return at == std::string::npos ? 0 : std::strtoull(r.out.c_str() + at + std::strlen("(IND):"), nullptr, 10);
}

}  // namespace

ExtPointerTakenImage makeExtPointerTakenImage(const std::string& path, const std::string& scratch)
{
    constexpr uint32_t kBlocks = 30, kDirect = 12, kInode = 14;
    // Where p.bin's bytes point: free blocks high in the 8 MiB volume.
    constexpr uint32_t kFreeTarget = 6000;
    ExtPointerTakenImage img;
    img.path = path;
    img.inode = kInode;
    if (!mke2fs(path, "ext2", kDamageVolumeBytes, kDamageBlock, 128)) {
        img.error = "mke2fs failed";
        return img;
    }
    img.original = patternBytes(kBlocks * kDamageBlock, 101);
    std::vector<uint8_t> pointers = patternBytes(kDamageBlock, 102);
    for (uint32_t i = 0; i < kBlocks - kDirect; ++i)
        for (uint32_t k = 0; k < sizeof(uint32_t); ++k)
            pointers[i * sizeof(uint32_t) + k] = static_cast<uint8_t>((kFreeTarget + i) >> (8 * k));
    const std::string ha = scratch + "/taken-a", hf = scratch + "/taken-first", hp = scratch + "/taken-p";
    writeFile(ha, img.original);
    writeFile(hf, std::vector<uint8_t>(img.original.begin(), img.original.begin() + kDirect * kDamageBlock));
    writeFile(hp, pointers);
    // h1 and h2 keep inodes 12 and 13 until a.bin (14) is gone, so the files
    // written next take theirs. first.bin takes a.bin's 12 direct blocks with
    // a.bin's own bytes, so p.bin gets the next free block, a.bin's indirect
    // one; then first.bin's blocks are punched out, free again.
    const std::vector<std::string> script = {
        "write /dev/null h1", "write /dev/null h2", "write " + ha + " a.bin", "rm h1", "rm h2", "rm a.bin",
        "write " + hf + " first.bin", "write " + hp + " p.bin", "punch first.bin 0 " + std::to_string(kDirect - 1)};
    if (!debugfsScript(path, script)) {
        img.error = "debugfs failed";
        return img;
    }
    img.pointerBlock = indirectBlockOf(path, kInode);
    const RunResult owner = debugfs(path, "icheck " + std::to_string(img.pointerBlock));
    const RunResult check = run({"e2fsck", "-fn", path});
    if (img.pointerBlock == 0 || owner.out.find(std::to_string(img.pointerBlock) + "\t13") == std::string::npos)
        img.error = "p.bin (inode 13) does not hold a.bin's indirect block: " + owner.out;
    else if (check.status != 0)
        img.error = "e2fsck finds the volume unclean: " + check.out;
    return img;
}

bool debugfsScript(const std::string& image, const std::vector<std::string>& requests, bool writable)
{
    TempDir dir;
    std::string text;
    for (const auto& r : requests)
        text += r + "\n";
    const std::string script = dir.file("requests");
    if (!writeFile(script, text))
        return false;
    std::vector<std::string> argv = {"debugfs"};
    if (writable)
        argv.push_back("-w");
    argv.insert(argv.end(), {"-f", script, image});
    return run(argv).status == 0;
}

std::vector<uint8_t> debugfsDump(const std::string& image, uint32_t ino, const std::string& scratchDir)
{
    const std::string out = scratchDir + "/dump-" + std::to_string(ino);
    const RunResult r = run({"debugfs", "-R", "dump <" + std::to_string(ino) + "> " + out, image});
    if (r.status != 0)
        return {};
    return readFile(out);
}

}  // namespace kx::test
