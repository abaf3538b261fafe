// Implementation notes: the sequential file read behind the copy-out. One
// file at a time: a new number starts at position 0. Whatever a call does not
// deliver is zero in the caller's buffer (never a previous block), and the
// position moves past the block the caller asked for even when its read
// failed, so the following blocks stay at their places in the copy. The
// sizes a copy asks about open the file as its first block would, so the
// copy that follows reads the record once.
#include "state.h"

#include <algorithm>
#include <cstring>

namespace kx::orvelle {

namespace {
constexpr int kDelivered = 0;
constexpr int kNoRecord = 1;
constexpr int kNoData = 2;
constexpr int kAtEnd = -1;

// Starts the read of another file at position 0; kDelivered when its data is ready.
int openFile(ModuleState& s, uint64_t number)
{
    s.filePosition = 0;
    s.fileNumber = number;
    s.fileData.reset();
    if (s.partition && s.partition->device && s.partition->device->staging)
        s.partition->device->staging->state = 0;
    std::vector<uint8_t> rec;
    if (!s.volume || !s.volume->Ntfs_Read_Mft_Record(number & UINT32_MAX, rec))
        return kNoRecord;
    s.fileData = s.volume->Ntfs_Find_Attribute(ByteView(rec.data(), rec.size()), number & UINT32_MAX, attr::kData, {},
                                               true);
    if (!s.fileData)
        return kNoData;
    if (const char* why = s.fileData->undecodable())
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "record %llu holds %s: its data is not read",
                   static_cast<unsigned long long>(number & UINT32_MAX), why);
    return kDelivered;
}

}  // namespace

int getData(ModuleState& s, uint64_t number, uint8_t* buf, uint32_t length)
{
    std::memset(buf, 0, length);
    if (number != s.fileNumber) {
        if (const int rc = openFile(s, number); rc != kDelivered)
            return rc;
    }
    if (!s.fileData || !s.volume)
        return kNoData;
    const uint64_t size = s.fileData->size();
    if (s.filePosition >= size)
        return kAtEnd;
    const uint64_t n = std::min<uint64_t>(length, size - s.filePosition);
    const uint64_t got = s.fileData->Ntfs_Read_Attribute(s.volume->partition(), s.filePosition, buf, n);
    s.filePosition += n;
    // Part of a block is no block: the caller tells it as a failed read.
    return got == n ? kDelivered : kNoData;
}

bool dataClaim(ModuleState& s, uint64_t number, uint64_t& claimed, uint64_t& held)
{
    if (number != s.fileNumber || s.filePosition != 0)
        openFile(s, number);
    if (!s.fileData || !s.fileData->pastAllocated())
        return false;
    claimed = s.fileData->claimedSize();
    held = s.fileData->size();
    return true;
}

}  // namespace kx::orvelle
