// Implementation notes: the C surface of the ext2 scanner. Each export checks
// its arguments and runs the C++ code inside try/catch; nothing C++ crosses.
#include <cstddef>
#include <cstring>

#include "module_state.h"

// Serves C callers one open volume at a time, held in the module's single state. ext2_init has to
// succeed before ext2_searchfile or ext2_shwo can return nodes and records; the accessors then
// read these in place. The module owns everything it hands out, so such pointers end with
// ext2_exit or the next ext2_init. The asserts pin the layout callers rely on when they read the
// structs directly.
static_assert(sizeof(void*) == 8, "records are laid out for 64-bit builds");
static_assert(offsetof(EXT2_FILE_INFO, size) == 0);
static_assert(offsetof(EXT2_FILE_INFO, position) == 8);
static_assert(offsetof(EXT2_FILE_INFO, block_list) == 16);
static_assert(offsetof(EXT2_FILE_INFO, inode) == 24);
static_assert(offsetof(EXT2_FILE_INFO, name) == 32);
static_assert(offsetof(EXT2_FILE_INFO, is_dir) == 542);
static_assert(offsetof(EXT2_FILE_INFO, inode_number) == 544);
static_assert(sizeof(EXT2_FILE_INFO) == 552);
static_assert(offsetof(tagStDirLinkNode, prev) == 0);
static_assert(offsetof(tagStDirLinkNode, entries) == 8);
static_assert(offsetof(tagStDirLinkNode, reserved) == 16);
static_assert(offsetof(tagStDirLinkNode, count) == 20);
static_assert(offsetof(tagStDirLinkNode, name) == 24);
static_assert(offsetof(tagStDirLinkNode, next) == 280);
static_assert(sizeof(tagStDirLinkNode) == 288);

namespace {

using kx::halvric::state;
constexpr uint32_t kDescriptorBytes = 32;

}  // namespace

