// HFS+ and HFSX finds (classic HFS goes to the same scanner, as in the
// lost-file window): a journal sweep, then each found file, its path built
// from the folder records the sweep found.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>

#include "Torbellin/Torbellin.h"
#include "sweepers.h"
#include "kx/text.h"

namespace kx::found {
namespace {

constexpr uint32_t kRootFolderId = 2;
constexpr int kMaxFolderDepth = 256;

std::string nameOf(const hfsp_file_list_Journal* r)
{
    return kx::utf16ToUtf8(r->name, r->name_length);
}

// "folder/sub" for a parent ID; folders the sweep did not see end the path.
std::string folderPath(uint32_t id, const std::unordered_map<uint32_t, const hfsp_file_list_Journal*>& folders)
{
    std::string path;
    std::set<uint32_t> seen;
    for (int depth = 0; depth < kMaxFolderDepth && id != kRootFolderId && seen.insert(id).second; ++depth) {
        const auto it = folders.find(id);
        if (it == folders.end())
            break;
        path = nameOf(it->second) + (path.empty() ? "" : "/" + path);
        id = it->second->parent_id;
    }
    return path;
}

std::string recordPath(const hfsp_file_list_Journal* r,
                       const std::unordered_map<uint32_t, const hfsp_file_list_Journal*>& folders)
{
    const std::string dir = folderPath(r->parent_id, folders);
    return dir.empty() ? nameOf(r) : dir + "/" + nameOf(r);
}

// The path of a record of a result list, from the folders of the list it is in.
std::string pathInList(const hfsp_file_list_Journal* r)
{
    const hfsp_file_list_Journal* head = r;
    while (head->prev)
        head = head->prev;
    std::unordered_map<uint32_t, const hfsp_file_list_Journal*> folders;
    for (const auto* f = head; f; f = f->next)
        if (f->type == HFSP_RECORD_FOLDER)
            folders[f->id] = f;
    return recordPath(r, folders);
}

uint32_t copyBlockSize(Partiton_Struct* part)
{
    int blockSize = get_blocksize(part);
    if (blockSize <= 0)
        blockSize = hfsp_get_blocksize();
    return static_cast<uint32_t>(blockSize > 0 ? blockSize : 0);
}

// A logical size past what the extents map is damage (a changed byte in a
// journal copy can make it petabytes): the copy stops where the extents end
// and the file is told. Then whether live files hold its blocks now.
std::string hfsDamage(const hfsp_file_list_Journal* r, uint64_t mapped)
{
    std::string text;
    Live_Taken_Struct taken{};
    if (hfsp_record_taken(r, &taken)) {
        // Blocks the journal leaves to both of two deleted files: the other one is named.
        const hfsp_file_list_Journal* tie = taken.claimed ? hfsp_record_tie(r) : nullptr;
        const uint64_t claimed = tie ? taken.claimed : 0;
        if (tie)
            taken.claimed = 0;
        text = takenText(taken);
        if (tie) {
            const std::string also = std::to_string(claimed) + " of " + std::to_string(taken.units) +
                                     " blocks are also claimed by " + pathInList(tie);
            text = text.empty() ? "may hold another file's data: " + also : text + "; " + also;
        }
    }
    if (r->size > mapped) {
        const std::string past = "its extents map only " + std::to_string(mapped) + " of its " +
                                 std::to_string(r->size) + " bytes; no more was written";
        text = text.empty() ? past : text + "; " + past;
    }
    return text;
}

}  // namespace

RecordReader hfsRecordReader(Partiton_Struct* part, void* record)
{
    auto* r = static_cast<hfsp_file_list_Journal*>(record);
    // The library's read starts over only when another record was read last:
    // a one-byte read of an empty stand-in makes the next read start at 0,
    // also when this record was read just before.
    static hfsp_file_list_Journal standIn{};
    char byte = 0;
    hfsxx_readwirtelogfile(&standIn, &byte, 1);
    const uint64_t mapped = hfsp_record_mapped_size(r);
    return {std::min(r->size, mapped), copyBlockSize(part),
            [r](uint8_t* buf, uint32_t length, uint64_t) {
                return hfsxx_readwirtelogfile(r, buf, static_cast<int>(length)) >= 0;
            },
            [r, mapped] { return hfsDamage(r, mapped); }};
}

void eachHfsFind(Partiton_Struct* part, hfsp_file_list_Journal* head, const std::function<void(const Find&)>& each)
{
    SweepHooks hooks;
    hooks.each = each;
    std::unordered_map<uint32_t, const hfsp_file_list_Journal*> folders;
    for (const auto* r = head; r; r = r->next)
        if (r->type == HFSP_RECORD_FOLDER)
            folders[r->id] = r;
    for (auto* r = head; r; r = r->next) {
        if (r->type != HFSP_RECORD_FILE)
            continue;
        give(hooks, recordPath(r, folders), hfsRecordReader(part, r));
    }
}

bool sweepHfs(Partiton_Struct* part, const SweepHooks& hooks, std::string& why)
{
    if (!hfsp_init(part)) {
        why = "cannot open the HFS+ volume";
        return false;
    }
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hooks.sweepDone();
    eachHfsFind(part, head, hooks.each);
    hfsp_exit();
    return true;
}

}  // namespace kx::found
