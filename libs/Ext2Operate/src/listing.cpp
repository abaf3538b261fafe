// Implementation notes: listing one live folder. The folder is read whole
// (bounded by kMaxFolderBytes) and its entries are walked block by block:
// entries never cross a block, so an entry reaching past its block ends that
// block only. Empty slots (inode 0), "." and "..", devices, FIFOs and sockets
// are passed over; names are bounded by the entry and by the record's field.
// Types come from the inode's mode, which rev 0 volumes (no entry type) share.
#include <algorithm>
#include <string>

#include "module_state.h"

namespace kx::halvric {
namespace {

namespace ext = kx::ext;

constexpr uint32_t kRootInode = 2;
constexpr uint64_t kMaxFolderBytes = 64ull * 1024 * 1024;  // far beyond any real folder
constexpr size_t kNodeNameBytes = 128;                      // a node takes the first 128 bytes of the name

void addEntry(tagStDirLinkNode* node, uint32_t number, const std::string& name)
{
    const auto inode = state().volume.Ext2_Read_Inode(number);
    if (!inode)
        return;
    if (inode->isDirectory()) {
        appendEntry(node, newFolderRecord(number, name));
        return;
    }
    if (!inode->isRegular() && !inode->isSymlink())
        return;  // devices, FIFOs and sockets hold no data to copy
    auto rec = newFileRecord(*inode, number, name);
    if (!rec) {
        ++state().skippedCorrupt;
        return;
    }
    appendEntry(node, *rec);
}

void walkBlock(kx::ByteView block, tagStDirLinkNode* node)
{
    size_t pos = 0;
    while (block.has(pos, ext::de::kHeaderSize)) {
        const kx::ByteView entry = block.tail(pos);
        const uint32_t number = *entry.le(ext::de::kInode);
        const uint16_t recLen = *entry.le(ext::de::kRecLen);
        const uint8_t nameLen = *entry.le(ext::de::kNameLen);
        // Chain: 8 + name length <= entry length <= bytes left in the block.
        if (recLen < ext::de::kHeaderSize || recLen > block.size() - pos ||
            nameLen > recLen - ext::de::kHeaderSize)
            return;
        const std::string name(reinterpret_cast<const char*>(block.data() + pos + ext::de::kName), nameLen);
        if (number != 0 && nameLen != 0 && name != "." && name != "..")
            addEntry(node, number, name);
        pos += recLen;
    }
}

}  // namespace

tagStDirLinkNode* listFolder(const EXT2_FILE_INFO* record)
{
    State& s = state();
    if (!record || record->is_dir != 1 || !s.volume.isOpen())
        return nullptr;
    const auto inode = s.volume.Ext2_Read_Inode(record->inode_number);
    if (!inode || !inode->isDirectory())
        return nullptr;
    const auto bytes = s.volume.Ext2_Read_Directory(*inode, kMaxFolderBytes);
    if (!bytes)
        return nullptr;
    const std::string name(record->name, strnlen(record->name, std::min(sizeof record->name, kNodeNameBytes)));
    tagStDirLinkNode* node = newNode(name);
    if (record->inode_number == kRootInode || !s.browseCurrent) {
        s.browseHead = node;
    } else {
        node->prev = s.browseCurrent;
        s.browseCurrent->next = node;
    }
    s.browseCurrent = node;
    const uint32_t bs = s.volume.blockSize();
    for (size_t off = 0; off + bs <= bytes->size(); off += bs)
        walkBlock(kx::ByteView(bytes->data() + off, bs), node);
    return node;
}

}  // namespace kx::halvric