extern "C" {

// Earlier results are released before the open, so old node and record pointers dangle even when
// this returns 0.
KX_EXPORT int ext2_init(Partiton_Struct* partition)
{
    try {
        kx::halvric::releaseAll();
        return state().volume.open(partition) == kx::Status::Ok ? 1 : 0;
    } catch (...) {
        kx::halvric::releaseAll();
        return 0;
    }
}

KX_EXPORT const char* ext2_init_refusal(void)
{
    return state().volume.refusal().c_str();
}

KX_EXPORT tagStDirLinkNode* ext2_searchfile(void)
{
    try {
        return kx::halvric::sweep();
    } catch (...) {
        // sweep() finishes the export data on its normal returns only; a throw skips that, so it
        // is done here.
        ExportsData_Finish();
        return nullptr;
    }
}

// Takes a folder record and returns its new node, not the list head. Listing inode 2, the root,
// starts a new browse list; other folders are linked after the current node.
KX_EXPORT tagStDirLinkNode* ext2_shwo(EXT2_FILE_INFO* record)
{
    try {
        return kx::halvric::listFolder(record);
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT tagStDirLinkNode* ext2_get_next(void* node)
{
    return node ? static_cast<tagStDirLinkNode*>(node)->next : nullptr;
}

// The selector must match the pointer's real type: name lies at offset 24 in a node but 32 in a
// record.
KX_EXPORT const char* ext2_get_filename(void* pointer, int selector)
{
    if (!pointer)
        return nullptr;
    if (selector == EXT2_NAME_NODE)
        return static_cast<tagStDirLinkNode*>(pointer)->name;
    if (selector == EXT2_NAME_RECORD)
        return static_cast<EXT2_FILE_INFO*>(pointer)->name;
    return nullptr;
}

// A list left out at creation is built on the first call and kept in the record, which frees it. A
// file of 10000 blocks with 100 mapped exceeds max(4096, 200), so its list waits until here.
KX_EXPORT uint32_t* ext2_get_fileblocklist(void* record)
{
    if (!record)
        return nullptr;
    try {
        return kx::halvric::blockListOf(static_cast<EXT2_FILE_INFO*>(record));
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT uint64_t ext2_get_blocksize(void)
{
    return state().volume.isOpen() ? state().volume.blockSize() : 0;
}

// block is a volume block number, not an index into the file. The buffer must hold a whole block
// whatever count says, because count is only echoed through out.
KX_EXPORT int ext2_readfile(void* record, uint64_t count, uint64_t* out, uint64_t block, void* buffer)
{
    int ok = 0;
    try {
        ok = kx::halvric::readRecordBlock(static_cast<const EXT2_FILE_INFO*>(record), block, buffer);
    } catch (...) {
        ok = 0;
    }
    if (out)
        *out = ok ? count : 0;
    return ok;
}

// Reads from record->position and advances it by the bytes delivered. With size 5000, position
// 4096 and length 4096, it copies 904 bytes and returns 1.
KX_EXPORT int Ext2_Read_File_Big(EXT2_FILE_INFO* record, uint64_t length, uint64_t* out, void* buffer)
{
    try {
        return kx::halvric::readFileBig(record, length, out, static_cast<uint8_t*>(buffer));
    } catch (...) {
        return 0;
    }
}

KX_EXPORT int Ext2_Read_Partial_Block(uint64_t block, uint32_t offset, uint32_t length, void* buffer)
{
    try {
        return kx::halvric::readPartialBlock(block, offset, length, static_cast<uint8_t*>(buffer));
    } catch (...) {
        return 0;
    }
}

// Returns false for folders, fast links, empty files and records outside the current sweep list.
KX_EXPORT bool ext2_record_taken(const EXT2_FILE_INFO* record, Live_Taken_Struct* out)
{
    if (!record || !out)
        return false;
    *out = Live_Taken_Struct{};
    try {
        return kx::halvric::recordTaken(record, *out);
    } catch (...) {
        *out = Live_Taken_Struct{};
        return false;
    }
}

KX_EXPORT void ext2_exit(void)
{
    try {
        kx::halvric::releaseAll();
    } catch (...) {
    }
}

KX_EXPORT uint64_t ext2_get_refused_count(void)
{
    return state().refusedDeleted;
}

// A null slot follows the last entry, so the array can be walked without the count.
KX_EXPORT EXT2_FILE_INFO** ext2_get_filelist(void* node)
{
    return node ? static_cast<tagStDirLinkNode*>(node)->entries : nullptr;
}

KX_EXPORT EXT2_FILE_INFO* ext2_get_file(void* node, int index)
{
    auto* n = static_cast<tagStDirLinkNode*>(node);
    if (!n || index < 0 || static_cast<uint32_t>(index) >= n->count)
        return nullptr;
    return n->entries[index];
}

// -1 marks a null record, since 0 is a real size for empty files.
KX_EXPORT int64_t ext2_get_filesize(void* record)
{
    return record ? static_cast<int64_t>(static_cast<EXT2_FILE_INFO*>(record)->size) : -1;
}

KX_EXPORT int ext2_show(void*)
{
    return 0;
}

KX_EXPORT uint32_t Ext2_Get_Inode_Group_Number(uint32_t inode)
{
    const uint32_t per = state().volume.super().inodesPerGroup;
    // Inodes count from 1: with 8192 per group, inode 8192 is in group 0 and 8193 in group 1.
    return (per && inode) ? (inode - 1) / per : 0;
}

KX_EXPORT uint32_t Ext2_Get_Inode_Block_Number(uint32_t inode)
{
    const auto& sb = state().volume.super();
    if (!sb.inodesPerGroup || !sb.inodeSize || !inode)
        return 0;
    // Relative to the start of the group's inode table. With 8192 inodes per group, 1024-byte
    // blocks and 128-byte inodes, inode 8203 has index 10, and 10 / 8 gives block 1.
    return ((inode - 1) % sb.inodesPerGroup) / (sb.blockSize / sb.inodeSize);
}

KX_EXPORT uint32_t Ext2_Get_Inode_Offset_InBlock(uint32_t inode)
{
    const auto& sb = state().volume.super();
    if (!sb.inodesPerGroup || !sb.inodeSize || !inode)
        return 0;
    // A slot number, not a byte offset: index 10 with 8 inodes per block gives slot 2.
    return ((inode - 1) % sb.inodesPerGroup) % (sb.blockSize / sb.inodeSize);
}

KX_EXPORT uint32_t Ext2_Get_Group_Desc_Offset_InBlock(uint32_t index)
{
    const uint32_t bs = state().volume.super().blockSize;
    if (!bs)
        return 0;
    // A byte offset, multiplied in 64 bits because index * 32 can pass 32 bits. With 1024-byte
    // blocks, index 33 gives 1056 % 1024 = 32.
    return static_cast<uint32_t>((uint64_t{index} * kDescriptorBytes) % bs);
}

KX_EXPORT int Ext2_Read_Group_Descriptor(uint32_t index, void* out)
{
    try {
        const auto desc = state().volume.group(index);
        if (!out || !desc)
            return 0;
        // Only the inode bitmap, inode table and flags are filled in; the other bytes stay zero.
        // out needs room for 32 bytes.
        uint8_t bytes[kDescriptorBytes] = {};
        kx::MutableByteView v(bytes, sizeof bytes);
        v.putLe32(kx::ext::gd::kInodeBitmap.offset, static_cast<uint32_t>(desc->inodeBitmap));
        v.putLe32(kx::ext::gd::kInodeTable.offset, static_cast<uint32_t>(desc->inodeTable));
        v.putLe16(kx::ext::gd::kFlags.offset, desc->flags);
        std::memcpy(out, bytes, sizeof bytes);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
