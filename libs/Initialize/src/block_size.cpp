// Implementation notes: copy block size and free space from an accepted
// probe block. Sizes come from the shared layout parsers (FAT, NTFS, HFS+),
// the ext block-size rule, or HFS fields the recogniser has bounded; the probe is read through a view of the smallest length any recogniser keeps
// for that type, so a record filled by hand cannot make this read past it.
#include "recognise_internal.h"
#include "kx/layout/ext.h"
#include "kx/layout/fat.h"
#include "kx/layout/hfsplus.h"
#include "kx/layout/ntfs.h"

using namespace kx::dunmarrow::recognise;

namespace {

constexpr size_t kFatProbeMin = 1024;  // two sectors of at least 512 bytes
constexpr size_t kSectorProbeMin = 512;
constexpr size_t kExtProbeMin = 1024;
constexpr size_t kHfsProbe = 512;

constexpr size_t kFsInfoFreeClusters = 488;  // inside the FS information sector (the partition's second sector)
namespace sb = kx::ext::sb;
namespace vh = kx::hfsplus::vh;

uint64_t fatClusterSize(kx::ByteView p)
{
    const kx::fat::BpbResult r = kx::fat::parseBpb(p);
    return r.ok() ? uint64_t{r.geometry.sectorsPerCluster} * r.geometry.bytesPerSector : 0;
}

uint64_t extBlockSize(kx::ByteView p)
{
    const auto log = p.le(sb::kLogBlockSize);
    return log ? kx::ext::decodeBlockSize(*log).value_or(0) : 0;
}

uint64_t ntfsClusterSize(kx::ByteView p)
{
    const kx::ntfs::BootResult r = kx::ntfs::parseNtfsBoot(p);
    return r.ok() ? r.geometry.clusterSize : 0;
}

uint64_t hfsPlusBlockSize(kx::ByteView p)
{
    const kx::hfsplus::HeaderResult r = kx::hfsplus::parseHfsPlusHeader(p);
    return r.ok() ? r.geometry.blockSize : 0;
}

uint64_t blockSizeOf(const Partiton_Struct* part)
{
    const uint8_t* p = part->probe;
    if (!p)
        return 0;
    switch (part->type) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
        return fatClusterSize(kx::ByteView(p, kFatProbeMin));
    case FS_NTFS:
        return ntfsClusterSize(kx::ByteView(p, kSectorProbeMin));
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
        return extBlockSize(kx::ByteView(p, kExtProbeMin));
    case FS_HFS:
        return kx::ByteView(p, kHfsProbe).be32(mdb::kAlBlkSiz).value_or(0);
    case FS_HFSPLUS:
    case FS_HFSX:
        return hfsPlusBlockSize(kx::ByteView(p, kHfsProbe));
    default:
        return 0;
    }
}

}  // namespace

extern "C" {

KX_EXPORT int get_blocksize(const Partiton_Struct* part)
{
    if (!part)
        return 0;
    const uint64_t size = blockSizeOf(part);
    return size <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int>(size) : 0;
}

KX_EXPORT uint64_t get_partition_free_size(const Partiton_Struct* part)
{
    if (!part)
        return 0;
    const uint8_t* p = part->probe;
    const uint64_t block = blockSizeOf(part);
    if (p && part->type == FS_FAT32) {
        // The probe holds two sectors: the FS information sector is the second.
        const kx::fat::BpbResult r = kx::fat::parseBpb(kx::ByteView(p, kFatProbeMin));
        const uint32_t bps = r.ok() ? r.geometry.bytesPerSector : 0;
        const kx::ByteView probe(p, size_t{2} * bps);
        return uint64_t{probe.le32(bps + kFsInfoFreeClusters).value_or(0)} * block;
    }
    if (p && (part->type == FS_EXT2 || part->type == FS_EXT3 || part->type == FS_EXT4))
        return uint64_t{kx::ByteView(p, kExtProbeMin).le(sb::kFreeBlocks).value_or(0)} * block;
    if (p && part->type == FS_HFS)
        return uint64_t{kx::ByteView(p, kHfsProbe).be16(mdb::kFreeBks).value_or(0)} * block;
    if (p && (part->type == FS_HFSPLUS || part->type == FS_HFSX))
        return uint64_t{kx::ByteView(p, kHfsProbe).be(vh::kFreeBlocks).value_or(0)} * block;
    return part->size / 2;
}

}  // extern "C"
