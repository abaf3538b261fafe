// Implementation notes: mapping pairs (run lists). Each entry starts with a
// header byte: low nibble = bytes of the run length, high nibble = bytes of
// the signed LCN offset (0: sparse run). A field wider than 8 bytes, an entry
// past the list's end, a zero length, a negative LCN or a run past the volume
// ends the list: what was decoded before stays usable.
#include "core.h"

#include "kx/checked.h"

namespace kx::orvelle {

namespace {
constexpr uint8_t kNibble = 0x0F;
constexpr unsigned kNibbleBits = 4;
constexpr size_t kMaxFieldBytes = 8;
}  // namespace

std::optional<RunEntry> Ntfs_Decode_Run(ByteView list, size_t pos)
{
    const auto header = list.u8(pos);
    if (!header || *header == 0)
        return std::nullopt;
    const size_t lenBytes = *header & kNibble;
    const size_t offBytes = *header >> kNibbleBits;
    if (lenBytes == 0 || lenBytes > kMaxFieldBytes || offBytes > kMaxFieldBytes)
        return std::nullopt;
    RunEntry e;
    const auto len = list.leN(pos + 1, lenBytes);
    if (!len)
        return std::nullopt;
    e.length = *len;
    if (offBytes == 0) {
        e.sparse = true;
        e.offset = -1;
    } else {
        const auto off = list.leSignedN(pos + 1 + lenBytes, offBytes);
        if (!off)
            return std::nullopt;
        e.offset = *off;
    }
    e.next = pos + 1 + lenBytes + offBytes;
    return e;
}

std::vector<Run> decodeRunList(ByteView list, uint64_t startVcn, uint64_t clusterLimit)
{
    std::vector<Run> runs;
    int64_t base = 0;
    uint64_t vcn = startVcn;
    size_t pos = 0;
    // Each entry takes at least two bytes: the list's size bounds the walk.
    for (size_t steps = 0; steps <= list.size(); ++steps) {
        const auto e = Ntfs_Decode_Run(list, pos);
        if (!e || e->length == 0)
            break;
        Run r;
        r.vcn = vcn;
        r.length = e->length;
        if (!e->sparse) {
            int64_t lcn = 0;
            if (__builtin_add_overflow(base, e->offset, &lcn) || lcn < 0)
                break;
            const auto end = checkedAdd(static_cast<uint64_t>(lcn), e->length);
            if (!end || (clusterLimit && *end > clusterLimit))
                break;
            base = lcn;
            r.lcn = lcn;
        }
        const auto nextVcn = checkedAdd(vcn, e->length);
        if (!nextVcn)
            break;
        runs.push_back(r);
        vcn = *nextVcn;
        pos = e->next;
    }
    return runs;
}

bool fitRunsToVcn(std::vector<Run>& runs, uint64_t lowestVcn, uint64_t highestVcn)
{
    if (highestVcn < lowestVcn || highestVcn == UINT64_MAX)
        return true;
    const uint64_t end = highestVcn + 1;
    while (!runs.empty() && runs.back().vcn >= end)
        runs.pop_back();
    if (runs.empty())
        return false;
    Run& last = runs.back();
    if (last.length > end - last.vcn)
        last.length = end - last.vcn;
    return last.vcn + last.length == end;
}

}  // namespace kx::orvelle
