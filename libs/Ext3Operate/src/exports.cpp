// Implementation notes: the C surface of the ext3 tree walker: thin wrappers,
// argument checks, try/catch around the C++ code.
#include <cstddef>

#include "walker.h"

// Fixes the binary layout of the records and nodes that callers see, then forwards the calls to
// the walker in kx::sennova, whose single State they all share. A caller runs ext3_init, then
// ext3_searchfile, and follows the nodes with ext3_get_next. A new search, a new init or ext3_exit
// frees the earlier nodes and records, so pointers to them must not be kept. The offsets assume
// 8-byte pointers, and a 32-bit build stops here.
static_assert(offsetof(EXT3_FILE_INFO, size) == 0);
static_assert(offsetof(EXT3_FILE_INFO, position) == 8);
static_assert(offsetof(EXT3_FILE_INFO, block_list) == 16);
static_assert(offsetof(EXT3_FILE_INFO, inode) == 24);
static_assert(offsetof(EXT3_FILE_INFO, name) == 152);
static_assert(offsetof(EXT3_FILE_INFO, is_dir) == 1172);
// The last field ends at 1173, and alignment to 8 rounds the size up to 1176.
static_assert(sizeof(EXT3_FILE_INFO) == 1176);
static_assert(offsetof(EXT3_DIR_NODE, count) == 8);
static_assert(offsetof(EXT3_DIR_NODE, parent) == 16);
static_assert(offsetof(EXT3_DIR_NODE, entries) == 24);
static_assert(offsetof(EXT3_DIR_NODE, is_root) == 32);
static_assert(offsetof(EXT3_DIR_NODE, dir_number) == 36);
static_assert(offsetof(EXT3_DIR_NODE, tree_node) == 40);
static_assert(offsetof(EXT3_DIR_NODE, name) == 48);
// The name ends at 48 + 1020 = 1068; four bytes of padding align the pointer.
static_assert(offsetof(EXT3_DIR_NODE, next) == 1072);

namespace {
EXT3_DIR_NODE* asNode(void* p) { return static_cast<EXT3_DIR_NODE*>(p); }
EXT3_FILE_INFO* asRecord(void* p) { return static_cast<EXT3_FILE_INFO*>(p); }
}  // namespace

extern "C" {

KX_EXPORT int ext3_init(Partiton_Struct* partition)
{
    try {
        return kx::sennova::open(partition);
    } catch (...) {
        // Drops a half-opened volume, so a later search returns null.
        kx::sennova::releaseAll();
        return 0;
    }
}

KX_EXPORT EXT3_DIR_NODE* ext3_searchfile(void)
{
    try {
        return kx::sennova::walk();
    } catch (...) {
        // The exception skipped the walk's own closing call, so progress is finished here.
        ExportsData_Finish();
        return nullptr;
    }
}

KX_EXPORT int ext3_readfile(void* record, uint64_t count, uint64_t* out, uint32_t block, void* buffer)
{
    int ok = 0;
    try {
        ok = kx::sennova::readBlock(asRecord(record), block, buffer);
    } catch (...) {
        ok = 0;
    }
    // Echoes the caller's count, not the bytes written: a count of 77 reports 77 although a whole
    // block was filled.
    if (out)
        *out = ok ? count : 0;
    return ok;
}

KX_EXPORT void ext3_exit(void)
{
    try {
        kx::sennova::releaseAll();
    } catch (...) {
    }
}

KX_EXPORT EXT3_DIR_NODE* ext3_get_next(void* node) { return node ? asNode(node)->next : nullptr; }

KX_EXPORT EXT3_FILE_INFO* ext3_get_file(void* node, int index)
{
    // The sign is tested first, because the cast would turn -1 into a huge index.
    if (!node || index < 0 || static_cast<uint32_t>(index) >= asNode(node)->count)
        return nullptr;
    return asNode(node)->entries[index];
}

KX_EXPORT EXT3_FILE_INFO** ext3_get_filelist(void* node) { return node ? asNode(node)->entries : nullptr; }
KX_EXPORT const char* ext3_get_filename(void* record) { return record ? asRecord(record)->name : nullptr; }
KX_EXPORT int64_t ext3_get_filesize(void* record)
{
    return record ? static_cast<int64_t>(asRecord(record)->size) : -1;
}
KX_EXPORT int ext3_file_isdir(void* record) { return record ? asRecord(record)->is_dir : 0; }

KX_EXPORT int ext3_user_set_dirnum(void* node, uint32_t number)
{
    if (!node)
        return 0;
    asNode(node)->dir_number = number;
    return 1;
}
// Widening to 64 bits keeps -1 apart from the folder number 4294967295.
KX_EXPORT int64_t ext3_user_get_dirnum(void* node) { return node ? int64_t{asNode(node)->dir_number} : -1; }

KX_EXPORT int ext3_user_set_treenode(void* node, void* treeNode)
{
    if (!node)
        return 0;
    asNode(node)->tree_node = treeNode;
    return 1;
}
KX_EXPORT void* ext3_user_get_treenode(void* node) { return node ? asNode(node)->tree_node : nullptr; }

KX_EXPORT int ext3_user_set_parantnode(void* node, void* parent)
{
    if (!node)
        return 0;
    // The walker sets this slot but never follows it, and nodes are freed from a separate list, so
    // any pointer may be stored.
    asNode(node)->parent = static_cast<EXT3_DIR_NODE*>(parent);
    return 1;
}
KX_EXPORT void* ext3_user_get_parantnode(void* node) { return node ? asNode(node)->parent : nullptr; }

}  // extern "C"
