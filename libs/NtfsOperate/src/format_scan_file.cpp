// Implementation notes: the saved format-recovery scan ("NTFS_FORMAT"):
//   head (magic, descriptor, identity, partition image)
//   extra block: k 36-byte slot images, then the k slots' record-0 copies
//   records: 38-byte heads, each followed by its name (2 bytes a unit), to the end
// Slot images: u32 zero, u32 zero, u32 cluster size, u64 found offset,
// u64 second-copy offset, u64 volume base. Record heads: u8 flags (bit 1
// clear), u8 name units, u32 zero link, u32 zero, u32 parent, u64 creation,
// u64 size, u64 record offset. The reader refuses the whole file (-2) when a
// head or a name runs past its end or the extra block does not divide into
// slots; outputs change only on success.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "format_state.h"
#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"

namespace kx::orvelle {
namespace {

namespace slotimg {
constexpr size_t kSize = 36;
constexpr size_t kClusterSize = 8, kFound = 12, kSecond = 20, kBase = 28;
}  // namespace slotimg
namespace fimg {
constexpr size_t kHead = 38;
constexpr size_t kFlags = 0, kUnits = 1, kZeroWord = 6, kParent = 10, kCreation = 14, kSize = 22, kOffset = 30;
}  // namespace fimg

// A mask, not a bit number: the value 2 selects bit 1. It is cleared both on writing and on
// reading, so flags 7 are stored as 5.
constexpr uint8_t kTransientBit = 2;
constexpr uint32_t kRecordSizes[] = {1024, 2048, 4096, 512};
constexpr uint32_t kMaxRecordSize = 4096;
// The largest block that can be valid, every slot filled with the largest record size: 16 * (36 +
// 4096) = 66112 bytes. The reader passes it as the limit for the stated length.
constexpr uint32_t kMaxExtra = NTFS_FORMAT_SLOTS * (slotimg::kSize + kMaxRecordSize);

// Owns the bytes that fillFormatSaveInfo hands out. The next buildExtra reassigns it, so a pointer
// given out earlier holds only until then.
std::vector<uint8_t> g_extra;

// Counts from slot 0 up to the first empty one. An image's position is its slot number, so the
// saved slots must be contiguous.
int filledSlots()
{
    int k = 0;
    while (k < NTFS_FORMAT_SLOTS && slotFilled(k))
        ++k;
    return k;
}

// All images come first, then all record copies. With two slots and 1024-byte records the images
// start at 0 and 36, the copies at 72 and 1096, and the block is 2120 bytes.
void buildExtra()
{
    const FormatState& st = formatState();
    const int k = filledSlots();
    g_extra.assign(static_cast<size_t>(k) * (slotimg::kSize + st.recordSize), 0);
    MutableByteView w(g_extra.data(), g_extra.size());
    for (int i = 0; i < k; ++i) {
        const size_t o = static_cast<size_t>(i) * slotimg::kSize;
        w.putLe32(o + slotimg::kClusterSize, MTFinfo[i].cluster_size);
        w.putLe64(o + slotimg::kFound, MTFinfo[i].found_offset);
        w.putLe64(o + slotimg::kSecond, MTFinfo[i].second_copy_offset);
        w.putLe64(o + slotimg::kBase, MTFinfo[i].volume_base);
        std::memcpy(g_extra.data() + static_cast<size_t>(k) * slotimg::kSize + static_cast<size_t>(i) * st.recordSize,
                    MTFinfo[i].record, st.recordSize);
    }
}

bool writeFound(std::FILE* f, const NTFS_FORMAT_INFO_t* r)
{
    // Starting from zeros leaves the link and the unnamed word zero without writing them. A
    // five-unit name makes 38 + 10 = 48 bytes.
    std::vector<uint8_t> img(fimg::kHead + size_t{r->name_length} * sizeof(uint16_t), 0);
    MutableByteView w(img.data(), img.size());
    w.putU8(fimg::kFlags, static_cast<uint8_t>(r->flags & ~kTransientBit));
    w.putU8(fimg::kUnits, r->name_length);
    w.putLe32(fimg::kParent, r->parent);
    w.putLe64(fimg::kCreation, r->creation_time);
    w.putLe64(fimg::kSize, r->size);
    w.putLe64(fimg::kOffset, r->offset);
    for (size_t i = 0; i < r->name_length; ++i)
        w.putLe16(fimg::kHead + i * sizeof(uint16_t), r->name[i]);
    return std::fwrite(img.data(), 1, img.size(), f) == img.size();
}

// Restores the slots from an extra block; false when it is not one.
bool restoreSlots(ByteView extra)
{
    if (extra.size() == 0)
        return false;
    // The record size is not stored but found by division. No block of 16 slots or fewer divides
    // under two of these sizes, so the order of trial does not matter: 2120 bytes fit only 1060 *
    // 2, hence 1024-byte records.
    for (uint32_t recordSize : kRecordSizes) {
        const size_t per = slotimg::kSize + recordSize;
        if (extra.size() % per || extra.size() / per > NTFS_FORMAT_SLOTS)
            continue;
        const int k = static_cast<int>(extra.size() / per);
        clearSlots();
        // Must match the copies being restored, since buildExtra later lays out and copies the
        // slots by this size.
        formatState().recordSize = recordSize;
        for (int i = 0; i < k; ++i) {
            const size_t o = static_cast<size_t>(i) * slotimg::kSize;
            const ByteView copy = *extra.sub(static_cast<size_t>(k) * slotimg::kSize + static_cast<size_t>(i) * recordSize,
                                             recordSize);
            if (!fillSlot(i, copy, *extra.le32(o + slotimg::kClusterSize), *extra.le64(o + slotimg::kFound),
                          *extra.le64(o + slotimg::kSecond), *extra.le64(o + slotimg::kBase))) {
                // One refused slot empties them all, so a partly restored set is never kept.
                clearSlots();
                return false;
            }
        }
        return true;
    }
    return false;
}

// Reads one head and its name, taking their bytes off left, which counts what remains of the file.
// Null means a cut-off record or a failed read; the caller owns the record returned.
NTFS_FORMAT_INFO_t* readFound(std::FILE* f, uint64_t& left)
{
    uint8_t head[fimg::kHead];
    if (left < sizeof head || std::fread(head, 1, sizeof head, f) != sizeof head)
        return nullptr;
    left -= sizeof head;
    const ByteView v(head, sizeof head);
    const uint8_t units = *v.u8(fimg::kUnits);
    const size_t nameBytes = size_t{units} * sizeof(uint16_t);
    // Checked before allocating: a name of 10 units needs 20 bytes, and with 19 left the record is
    // refused.
    if (nameBytes > left)
        return nullptr;
    // The name lies directly behind the fixed fields, so a single free releases both.
    auto* r = reinterpret_cast<NTFS_FORMAT_INFO_t*>(MALLOC(sizeof(NTFS_FORMAT_INFO_t) + nameBytes));
    std::vector<uint8_t> name(nameBytes);
    if (nameBytes && std::fread(name.data(), 1, nameBytes, f) != nameBytes) {
        std::free(r);
        return nullptr;
    }
    left -= nameBytes;
    for (size_t i = 0; i < units; ++i)
        r->name[i] = *ByteView(name.data(), name.size()).le16(i * sizeof(uint16_t));
    r->flags = static_cast<uint8_t>(*v.u8(fimg::kFlags) & ~kTransientBit);
    r->name_length = units;
    r->parent = *v.le32(fimg::kParent);
    r->creation_time = *v.le64(fimg::kCreation);
    r->size = *v.le64(fimg::kSize);
    r->offset = *v.le64(fimg::kOffset);
    return r;
}

}  // namespace

int fillFormatSaveInfo(save_info* info)
{
    buildExtra();
    if (info) {
        // Lends the block without copying it; a null info still rebuilds it and returns the slot
        // count.
        info->extra_length = static_cast<uint32_t>(g_extra.size());
        info->extra = g_extra.data();
    }
    return filledSlots();
}

// Restores the slots only and leaves the list of found records alone. Returns 1 on success, 0 for
// a missing or refused block.
int takeFormatSaveInfo(const save_info* info)
{
    if (!info || !info->extra)
        return 0;
    return restoreSlots(ByteView(static_cast<const uint8_t*>(info->extra), info->extra_length)) ? 1 : 0;
}

// Returns 0 when saved, -1 when there is no found record, and -2 for a bad argument or a failed
// write.
int saveFormatScan(Partiton_Struct* part, const char* path)
{
    const FormatState& st = formatState();
    if (!st.head)
        return -1;
    if (!part || !path || !*path)
        return -2;
    buildExtra();
    uint8_t id[scanhead::kIdentitySize];
    scanhead::buildIdentity(*part, id);
    const bool saved = scanhead::writeFileAtomically(path, [&](std::FILE* f) {
        bool good = scanhead::writeScanHead(f, scanhead::kMagicNtfsFormat, id, *part,
                                            ByteView(g_extra.data(), g_extra.size()));
        // The first failed write ends the loop and makes the callback return false, which is
        // reported as -2.
        for (const NTFS_FORMAT_INFO_t* r = st.head; r && good; r = r->next)
            good = writeFound(f, r);
        return good;
    });
    return saved ? 0 : -2;
}

int readFormatScan(std::FILE* f, NTFS_FORMAT_INFO_t** first, save_info* info)
{
    scanhead::ScanHead head;
    if (scanhead::readScanHead(f, scanhead::kMagicNtfsFormat, kMaxExtra, head) != Status::Ok || head.extraLength == 0)
        return -2;
    std::vector<uint8_t> extra(head.extraLength);
    if (std::fread(extra.data(), 1, extra.size(), f) != extra.size())
        return -2;
    const auto size = scanhead::fileSize(f);
    const uint64_t body = head.extraOffset + head.extraLength;
    if (!size || *size < body)
        return -2;
    NTFS_FORMAT_INFO_t* list = nullptr;
    NTFS_FORMAT_INFO_t* tail = nullptr;
    // Records carry no count, so they must use up the rest of the file exactly; even one stray
    // byte at the end fails as a short head.
    for (uint64_t left = *size - body; left > 0;) {
        NTFS_FORMAT_INFO_t* r = readFound(f, left);
        if (!r) {
            freeFound(list);
            return -2;
        }
        (tail ? tail->next : list) = r;
        tail = r;
    }
    // Left until every record has been read, because it replaces the current slots. The new list
    // is still private here and is freed on refusal.
    if (!restoreSlots(ByteView(extra.data(), extra.size()))) {
        freeFound(list);
        return -2;
    }
    FormatState& st = formatState();
    // The old list goes only after all checks have passed, and the new head and tail are set
    // before placeRecords runs on the module state.
    freeFound(st.head);
    st.head = list;
    st.tail = tail;
    placeRecords();
    GlobSaveFormatInfo = list;
    if (first)
        *first = list;
    // Both destinations are optional and filled separately, each only if the caller supplied it.
    if (info && info->identity)
        std::memcpy(info->identity->text, head.identity, scanhead::kIdentitySize);
    if (info && info->partition)
        *info->partition = head.partition;
    return 0;
}

}  // namespace kx::orvelle
