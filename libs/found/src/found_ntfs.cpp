// NTFS finds: opens the partition with the NTFS library, sweeps it, then
// gives every find. The path of a find is the one parent walk that the
// lost-file window's folder tree uses too (see kx/found_ntfs.h). Steps are kept
// for the sweep, so each folder costs one record read however many finds it holds.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Orvelle/Orvelle.h"
#include "kx/found_ntfs.h"
#include "sweepers.h"
#include "kx/byte_view.h"
#include "kx/layout/ntfs.h"
#include "kx/text.h"

namespace kx::found {
namespace {

using kx::ntfs::kRecordNumberMask;
constexpr size_t kMaxNameUnits = NTFS_NAME_BYTES / sizeof(uint16_t);
// Deeper chains than this are damaged (or loop); the path is cut there.
constexpr int kMaxDepth = 256;

std::string nameOf(const uint8_t* bytes, uint8_t length)
{
    const size_t units = std::min<size_t>(length, kMaxNameUnits);
    return kx::utf16leToUtf8(kx::ByteView(bytes, units * sizeof(uint16_t)), false);
}

// One record's step towards the root, as the live MFT gives it: the parent
// reference and the parent's name.
struct Step {
    bool found = false;
    uint64_t parentReference = 0;
    std::string parentName;
};

// The steps of one sweep, so a path costs one record read per folder not met
// before; the answers of the parent-sequence check are kept likewise.
}  // namespace

class NtfsPaths::Steps {
public:
    const Step& step(uint64_t record)
    {
        const auto it = m_steps.find(record);
        if (it != m_steps.end())
            return it->second;
        Step s;
        NTFS_MFT_ParentID_Name raw{};
        if (Ntfs_Get_NameParentID(record, &raw)) {
            s.found = true;
            s.parentReference = raw.parent_reference;
            s.parentName = nameOf(raw.name, raw.name_length);
        }
        return m_steps.emplace(record, std::move(s)).first->second;
    }
    bool parentIsCurrent(uint64_t reference)
    {
        const auto it = m_current.find(reference);
        if (it != m_current.end())
            return it->second;
        const bool current = Ntfs_Parent_Is_Current(reference) != 0;
        m_current.emplace(reference, current);
        return current;
    }

private:
    std::unordered_map<uint64_t, Step> m_steps;
    std::unordered_map<uint64_t, bool> m_current;
};

NtfsPaths::NtfsPaths() : m_steps(std::make_unique<Steps>()) {}
NtfsPaths::~NtfsPaths() = default;

NtfsChain NtfsPaths::chainOf(uint64_t record, const std::function<bool(uint64_t)>& placed)
{
    NtfsChain chain;
    uint64_t current = record & kRecordNumberMask;
    std::unordered_set<uint64_t> visited{current};
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const Step& step = m_steps->step(current);
        if (!step.found)
            return chain;
        const uint64_t parent = step.parentReference & kRecordNumberMask;
        if (parent == current)
            return chain;
        if (placed && placed(step.parentReference)) {
            chain.known = true;
            chain.knownAt = step.parentReference;
            return chain;
        }
        // A parent record reused since (another file, or a folder of another
        // sequence) is not this file's folder: the file is an orphan and
        // hangs under the root of the found tree. The root is never reused.
        if (parent != NTFS_ROOT_RECORD && !m_steps->parentIsCurrent(step.parentReference))
            return chain;
        if (!visited.insert(parent).second)
            break;
        chain.folders.push_back({step.parentReference, step.parentName});
        if (parent == NTFS_ROOT_RECORD) {
            chain.atRoot = true;
            return chain;
        }
        current = parent;
    }
    // A chain that comes back on itself (or runs deeper than any real path)
    // names no real folder: the file hangs under the root.
    chain.folders.clear();
    chain.cycle = true;
    return chain;
}

std::string NtfsPaths::pathOf(const NTFS_DEL_FILEINFO_t& r)
{
    std::string path = nameOf(r.name, r.name_length);
    const NtfsChain chain = chainOf(r.mft_reference);
    // A path is relative to the volume's root: the root folder itself is not named.
    const size_t named = chain.folders.size() - (chain.atRoot ? 1 : 0);
    for (size_t i = 0; i < named; ++i)
        path = chain.folders[i].name + "/" + path;
    return path;
}

// A record whose data states a size past its allocation is read only as far
// as that goes, whatever size its find carries (a browsed entry's, a saved
// scan's), and is told. The question opens the record for the read, so a
// copy costs no extra record read.
RecordReader ntfsRecordReader(Partiton_Struct* part, void* record)
{
    const auto* r = static_cast<const NTFS_DEL_FILEINFO_t*>(record);
    const uint64_t number = r->mft_reference & kRecordNumberMask;
    // The library's sequential read starts over here.
    Ntfs_RWfile_Set(1);
    uint64_t size = r->size;
    std::string claim;
    uint64_t claimed = 0, held = 0;
    if (Ntfs_Data_Claim(number, &claimed, &held)) {
        size = std::min(size, held);
        claim = claimText(claimed, held);
    }
    return {size, static_cast<uint32_t>(std::max(0, get_blocksize(part))),
            [number](uint8_t* buf, uint32_t length, uint64_t) { return Ntfs_Get_Data(number, buf, length) == 0; },
            [r, claim] {
                Live_Taken_Struct taken{};
                const std::string other = Ntfs_Record_Taken(r, &taken) ? takenText(taken) : std::string();
                return claim.empty() || other.empty() ? claim + other : claim + "; " + other;
            }};
}

void eachNtfsFind(Partiton_Struct* part, NTFS_DEL_FILEINFO_t* list, const std::function<void(const Find&)>& each)
{
    SweepHooks hooks;
    hooks.each = each;
    NtfsPaths paths;
    for (NTFS_DEL_FILEINFO_t* r = list; r; r = r->next) {
        RecordReader reader = ntfsRecordReader(part, r);
        give(hooks, paths.pathOf(*r), std::move(reader));
    }
}

std::string ntfsUnreadText(Partiton_Struct* part)
{
    uint64_t last = 0, unread = 0;
    if (!part || part->type != FS_NTFS || !Ntfs_Mft_Unread(part, &last, &unread))
        return {};
    return "the MFT could not be followed past record " + std::to_string(last) + ": " + std::to_string(unread) +
           " records were not read";
}

bool sweepNtfs(Partiton_Struct* part, const SweepHooks& hooks, std::string& why)
{
    if (!Initi_Ntfs_InFo(part)) {
        why = "cannot open the NTFS volume";
        return false;
    }
    NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
    hooks.sweepDone();
    eachNtfsFind(part, list, hooks.each);
    if (const std::string unread = ntfsUnreadText(part); !unread.empty())
        hooks.leftOut(unread);
    NTFS_Free_File_Info(list);
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
    return true;
}

}  // namespace kx::found
