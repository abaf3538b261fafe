// Byte builders for partition tables that no installed tool writes.
#include "kx/part_tables.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "kx/byte_view.h"

namespace kx::test {
namespace {

constexpr size_t kSector = 512;
// Four 16-byte entries from 446 end exactly at the signature, 510.
constexpr size_t kEntries = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kSignature = 510;
constexpr size_t kRecord = 128;
constexpr size_t kDatabase = 0x100000;

// Writes one length byte and then the data, and leaves at on the next free byte so that calls can
// be chained. The bounds check also keeps len within its single byte, since records are 128 bytes
// long.
void putField(std::vector<uint8_t>& rec, size_t& at, const uint8_t* data, size_t len)
{
    if (at + 1 + len > rec.size())
        throw std::length_error("LDM field does not fit its record");
    rec[at++] = static_cast<uint8_t>(len);
    std::copy(data, data + len, rec.begin() + static_cast<long>(at));
    at += len;
}
void putField(std::vector<uint8_t>& rec, size_t& at, const std::vector<uint8_t>& v)
{
    putField(rec, at, v.data(), v.size());
}
void putField(std::vector<uint8_t>& rec, size_t& at, const std::string& s)
{
    putField(rec, at, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Fills the fixed part shared by both record kinds. Their variable fields start at 24, so callers
// begin there.
std::vector<uint8_t> recordHead(uint8_t type)
{
    std::vector<uint8_t> rec(kRecord);
    MutableByteView v(rec.data(), rec.size());
    v.putBytes(0, "VBLK", 4);
    v.putBe32(4, 1);   // sequence
    v.putBe32(8, 1);   // group: in use
    v.putU8(19, type);
    return rec;
}

std::vector<uint8_t> bigEndianBytes(uint64_t value)
{
    std::vector<uint8_t> out;
    // Prepends the lowest byte each round, giving the shortest big-endian form: 0x1234 becomes 12
    // 34.
    for (; value; value >>= 8)
        out.insert(out.begin(), static_cast<uint8_t>(value));
    // Zero never enters the loop, yet the field still needs one byte of data.
    if (out.empty())
        out.push_back(0);
    return out;
}

}  // namespace

std::vector<uint8_t> mbrSector(const std::vector<MbrEntry>& entries)
{
    std::vector<uint8_t> s(kSector);
    MutableByteView v(s.data(), s.size());
    // Entries after the fourth are ignored, and unused slots stay zero. The cylinder-head-sector
    // bytes are not filled in either.
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
        const size_t at = kEntries + i * kEntrySize;
        v.putU8(at, entries[i].status);
        v.putU8(at + 4, entries[i].kind);
        v.putLe32(at + 8, entries[i].start);
        v.putLe32(at + 12, entries[i].count);
    }
    // Stored little-endian, so 0x55 lands at 510 and 0xAA at 511.
    v.putLe16(kSignature, 0xAA55);
    return s;
}

std::vector<uint8_t> ldmDiskRecord(const LdmDisk& d)
{
    std::vector<uint8_t> rec = recordHead(0x34);
    size_t at = 24;
    putField(rec, at, d.objectId);
    putField(rec, at, d.name);
    putField(rec, at, d.guid);
    return rec;
}

std::vector<uint8_t> ldmPartitionRecord(const LdmPartition& p)
{
    std::vector<uint8_t> rec = recordHead(0x33);
    size_t at = 24;
    putField(rec, at, p.objectId);
    putField(rec, at, p.name);
    MutableByteView v(rec.data(), rec.size());
    // The fixed block begins wherever the name ended. With a one-byte object id and an eight-byte
    // name, at is 35, so the start sector goes to 47 and the size field to 63.
    v.putBe64(at + 4, 1);  // commit id
    v.putBe64(at + 12, p.startSector);
    v.putBe64(at + 20, p.volumeOffset);
    at += 28;
    putField(rec, at, bigEndianBytes(p.sizeSectors));
    putField(rec, at, p.parentId);
    putField(rec, at, p.diskId);
    // The last field may fill the record to its final byte, which leaves no room for the column.
    if (at >= rec.size())
        throw std::length_error("LDM partition record too long");
    rec[at] = p.column;
    return rec;
}

std::vector<uint8_t> ldmDatabase(const LdmDatabase& db)
{
    std::vector<uint8_t> out(kDatabase);
    MutableByteView v(out.data(), out.size());
    v.putBytes(kLdmPrivHeadOffset, "PRIVHEAD", 8);
    // At most 64 bytes of the id are copied; a shorter one is followed by zeros.
    v.putBytes(kLdmPrivHeadOffset + 48, db.ownGuid.data(), std::min<size_t>(db.ownGuid.size(), 64));
    v.putBytes(kLdmVmdbOffset, "VMDB", 4);
    // The record size and disk count are taken from db as given. Neither affects the layout below,
    // which uses 128-byte records and the actual lists.
    v.putBe32(kLdmVmdbOffset + 8, db.vblkSize);
    v.putBe32(kLdmVmdbOffset + 145, db.diskCount);
    std::vector<std::vector<uint8_t>> records;
    for (const LdmDisk& d : db.disks)
        records.push_back(ldmDiskRecord(d));
    for (const LdmPartition& p : db.partitions)
        records.push_back(ldmPartitionRecord(p));
    const size_t perStep = kSector / kRecord;
    for (size_t i = 0; i < records.size(); ++i) {
        // Four records share a sector. Record 5 goes into the second sector's second slot, 512 +
        // 128 = 640 bytes past the first record.
        const size_t at = kLdmFirstVblkOffset + (i / perStep) * kSector + (i % perStep) * kRecord;
        if (at + kRecord > out.size())
            throw std::length_error("too many LDM records");
        std::copy(records[i].begin(), records[i].end(), out.begin() + static_cast<long>(at));
    }
    return out;
}

std::vector<uint8_t> appleMapEntry(uint32_t mapEntries, uint32_t firstBlock, uint32_t blockCount,
                                   const std::string& name, const std::string& type)
{
    std::vector<uint8_t> e(kSector);
    MutableByteView v(e.data(), e.size());
    v.putBytes(0, "PM", 2);
    v.putBe32(4, mapEntries);
    v.putBe32(8, firstBlock);
    v.putBe32(12, blockCount);
    // Cutting the name at 32 bytes keeps it from running into the type at 48. A name of exactly 32
    // bytes has no terminator.
    v.putBytes(16, name.data(), std::min<size_t>(name.size(), 32));
    v.putBytes(48, type.data(), std::min<size_t>(type.size(), 32));
    return e;
}

std::vector<uint8_t> hfsPlusHeader(uint32_t blockSize, uint32_t totalBlocks, bool hfsx)
{
    std::vector<uint8_t> h(kSector);
    MutableByteView v(h.data(), h.size());
    // The signatures read "HX" and "H+" in ASCII, and each is paired with its own version number,
    // 5 or 4.
    v.putBe16(0, hfsx ? 0x4858 : 0x482B);
    v.putBe16(2, hfsx ? 5 : 4);
    v.putBe32(40, blockSize);
    v.putBe32(44, totalBlocks);
    v.putBe32(48, totalBlocks / 2);  // free blocks
    return h;
}

void scanDisks(const std::vector<std::string>& paths)
{
    std::string joined;
    for (const std::string& p : paths)
        joined += (joined.empty() ? "" : ":") + p;
    // Paths are joined with colons, and the variable is set before the scan calls so that it is in
    // place when they run. Any earlier value is overwritten.
    setenv("KESTRIX_DISKS", joined.c_str(), 1);
    FullDevStruct();
    FullPartitionBlock();
}

// The vector is a snapshot in list order, but the records still belong to the global list, so
// don't use them after releaseDisks().
std::vector<Partiton_Struct*> listedPartitions()
{
    std::vector<Partiton_Struct*> out;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next)
        out.push_back(static_cast<Partiton_Struct*>(n->record));
    return out;
}

// Returns the first device with this number, still owned by the list, or null if there is none.
Physics_Device_Struct* listedDevice(uint32_t number)
{
    for (_Device_List* n = GlobPointer; n; n = n->next) {
        auto* d = static_cast<Physics_Device_Struct*>(n->record);
        if (d->device_number == number)
            return d;
    }
    return nullptr;
}

void releaseDisks()
{
    // Takes the head node each time, so the loop relies on RemoveList moving the head on. The
    // record pointer is read before the node is freed.
    while (GlobPointerPartiton) {
        _Device_List* n = GlobPointerPartiton;
        auto* part = static_cast<Partiton_Struct*>(n->record);
        RemoveList(n);
        std::free(n);
        // A private device is freed here only if it points back to this partition. This has to
        // precede Free_Par, while part can still be read.
        if (part->link == PARTITION_LINK_PRIVATE && part->device && part->device->partition == part)
            std::free(part->device);
        Free_Par(part);
    }
    // Devices are released after the partitions, because the check above reads through
    // part->device.
    FullDevStruct_exit();
    unsetenv("KESTRIX_DISKS");
}

}  // namespace kx::test
