// Implementation notes: the superblock gate. Every value that later becomes a
// divisor, a shift, an allocation size or a loop bound is checked here once,
// so the readers behind it can trust the parsed struct.
#include "kx/layout/ext.h"

#include <cstdio>

namespace kx::ext {
namespace {

// Fragment size: 1024 << n, or 1024 >> -n for a negative exponent.
bool fragmentSize(int32_t logFrag, uint64_t& out)
{
    if (logFrag >= 0) {
        if (static_cast<uint32_t>(logFrag) > sb::kMaxLogBlockSize)
            return false;
        out = uint64_t{sb::kBaseBlockSize} << logFrag;
        return true;
    }
    const uint32_t down = static_cast<uint32_t>(-static_cast<int64_t>(logFrag));
    if (down > sb::kMaxLogBlockSize)
        return false;
    out = sb::kBaseBlockSize >> down;
    return true;
}

SuperReject checkGeometry(ByteView b, Superblock& s)
{
    const auto blockSize = decodeBlockSize(*b.le(sb::kLogBlockSize));
    if (!blockSize)
        return SuperReject::LogBlockSize;
    s.blockSize = *blockSize;
    uint64_t frag = 0;
    if (!fragmentSize(static_cast<int32_t>(*b.le(sb::kLogFragSize)), frag) || frag != s.blockSize)
        return SuperReject::FragmentSize;
    s.inodeSize = s.revision == sb::kRevisionGood ? sb::kRev0InodeSize : *b.le(sb::kInodeSize);
    // A power of two from 128 to the block size: it divides the block size below.
    if (!isPowerOfTwo(s.inodeSize) || s.inodeSize < ino::kSize || s.inodeSize > s.blockSize)
        return SuperReject::InodeSize;
    // Both per-group counts are bitmap bits of one block: at most 8 x block size.
    const uint64_t bitsPerBlock = uint64_t{s.blockSize} * 8;
    s.blocksPerGroup = *b.le(sb::kBlocksPerGroup);
    if (s.blocksPerGroup == 0 || s.blocksPerGroup > bitsPerBlock)
        return SuperReject::BlocksPerGroup;
    s.inodesPerGroup = *b.le(sb::kInodesPerGroup);
    if (s.inodesPerGroup == 0 || s.inodesPerGroup > bitsPerBlock)
        return SuperReject::InodesPerGroup;
    return SuperReject::None;
}

SuperReject checkCounts(ByteView b, Superblock& s)
{
    // Block lists hold 32-bit numbers: a volume past 2^32 blocks cannot be described.
    if ((s.featureIncompat & sb::kIncompat64Bit) && *b.le(sb::kBlockCountHigh) != 0)
        return SuperReject::HugeVolume;
    s.blockCount = *b.le(sb::kBlockCount);
    s.firstDataBlock = *b.le(sb::kFirstDataBlock);
    // The first data block is 1 for 1 KiB blocks and 0 otherwise.
    if (s.firstDataBlock > 1)
        return SuperReject::FirstDataBlock;
    if (s.blockCount <= s.firstDataBlock + 1)
        return SuperReject::BlockCount;
    const uint64_t groups = (uint64_t{s.blockCount} - s.firstDataBlock + s.blocksPerGroup - 1) / s.blocksPerGroup;
    s.groupCount = static_cast<uint32_t>(groups);
    s.inodeCount = *b.le(sb::kInodeCount);
    if (s.inodeCount == 0 || s.inodeCount > groups * s.inodesPerGroup)
        return SuperReject::InodeCount;
    s.descSize = gd::kSize32;
    if (s.featureIncompat & sb::kIncompat64Bit) {
        s.descSize = *b.le(sb::kDescSize);
        if (!isPowerOfTwo(s.descSize) || s.descSize < gd::kSize64 || s.descSize > s.blockSize)
            return SuperReject::DescSize;
    }
    // The descriptor table must fit in the volume.
    const uint64_t descBytes = groups * s.descSize;
    if (descBytes / s.blockSize + 1 >= s.blockCount)
        return SuperReject::DescSize;
    return SuperReject::None;
}

}  // namespace

std::optional<uint32_t> decodeBlockSize(uint32_t logBlockSize)
{
    if (logBlockSize > sb::kMaxLogBlockSize)
        return std::nullopt;
    return sb::kBaseBlockSize << logBlockSize;
}

SuperReject parseExtSuper(ByteView b, Superblock& s)
{
    if (b.size() < sb::kSize)
        return SuperReject::Short;
    if (*b.le(sb::kMagic) != sb::kMagicValue)
        return SuperReject::Magic;
    s.revision = *b.le(sb::kRevision);
    if (s.revision != sb::kRevisionGood && s.revision != sb::kRevisionDynamic)
        return SuperReject::Revision;
    if (s.revision == sb::kRevisionDynamic) {
        s.featureCompat = *b.le(sb::kFeatureCompat);
        s.featureIncompat = *b.le(sb::kFeatureIncompat);
        s.featureRoCompat = *b.le(sb::kFeatureRoCompat);
        if (s.featureIncompat & ~sb::kIncompatSupported)
            return SuperReject::Features;
        s.firstInode = *b.le(sb::kFirstInode);
        s.journalInode = *b.le(sb::kJournalInode);
    } else {
        s.firstInode = sb::kRev0FirstInode;
    }
    if (const SuperReject r = checkGeometry(b, s); r != SuperReject::None)
        return r;
    return checkCounts(b, s);
}

const char* rejectName(SuperReject r)
{
    switch (r) {
    case SuperReject::None: return "none";
    case SuperReject::Short: return "superblock shorter than 1024 bytes";
    case SuperReject::Magic: return "magic not 0xEF53";
    case SuperReject::Revision: return "revision neither 0 nor 1";
    case SuperReject::Features: return "incompatible feature not understood";
    case SuperReject::LogBlockSize: return "block size past 64 KiB";
    case SuperReject::FragmentSize: return "fragment size differs from the block size";
    case SuperReject::InodeSize: return "inode size not a power of two from 128 to the block size";
    case SuperReject::BlocksPerGroup: return "blocks per group 0 or past one bitmap block";
    case SuperReject::InodesPerGroup: return "inodes per group 0 or past one bitmap block";
    case SuperReject::BlockCount: return "block count too small";
    case SuperReject::FirstDataBlock: return "first data block past 1";
    case SuperReject::InodeCount: return "inode count 0 or past the groups' room";
    case SuperReject::DescSize: return "group descriptor size or table out of range";
    case SuperReject::HugeVolume: return "more than 2^32 blocks";
    }
    return "unknown";
}

std::string incompatFeatureNames(uint32_t bits)
{
    // The incompatible feature bits of the ext4 documentation's superblock table.
    static constexpr struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {
        {0x1, "compression"}, {0x2, "filetype"},  {0x4, "needs_recovery"},       {0x8, "journal_dev"},
        {0x10, "meta_bg"},    {0x40, "extent"},   {0x80, "64bit"},               {0x100, "mmp"},
        {0x200, "flex_bg"},   {0x400, "ea_inode"}, {0x1000, "dirdata"},          {0x2000, "metadata_csum_seed"},
        {0x4000, "large_dir"}, {0x8000, "inline_data"}, {0x10000, "encrypt"},    {0x20000, "casefold"},
    };
    constexpr unsigned kBits = 32;
    std::string out;
    for (unsigned i = 0; i < kBits; ++i) {
        const uint32_t bit = uint32_t{1} << i;
        if (!(bits & bit))
            continue;
        std::string name;
        for (const auto& n : kNames)
            if (n.bit == bit)
                name = n.name;
        if (name.empty()) {
            char hex[sizeof "0x80000000"];
            std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(bit));
            name = hex;
        }
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

Expected<Inode> parseInode(ByteView b)
{
    if (b.size() < ino::kSize)
        return Status::Corrupt;
    Inode n;
    b.copyTo(0, n.raw.data(), ino::kSize);
    n.mode = *b.le(ino::kMode);
    n.size = *b.le(ino::kSizeLow);
    // The high size word belongs to files; a directory's is an ACL field on old volumes.
    if (!n.isDirectory())
        n.size |= uint64_t{*b.le(ino::kSizeHigh)} << 32;
    n.deletionTime = *b.le(ino::kDeletionTime);
    n.links = *b.le(ino::kLinks);
    n.blocks512 = *b.le(ino::kBlocks512);
    n.flags = *b.le(ino::kFlags);
    return n;
}

}  // namespace kx::ext
