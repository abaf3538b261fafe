/*
 * Puts a volume image in memory, wraps it in a partition record, and tears down both the scan
 * state and that record when the test scope ends. The free helpers work on the linked list of
 * found records a scan gives: they walk it, turn a name into UTF-8 and collect a file's data.
 */
#pragma once
// A volume image behind an in-memory disk, opened as a partition record whose
// probe block is the volume header (512 bytes from partition byte 1024).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Torbellin/Torbellin.h"
#include "kx/mem_device.h"

namespace kx::test {

class HfsVolumeFixture {
public:
    HfsVolumeFixture(const std::vector<uint8_t>& disk, uint64_t start = 0, int32_t type = FS_HFSPLUS)
        : m_disk(std::make_unique<MemDevice>(disk))
    {
        // The partition runs from start to the end of the image, so the image must reach at least
        // 1536 bytes past start for the probe copy below.
        m_part = makePartition(m_disk->record(), start, disk.size() - start, type);
        m_part->probe = MALLOC(kProbeSize);
        std::memcpy(m_part->probe, disk.data() + start + kProbeOffset, kProbeSize);
    }
    ~HfsVolumeFixture()
    {
        // Scan state goes first, while the partition and disk still exist; m_disk is destroyed
        // only after this body.
        hfsp_exit();
        freePartition(m_part);
    }
    HfsVolumeFixture(const HfsVolumeFixture&) = delete;
    HfsVolumeFixture& operator=(const HfsVolumeFixture&) = delete;
    Partiton_Struct* part() const { return m_part; }

private:
    static constexpr size_t kProbeOffset = 1024;
    static constexpr size_t kProbeSize = 512;
    std::unique_ptr<MemDevice> m_disk;
    Partiton_Struct* m_part = nullptr;
};

inline std::string recordName(const hfsp_file_list_Journal* r)
{
    std::string s;
    for (size_t i = 0; i < r->name_length; ++i) {
        const uint32_t c = r->name[i];
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example, 0xE9 becomes the bytes C3 A9.
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

inline uint32_t be32At(const uint8_t* p)
{
    // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The whole data of a found file, read the way the copy-out does: in blocks.
inline std::vector<uint8_t> readAll(hfsp_file_list_Journal* r, uint32_t blockSize)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(blockSize);
    for (uint64_t off = 0; off < r->size; off += blockSize) {
        // The read still asks for a full block, but only n bytes are kept: 82,020 bytes in
        // 4096-byte blocks end with n = 100.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockSize, r->size - off));
        hfsxx_readwirtelogfile(r, buf.data(), static_cast<int>(blockSize));
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

inline hfsp_file_list_Journal* findById(hfsp_file_list_Journal* head, uint32_t id)
{
    // With duplicate ids the first in list order wins.
    for (auto* r = head; r; r = r->next)
        if (r->id == id)
            return r;
    return nullptr;
}

inline size_t listLength(const hfsp_file_list_Journal* head)
{
    size_t n = 0;
    for (; head; head = head->next)
        ++n;
    return n;
}

}  // namespace kx::test
