// FAT12/16/32: open, deleted-entry sweep, a read of every find, the root
// folder listing and its files, release; then the format search and a read
// of each of its finds. The first byte chooses the FAT width
// the recogniser would have given; the rest is the volume.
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
            }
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
        readList(fat_searchfile(1, &files, &folders), buf, budget);
        tagStLinkNode request{};
        request.start_cluster = 2;
        budget = kx::fuzz::kMaxFindsRead;
        readList(fat_show(&request), buf, budget);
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
                    if (!(*e)->is_dir)
                        readFind(*e, buf, fat_fmtRec_readfile);
    }
    fat_fmtRec_exit();
    return 0;
}
