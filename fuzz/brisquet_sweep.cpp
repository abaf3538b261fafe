// FAT12/16/32: open, deleted-entry sweep, a read of every find and the check
// of what other files hold of it, the root folder listing and its files,
// release; the sweep saved and reloaded over the same volume, each reloaded
// find checked again (its folder read once more); then the format search
// and a read and check of each of its finds. The first byte chooses the FAT
// width the recogniser would have given; the rest is the volume.
#include <unistd.h>

#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kBootSectorBytes = 512;
constexpr uint32_t kReadBlock = 4096;
constexpr int kWidths = 3;

using ReadFn = bool (*)(tagStFatInfo*, void*, uint32_t, uint64_t*);

void readFind(tagStFatInfo* e, std::vector<uint8_t>& buf, ReadFn read = fat_readfile)
{
    uint64_t position = 0;
    uint64_t left = std::min<uint64_t>(e->size, kx::fuzz::kMaxReadPerFind);
    while (left) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kReadBlock));
        if (!read(e, buf.data(), n, &position))
            break;
        left -= n;
    }
}

void readList(tagStLinkNode* first, std::vector<uint8_t>& buf, size_t& budget)
{
    for (tagStLinkNode* node = first; node && budget; node = node->next)
        for (tagStFatInfo** e = node->entries; e && *e && budget; ++e, --budget)
            if (!(*e)->is_dir) {
                readFind(*e, buf);
                // A listed file's chain never holds more than its size.
                Fat_Chain_Struct chain{};
                if (fat_record_chain(*e, &chain) && chain.bytes > (*e)->size)
                    __builtin_trap();
                Live_Taken_Struct taken{};
                fat_record_taken(*e, &taken);
                // What another live chain holds of it is never more than its own.
                Fat_Shares_Struct shares{};
                if (fat_record_shares(*e, &shares) && shares.shared > shares.clusters)
                    __builtin_trap();
            }
}

// A file the sweep is saved to, in a folder of this process's own.
const std::string& scanPath()
{
    static const std::string path = [] {
        char dir[] = "/tmp/kx-fuzz-scan-XXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp") + "/scan.res";
    }();
    return path;
}

// The sweep saved, then reloaded as a window reopens it: the volume opened
// after the reload, each find's check reads its folder again.
void reloadAndCheck(Partiton_Struct* part)
{
    const bool saved = save_scan_result_fat(SCAN_FAT, part, scanPath().c_str()) == 0;
    fat_exit();
    if (!saved)
        return;
    kx::fuzz::SavedScanBuffers buffers;
    int kind = 0;
    tagStLinkNode* list = nullptr;
    if (read_scan_result_fat(nullptr, scanPath().c_str(), &kind, &list, &buffers.info) == 0 && fat_init(part) == 1) {
        size_t budget = kx::fuzz::kMaxFindsRead;
        for (tagStLinkNode* node = list; node && budget; node = node->next)
            for (tagStFatInfo** e = node->entries; e && *e && budget; ++e, --budget) {
                Live_Taken_Struct taken{};
                fat_record_taken(*e, &taken);
                // What another live chain holds of it is never more than its own.
                Fat_Shares_Struct shares{};
                if (fat_record_shares(*e, &shares) && shares.shared > shares.clusters)
                    __builtin_trap();
            }
    }
    unlink(scanPath().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || kx::fuzz::tooLarge(size))
        return -1;
    const int32_t type = FS_FAT12 + data[0] % kWidths;
    kx::fuzz::resetProgress();
    kx::fuzz::ImagePartition image(data + 1, size - 1, type, 0, kBootSectorBytes);
    if (fat_init(image.part()) == 1) {
        std::vector<uint8_t> buf(kReadBlock);
        size_t budget = kx::fuzz::kMaxFindsRead;
        int files = 0, folders = 0;
        tagStLinkNode* list = fat_searchfile(1, &files, &folders);
        readList(list, buf, budget);
        tagStLinkNode request{};
        request.start_cluster = 2;
        budget = kx::fuzz::kMaxFindsRead;
        readList(fat_show(&request), buf, budget);
        if (list)
            reloadAndCheck(image.part());
    }
    fat_exit();
    // The format search over the same bytes, and a read of what it finds.
    if (fat_fmtRec_init(image.part()) == 1) {
        std::vector<uint8_t> buf(kReadBlock);
        size_t budget = kx::fuzz::kMaxFindsRead;
        tagStFmtDirList** roots = fat_fmtRec_search(0);
        for (tagStFmtDirList** r = roots; r && *r && budget; ++r)
            for (tagStFmtDirList* node = *r; node && budget; node = node->next)
                for (tagStFatInfo** e = node->entries; *e && budget; ++e, --budget)
                    if (!(*e)->is_dir) {
                        readFind(*e, buf, fat_fmtRec_readfile);
                        Live_Taken_Struct taken{};
                        fat_fmtRec_record_taken(*e, &taken);
                    }
    }
    fat_fmtRec_exit();
    return 0;
}
