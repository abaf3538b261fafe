// HFS+: open, journal sweep, a read of every find (with its mapped size and
// the check of blocks live files use), release; then a fresh open,
// the live catalog sweep, the root listing through Ulbrand and one level of
// its subfolders, a read of the files listed, release.
#include <algorithm>
#include <vector>

#include "Torbellin/Torbellin.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kHeaderOffset = 1024;
constexpr size_t kHeaderBytes = 512;
constexpr uint32_t kReadBlock = 4096;
constexpr uint32_t kRootFolder = 2;
constexpr int kJournalSweep = 1;

void readFind(hfsp_file_list_Journal* r, std::vector<uint8_t>& buf)
{
    // What the copy-out asks of every find: what its extents map, and whether live files hold its blocks.
    Live_Taken_Struct taken{};
    hfsp_record_taken(r, &taken);
    const uint64_t want = std::min({r->size, hfsp_record_mapped_size(r), kx::fuzz::kMaxReadPerFind});
    for (uint64_t off = 0; off < want; off += kReadBlock)
        if (hfsxx_readwirtelogfile(r, buf.data(), static_cast<int>(kReadBlock)) <= 0)
            break;
}

void readList(hfsp_file_list_Journal* head, std::vector<uint8_t>& buf, bool descend)
{
    size_t budget = kx::fuzz::kMaxFindsRead;
    for (auto* r = head; r && budget; r = r->next, --budget) {
        if (r->type == HFSP_RECORD_FILE)
            readFind(r, buf);
        else if (descend && r->type == HFSP_RECORD_FOLDER)
            readList(hfsp_show(r), buf, false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::ImagePartition image(data, size, FS_HFSPLUS, kHeaderOffset, kHeaderBytes);
    std::vector<uint8_t> buf(kReadBlock);
    kx::fuzz::resetProgress();
    if (hfsp_init(image.part()) == 1)
        readList(static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(kJournalSweep)), buf, false);
    hfsp_exit();
    kx::fuzz::resetProgress();
    if (hfsp_init(image.part()) == 1) {
        readList(hfsp_searchCatalogFile(), buf, false);
        hfsp_file_list_Journal root{};
        root.type = HFSP_RECORD_FOLDER;
        root.id = kRootFolder;
        readList(hfsp_show(&root), buf, true);
    }
    hfsp_exit();
    return 0;
}
