// Implementation notes: volume open, block and inode reads. The descriptor
// table is read whole at open (it is small: 32 or 64 bytes per group); each
// descriptor is checked against the volume when a group is used, so one bad
// descriptor costs its group, not the volume.
#include "ext_volume.h"
#include "kx/device_read.h"

namespace kx::ext {

namespace {

std::string refusalText(SuperReject r, uint32_t incompat)
{
    switch (r) {
    case SuperReject::Magic:
        return "it holds no ext superblock";
    case SuperReject::Features:
        return "it uses ext features this library does not read (" +
               incompatFeatureNames(incompat & ~sb::kIncompatSupported) + ")";
    default:
        return std::string("its superblock is damaged: ") + rejectName(r);
    }
}

}  // namespace

Status Volume::open(Partiton_Struct* part)
{
    close();
    m_refusal.clear();
    if (!part || !part->device || !part->device->ops || !part->device->ops->read) {
        m_refusal = "it has no disk to read";
        return Status::NotThisFs;
    }
    m_part = part;
    std::vector<uint8_t> super(sb::kSize);
    if (!readDevice(part->device, super.data(), sb::kSize, sb::kOffset).complete()) {
        close();
        m_refusal = "its superblock could not be read from the disk";
        return Status::IoError;
    }
    m_reject = parseExtSuper(ByteView(super.data(), super.size()), m_sb);
    if (m_reject != SuperReject::None) {
        Diagnostic(DIAGNOSTIC_WARNING, "ext", "superblock refused: %s", rejectName(m_reject));
        m_refusal = refusalText(m_reject, m_sb.featureIncompat);
        close();
        return Status::NotThisFs;
    }
    const uint64_t descBytes = uint64_t{m_sb.groupCount} * m_sb.descSize;
    const uint64_t descBlocks = (descBytes + m_sb.blockSize - 1) / m_sb.blockSize;
    // The descriptor table lies inside the volume: counts that put it past the
    // end are damage (a block count of 2^32 with one block a group would ask
    // for gigabytes here).
    const uint64_t volumeBytes = part->size ? part->size : part->device->size;
    if (volumeBytes && (m_sb.firstDataBlock + 1 + descBlocks) > volumeBytes / m_sb.blockSize) {
        close();
        m_refusal = "its group descriptor table runs past the partition's end";
        return Status::NotThisFs;
    }
    m_desc.assign(descBlocks * m_sb.blockSize, 0);
    for (uint64_t i = 0; i < descBlocks; ++i) {
        if (readBlock(m_sb.firstDataBlock + 1 + i, m_desc.data() + i * m_sb.blockSize) != Status::Ok) {
            close();
            m_refusal = "its group descriptors could not be read from the disk";
            return Status::IoError;
        }
    }
    return Status::Ok;
}

void Volume::close()
{
    m_part = nullptr;
    m_sb = Superblock{};
    m_desc.clear();
    m_desc.shrink_to_fit();
}

Status Volume::readBytes(uint64_t offset, uint8_t* buf, uint32_t len) const
{
    if (!m_part || !buf)
        return Status::IoError;
    // Bytes past the disk's end read as zeros; a read that delivers nothing fails.
    const ReadResult r = readDevice(m_part->device, buf, len, offset);
    return r.outcome == ReadOutcome::Nothing ? Status::IoError : Status::Ok;
}

Status Volume::readBlock(uint64_t block, uint8_t* buf) const
{
    if (!isDataBlock(block))
        return Status::Corrupt;
    return readBytes(block * m_sb.blockSize, buf, m_sb.blockSize);
}

std::optional<GroupDesc> Volume::group(uint32_t g) const
{
    if (g >= m_sb.groupCount)
        return std::nullopt;
    const ByteView d(m_desc.data() + uint64_t{g} * m_sb.descSize, m_sb.descSize);
    GroupDesc out;
    out.blockBitmap = *d.le(gd::kBlockBitmap);
    out.inodeBitmap = *d.le(gd::kInodeBitmap);
    out.inodeTable = *d.le(gd::kInodeTable);
    out.flags = *d.le(gd::kFlags);
    if (m_sb.descSize >= gd::kSize64) {
        out.blockBitmap |= uint64_t{*d.le(gd::kBlockBitmapHigh)} << 32;
        out.inodeBitmap |= uint64_t{*d.le(gd::kInodeBitmapHigh)} << 32;
        out.inodeTable |= uint64_t{*d.le(gd::kInodeTableHigh)} << 32;
    }
    const uint64_t tableBlocks = (inodeTableBytes() + m_sb.blockSize - 1) / m_sb.blockSize;
    if (!isDataBlock(out.inodeBitmap) || !isDataBlock(out.inodeTable) ||
        tableBlocks > m_sb.blockCount - out.inodeTable)
        return std::nullopt;
    return out;
}

bool Volume::inodeTableUnused(const GroupDesc& d) const
{
    // The flag is only meaningful where the descriptors carry checksums.
    const bool checked = (m_sb.featureRoCompat & (sb::kRoCompatGdtCsum | sb::kRoCompatMetadataCsum)) != 0;
    return checked && (d.flags & gd::kFlagInodeUninit);
}

bool Volume::blockBitmapUnused(const GroupDesc& d) const
{
    const bool checked = (m_sb.featureRoCompat & (sb::kRoCompatGdtCsum | sb::kRoCompatMetadataCsum)) != 0;
    return checked && (d.flags & gd::kFlagBlockUninit);
}

Expected<Inode> Volume::Ext2_Read_Inode(uint32_t number) const
{
    if (number == 0 || number > m_sb.inodeCount)
        return Status::Corrupt;
    const uint32_t g = (number - 1) / m_sb.inodesPerGroup;
    const uint32_t index = (number - 1) % m_sb.inodesPerGroup;
    const auto desc = group(g);
    if (!desc)
        return Status::Corrupt;
    uint8_t raw[ino::kSize];
    const uint64_t offset = desc->inodeTable * m_sb.blockSize + uint64_t{index} * m_sb.inodeSize;
    if (const Status s = readBytes(offset, raw, ino::kSize); s != Status::Ok)
        return s;
    return parseInode(ByteView(raw, sizeof raw));
}

Expected<std::vector<uint8_t>> Volume::Ext2_Read_Directory(const Inode& inode, uint64_t maxBytes) const
{
    if (!inode.isDirectory())
        return Status::Corrupt;
    const auto map = blockMap(inode);
    if (!map)
        return map.status();
    const uint64_t blocks = std::min<uint64_t>(map->blocks(), maxBytes / m_sb.blockSize);
    std::vector<uint8_t> out(blocks * m_sb.blockSize, 0);
    for (uint64_t i = 0; i < blocks; ++i) {
        // A hole or a damaged block leaves a zero block: its entries read as empty.
        const uint64_t b = map->at(i).physical;
        if (b != 0 && readBlock(b, out.data() + i * m_sb.blockSize) == Status::IoError)
            return Status::IoError;
    }
    return out;
}

}  // namespace kx::ext
