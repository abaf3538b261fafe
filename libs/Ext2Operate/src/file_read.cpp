// Implementation notes: the sequential read of a found file (from its read
// position, through its block list) and the partial read of one block, which
// the windows' copy-out of ext2 finds read through. A fast symbolic link keeps
// its target in the inode's block-pointer area. Reads go through the record's
// block map: a hole reads as zeros; a damaged block (a pointer past the
// volume, a pointer block or extent node that cannot be read) and a block the
// device cannot deliver end the read there, so the copy tells the file as not
// written whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "module_state.h"

namespace kx::halvric {
namespace {

constexpr uint64_t kFastLinkMax = 60;
constexpr size_t kInodeBlockArea = 40;

}  // namespace

int readPartialBlock(uint64_t block, uint32_t offset, uint32_t length, uint8_t* buffer)
{
    const kx::ext::Volume& vol = state().volume;
    if (!buffer || !vol.isOpen() || !vol.isDataBlock(block) || uint64_t{offset} + length > vol.blockSize())
        return 0;
    std::vector<uint8_t> whole(vol.blockSize());
    if (vol.readBlock(block, whole.data()) != kx::Status::Ok)
        return 0;
    std::memcpy(buffer, whole.data() + offset, length);
    return 1;
}

int readFileBig(EXT2_FILE_INFO* record, uint64_t length, uint64_t* out, uint8_t* buffer)
{
    if (out)
        *out = 0;
    const kx::ext::Volume& vol = state().volume;
    if (!record || !buffer || !vol.isOpen() || record->is_dir)
        return 0;
    if (record->position >= record->size)
        return length == 0 ? 1 : 0;
    const uint64_t want = std::min(length, record->size - record->position);
    uint64_t done = 0;
    const kx::ext::BlockMap* map = blockMapOf(record);
    if (!map) {
        // Only a fast link has its bytes without a block map.
        if (!record->inode || record->size > kFastLinkMax)
            return 0;
        std::memcpy(buffer, record->inode + kInodeBlockArea + record->position, want);
        done = want;
    } else {
        const uint32_t bs = vol.blockSize();
        std::vector<uint8_t> block(bs);
        while (done < want) {
            const uint64_t pos = record->position + done;
            const uint32_t inBlock = static_cast<uint32_t>(pos % bs);
            const uint64_t n = std::min<uint64_t>(want - done, bs - inBlock);
            const kx::ext::BlockMap::Where where = map->at(pos / bs);
            if (where.damaged)
                break;
            if (where.physical == 0) {
                std::memset(buffer + done, 0, n);
            } else if (vol.readBlock(where.physical, block.data()) == kx::Status::Ok) {
                std::memcpy(buffer + done, block.data() + inBlock, n);
            } else {
                break;
            }
            done += n;
        }
    }
    record->position += done;
    if (out)
        *out = done;
    return done == want ? 1 : 0;
}

}  // namespace kx::halvric
