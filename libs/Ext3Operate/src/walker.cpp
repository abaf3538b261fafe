// Implementation notes: the tree walk. Each folder is read whole (at most
// kMaxFolderBytes) and scanned block by block at the entries' own sizes
// (8 + name rounded up to 4), not their stored lengths, so entries hidden in
// the slack after a live entry are met. Where no plausible entry starts, the
// scan moves on 4 bytes; it never leaves the folder's bytes. Live folders
// (link count above 1) are descended into once each (a visited set over inode
// numbers and a depth limit guard against cycles); entries whose inode carries
// a deletion time are listed.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "kx/progress_meter.h"
#include "walker.h"

namespace kx::sennova {
namespace {

namespace ext = kx::ext;

constexpr uint32_t kRootInode = 2;
constexpr uint64_t kMaxFolderBytes = 512 * 1024;  // the folder buffer of the walk
constexpr uint32_t kEntryGrowth = 512;
constexpr uint32_t kInitialEntries = 1024;
constexpr int kMaxDepth = 128;
constexpr std::string_view kLostFound = "lost+found";

struct Walk {
    std::unordered_set<uint32_t> visited;
};

void copyName(char* dst, size_t capacity, std::string_view name)
{
    const size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(dst, name.data(), n);
    dst[n] = '\0';
}

uint64_t capacityOf(uint32_t count)
{
    return count < kInitialEntries ? kInitialEntries
                                   : kInitialEntries + ((count - kInitialEntries) / kEntryGrowth + 1) * kEntryGrowth;
}

void appendEntry(EXT3_DIR_NODE* node, EXT3_FILE_INFO* rec)
{
    const uint64_t capacity = capacityOf(node->count);
    // One null slot always follows the last entry.
    if (node->count + 1 == capacity) {
        node->entries = reinterpret_cast<EXT3_FILE_INFO**>(
            RE_MALLOC(node->entries, capacity * sizeof(EXT3_FILE_INFO*), kEntryGrowth * sizeof(EXT3_FILE_INFO*)));
    }
    node->entries[node->count++] = rec;
}

EXT3_DIR_NODE* newNode(std::string_view name, bool root)
{
    State& s = state();
    auto* node = reinterpret_cast<EXT3_DIR_NODE*>(MALLOC(sizeof(EXT3_DIR_NODE)));
    node->entries = reinterpret_cast<EXT3_FILE_INFO**>(MALLOC(kInitialEntries * sizeof(EXT3_FILE_INFO*)));
    node->is_root = root ? 1 : 0;
    copyName(node->name, sizeof node->name, name);
    s.nodes.push_back(node);
    if (root) {
        s.head = node;
    } else {
        node->parent = s.filling;
        if (s.current)
            s.current->next = node;
    }
    s.current = s.filling = node;
    return node;
}

void addRecord(const ext::Inode& inode, std::string_view name, bool folder)
{
    auto* rec = reinterpret_cast<EXT3_FILE_INFO*>(MALLOC(sizeof(EXT3_FILE_INFO)));
    rec->size = inode.size;
    std::memcpy(rec->inode, inode.raw.data(), sizeof rec->inode);
    copyName(rec->name, sizeof rec->name, name);
    rec->is_dir = folder ? 1 : 0;
    appendEntry(state().filling, rec);
}

struct Entry {
    uint32_t inode = 0;
    uint16_t recLen = 0;
    uint8_t nameLen = 0;
    uint8_t type = 0;
    std::string_view name;
    size_t ownSize = 0;
};

// A plausible entry at pos: known type, inode in range, name inside the block,
// stored length at least its own size and inside the block.
bool entryAt(kx::ByteView block, size_t pos, Entry& e)
{
    if (!block.has(pos, ext::de::kHeaderSize))
        return false;
    const kx::ByteView head = block.tail(pos);
    e.inode = *head.le(ext::de::kInode);
    e.recLen = *head.le(ext::de::kRecLen);
    e.nameLen = *head.le(ext::de::kNameLen);
    e.type = *head.le(ext::de::kFileType);
    e.ownSize = (ext::de::kHeaderSize + e.nameLen + ext::de::kAlign - 1) / ext::de::kAlign * ext::de::kAlign;
    if (e.type != ext::de::kTypeRegular && e.type != ext::de::kTypeDirectory && e.type != ext::de::kTypeSymlink)
        return false;
    if (e.nameLen == 0 || e.inode == 0 || e.inode > state().volume.super().inodeCount)
        return false;
    if (!block.has(pos, e.ownSize) || e.recLen < e.ownSize || e.recLen % ext::de::kAlign || !block.has(pos, e.recLen))
        return false;
    e.name = std::string_view(reinterpret_cast<const char*>(block.data() + pos + ext::de::kName), e.nameLen);
    return e.name.find('\0') == std::string_view::npos;
}

void processFolder(const std::vector<uint8_t>& data, bool root, Walk& walk, int depth);

void processEntry(const Entry& e, Walk& walk, int depth)
{
    const auto inode = state().volume.Ext2_Read_Inode(e.inode);
    if (!inode)
        return;
    if (e.type == ext::de::kTypeDirectory) {
        const bool live = inode->isDirectory() && inode->deletionTime == 0 && inode->links > 1;
        if (!live || e.name == "." || e.name == ".." || depth >= kMaxDepth || !walk.visited.insert(e.inode).second)
            return;
        addRecord(*inode, e.name, true);
        const auto data = state().volume.Ext2_Read_Directory(*inode, kMaxFolderBytes);
        if (!data)
            return;
        EXT3_DIR_NODE* parent = state().filling;
        newNode(e.name, false);
        processFolder(*data, false, walk, depth + 1);
        state().filling = parent;
        return;
    }
    if (inode->deletionTime != 0)
        addRecord(*inode, e.name, false);
}

// First position past "." and ".." (and, in the root, a leading lost+found).
size_t firstPosition(kx::ByteView block, bool root)
{
    size_t pos = 0;
    Entry e;
    for (std::string_view skip : {std::string_view("."), std::string_view("..")})
        if (entryAt(block, pos, e) && e.name == skip)
            pos += e.ownSize;
    if (root && entryAt(block, pos, e) && e.name == kLostFound)
        pos += e.ownSize;
    return pos;
}

void processFolder(const std::vector<uint8_t>& data, bool root, Walk& walk, int depth)
{
    const uint32_t bs = state().volume.blockSize();
    for (size_t off = 0; off + bs <= data.size(); off += bs) {
        const kx::ByteView block(data.data() + off, bs);
        size_t pos = off == 0 ? firstPosition(block, root) : 0;
        Entry e;
        while (pos + ext::de::kHeaderSize <= bs) {
            if (!entryAt(block, pos, e)) {
                pos += ext::de::kAlign;
                continue;
            }
            processEntry(e, walk, depth);
            pos += e.ownSize;
        }
        if (kx::ProgressMeter::stopRequested())
            return;
    }
}

void freeNodes()
{
    State& s = state();
    for (EXT3_DIR_NODE* node : s.nodes) {
        for (uint32_t i = 0; i < node->count; ++i)
            std::free(node->entries[i]);
        std::free(node->entries);
        std::free(node);
    }
    s.nodes.clear();
    s.head = s.current = s.filling = nullptr;
}

// The journal's superblock: the first block of the journal inode, read with the
// volume's own inode size, kept as host-order words.
bool readJournal()
{
    State& s = state();
    const auto& sb = s.volume.super();
    if (sb.journalInode == 0)
        return false;
    auto inode = s.volume.Ext2_Read_Inode(sb.journalInode);
    if (!inode || !inode->isRegular() || inode->size < sb.blockSize)
        return false;
    inode->size = sb.blockSize;  // only the first block is wanted
    const auto list = s.volume.blockList(*inode);
    if (!list || list->empty() || (*list)[0] == 0)
        return false;
    std::vector<uint8_t> block(sb.blockSize, 0);
    if (s.volume.readBlock((*list)[0], block.data()) != kx::Status::Ok)
        return false;
    const kx::ByteView v(block.data(), block.size());
    for (size_t i = 0; i < s.journal.size(); ++i)
        s.journal[i] = *v.be32(i * sizeof(uint32_t));
    s.journalBlock = (*list)[0];
    return true;
}

}  // namespace

State& state()
{
    static State s;
    return s;
}

void releaseAll()
{
    State& s = state();
    freeNodes();
    s.volume.close();
    s.journal.fill(0);
    s.journalBlock = 0;
}

int open(Partiton_Struct* part)
{
    releaseAll();
    if (!part || state().volume.open(part) != kx::Status::Ok)
        return 0;
    if (!readJournal()) {
        releaseAll();
        return 0;
    }
    return 1;
}

EXT3_DIR_NODE* walk()
{
    State& s = state();
    ExportsData_Reset();
    freeNodes();
    EXT3_DIR_NODE* result = nullptr;
    if (s.volume.isOpen()) {
        const auto root = s.volume.Ext2_Read_Inode(kRootInode);
        const auto data = root ? s.volume.Ext2_Read_Directory(*root, kMaxFolderBytes)
                               : kx::Expected<std::vector<uint8_t>>(root.status());
        if (data) {
            Walk w;
            w.visited.insert(kRootInode);
            newNode("", true);
            processFolder(*data, true, w, 0);
            result = s.head;
        }
    }
    ExportsData_Finish();
    return result;
}

int readBlock(const EXT3_FILE_INFO* record, uint32_t block, void* buffer)
{
    const kx::ext::Volume& vol = state().volume;
    if (!record || !buffer || !vol.isOpen() || !vol.isDataBlock(block))
        return 0;
    std::memset(buffer, 0, vol.blockSize());
    vol.readBlock(block, static_cast<uint8_t*>(buffer));
    return 1;
}

}  // namespace kx::sennova
