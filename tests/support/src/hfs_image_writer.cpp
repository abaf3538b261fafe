// Implementation notes: offsets follow Apple's HFS Plus volume format
// technote (TN1150). The writer keeps the catalog as a set of entries and
// serialises it into B-tree nodes whenever asked (build or a journal
// snapshot), so a snapshot shows the catalog exactly as it was then. Trees
// are built bottom-up: leaves packed in key order, then index levels until
// one node remains. The journal is written in little-endian host order with
// a 512-byte header and 4096-byte block-list headers, so node copies inside
// it sit at sector (not node) boundaries.
#include "kx/hfs_image_writer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <tuple>

#include "kx/byte_view.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint64_t kVolumeHeaderOffset = 1024;
constexpr uint32_t kVolumeHeaderSize = 512;
constexpr uint16_t kSigHfsPlus = 0x482B;
constexpr uint16_t kSigHfsx = 0x4858;
constexpr uint16_t kVersionHfsPlus = 4;
constexpr uint16_t kVersionHfsx = 5;
constexpr uint32_t kAttrUnmounted = 0x0100;
constexpr uint32_t kAttrJournaled = 0x2000;
constexpr uint32_t kMountedVersion = 0x31302E30;  // "10.0"
constexpr uint32_t kMountedJournaled = 0x4846534A;  // "HFSJ"
constexpr uint32_t kBaseDate = 0xD0000000;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kRootParentId = 1;
constexpr size_t kForkExtents = 8;

// Volume header fields.
constexpr size_t kVhSignature = 0, kVhVersion = 2, kVhAttributes = 4, kVhLastMounted = 8, kVhJournalInfo = 12,
                 kVhCreate = 16, kVhModify = 20, kVhFileCount = 32, kVhFolderCount = 36, kVhBlockSize = 40,
                 kVhTotalBlocks = 44, kVhFreeBlocks = 48, kVhNextAlloc = 52, kVhRsrcClump = 56, kVhDataClump = 60,
                 kVhNextCatalogId = 64, kVhWriteCount = 68, kVhEncodings = 72, kVhAllocFork = 112,
                 kVhExtentsFork = 192, kVhCatalogFork = 272;
// Fork data.
constexpr size_t kForkLogical = 0, kForkClump = 8, kForkTotalBlocks = 12, kForkExtentsAt = 16, kForkSize = 80;
// Node descriptor.
constexpr size_t kNdFLink = 0, kNdBLink = 4, kNdKind = 8, kNdHeight = 9, kNdRecords = 10, kNodeDescSize = 14;
constexpr uint8_t kKindLeaf = 0xFF, kKindIndex = 0, kKindHeader = 1;
// Header record.
constexpr size_t kHrDepth = 0, kHrRoot = 2, kHrLeafRecords = 6, kHrFirstLeaf = 10, kHrLastLeaf = 14,
                 kHrNodeSize = 18, kHrMaxKey = 20, kHrTotalNodes = 22, kHrFreeNodes = 26, kHrClump = 32,
                 kHrType = 36, kHrCompare = 37, kHrAttributes = 38, kHeaderRecSize = 106, kUserRecSize = 128;
constexpr uint32_t kBtBigKeys = 2, kBtVariableIndexKeys = 4;
constexpr uint8_t kCompareBinary = 0xBC, kCompareFolding = 0xCF;
constexpr uint16_t kCatalogMaxKey = 516, kExtentsMaxKey = 10;
// Catalog records.
constexpr uint16_t kRecFolder = 1, kRecFile = 2, kRecFolderThread = 3, kRecFileThread = 4;
constexpr size_t kFolderRecSize = 88, kFileRecSize = 248;
constexpr size_t kCrId = 8, kCrValence = 4, kCrFlags = 2, kCrCreate = 12, kCrContentMod = 16, kCrAttrMod = 20,
                 kCrAccess = 24, kCrMode = 42, kCrDataFork = 88, kCrRsrcFork = 168;
constexpr uint16_t kThreadExists = 0x0002;
constexpr uint16_t kModeDir = 040755, kModeFile = 0100644;
// Journal.
constexpr uint32_t kJournalMagic = 0x4A4E4C78, kJournalEndian = 0x12345678;
constexpr uint32_t kJournalHeaderSize = 512, kBlockListHeaderSize = 4096, kBlockInfoSize = 16;
constexpr uint32_t kJournalInFs = 1;
constexpr size_t kJibFlags = 0, kJibOffset = 36, kJibSize = 44;
constexpr uint32_t kSector = 512;

struct Record {
    uint32_t parent = 0;
    std::u16string name;
    std::vector<uint8_t> bytes;  // key and data
};

std::u16string utf8To16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            n = 2;
        }
        out.push_back(static_cast<char16_t>(cp));
        i += n;
    }
    return out;
}

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Catalog key order: parent ID, then name (case folded for HFS+, binary for HFSX).
bool catalogLess(const Record& a, const Record& b, bool binary)
{
    if (a.parent != b.parent)
        return a.parent < b.parent;
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = binary ? a.name[i] : fold(a.name[i]);
        const char16_t y = binary ? b.name[i] : fold(b.name[i]);
        if (x != y)
            return x < y;
    }
    return a.name.size() < b.name.size();
}

std::vector<uint8_t> catalogKey(uint32_t parent, const std::u16string& name)
{
    std::vector<uint8_t> k(8 + 2 * name.size());
    MutableByteView w(k.data(), k.size());
    w.putBe16(0, static_cast<uint16_t>(6 + 2 * name.size()));
    w.putBe32(2, parent);
    w.putBe16(6, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        w.putBe16(8 + 2 * i, name[i]);
    return k;
}

void putFork(MutableByteView w, size_t at, uint64_t logical, const std::vector<HfsExtent>& ext, uint32_t clump)
{
    uint32_t total = 0;
    for (const auto& e : ext)
        total += e.count;
    w.putBe64(at + kForkLogical, logical);
    w.putBe32(at + kForkClump, clump);
    w.putBe32(at + kForkTotalBlocks, total);
    for (size_t i = 0; i < ext.size() && i < kForkExtents; ++i) {
        w.putBe32(at + kForkExtentsAt + 8 * i, ext[i].start);
        w.putBe32(at + kForkExtentsAt + 8 * i + 4, ext[i].count);
    }
}

struct Tree {
    std::vector<std::vector<uint8_t>> nodes;  // node 0 is the header node
    uint32_t root = 0, depth = 0, firstLeaf = 0, lastLeaf = 0, leafRecords = 0;
};

// Packs records (sorted, each with its key) into leaves and index levels.
Tree buildTree(const std::vector<Record>& recs, uint32_t nodeSize, bool fixedIndexKeys, uint16_t maxKey)
{
    Tree t;
    t.nodes.emplace_back(nodeSize, 0);
    struct Level {
        std::vector<uint32_t> nodes;
        std::vector<std::vector<uint8_t>> firstKeys;
    };
    auto packLevel = [&](const std::vector<std::vector<uint8_t>>& items, const std::vector<std::vector<uint8_t>>& keys,
                         uint8_t kind, uint8_t height) {
        Level lv;
        size_t i = 0;
        while (i < items.size()) {
            std::vector<uint8_t> node(nodeSize, 0);
            MutableByteView w(node.data(), node.size());
            size_t used = kNodeDescSize;
            uint16_t n = 0;
            std::vector<uint16_t> offs;
            while (i < items.size() && used + items[i].size() + 2 * (n + 2) <= nodeSize) {
                offs.push_back(static_cast<uint16_t>(used));
                w.putBytes(used, items[i].data(), items[i].size());
                used += items[i].size();
                if (n == 0)
                    lv.firstKeys.push_back(keys[i]);
                ++n;
                ++i;
            }
            if (n == 0)
                throw std::runtime_error("record larger than a node");
            offs.push_back(static_cast<uint16_t>(used));
            for (size_t j = 0; j < offs.size(); ++j)
                w.putBe16(nodeSize - 2 * (j + 1), offs[j]);
            w.putU8(kNdKind, kind);
            w.putU8(kNdHeight, height);
            w.putBe16(kNdRecords, n);
            lv.nodes.push_back(static_cast<uint32_t>(t.nodes.size()));
            t.nodes.push_back(std::move(node));
        }
        for (size_t j = 0; j < lv.nodes.size(); ++j) {
            MutableByteView w(t.nodes[lv.nodes[j]].data(), nodeSize);
            w.putBe32(kNdFLink, j + 1 < lv.nodes.size() ? lv.nodes[j + 1] : 0);
            w.putBe32(kNdBLink, j > 0 ? lv.nodes[j - 1] : 0);
        }
        return lv;
    };
    if (recs.empty())
        return t;
    std::vector<std::vector<uint8_t>> items, keys;
    for (const auto& r : recs) {
        items.push_back(r.bytes);
        const size_t keyLen = 2 + ((r.bytes[0] << 8) | r.bytes[1]);
        keys.emplace_back(r.bytes.begin(), r.bytes.begin() + keyLen);
    }
    Level lv = packLevel(items, keys, kKindLeaf, 1);
    t.firstLeaf = lv.nodes.front();
    t.lastLeaf = lv.nodes.back();
    t.leafRecords = static_cast<uint32_t>(recs.size());
    t.depth = 1;
    while (lv.nodes.size() > 1) {
        std::vector<std::vector<uint8_t>> idx;
        for (size_t j = 0; j < lv.nodes.size(); ++j) {
            std::vector<uint8_t> key = lv.firstKeys[j];
            if (fixedIndexKeys) {
                key.resize(2 + maxKey, 0);
                MutableByteView(key.data(), key.size()).putBe16(0, maxKey);
            }
            key.resize(key.size() + 4);
            MutableByteView(key.data(), key.size()).putBe32(key.size() - 4, lv.nodes[j]);
            idx.push_back(std::move(key));
        }
        ++t.depth;
        lv = packLevel(idx, lv.firstKeys, kKindIndex, static_cast<uint8_t>(t.depth));
    }
    t.root = lv.nodes.front();
    return t;
}

void writeHeaderNode(Tree& t, uint32_t nodeSize, uint32_t capacity, uint16_t maxKey, uint8_t compare, uint32_t attrs)
{
    if (t.nodes.size() > capacity)
        throw std::runtime_error("B-tree larger than its file");
    auto& node = t.nodes[0];
    MutableByteView w(node.data(), node.size());
    w.putU8(kNdKind, kKindHeader);
    w.putBe16(kNdRecords, 3);
    const size_t h = kNodeDescSize;
    w.putBe16(h + kHrDepth, static_cast<uint16_t>(t.depth));
    w.putBe32(h + kHrRoot, t.root);
    w.putBe32(h + kHrLeafRecords, t.leafRecords);
    w.putBe32(h + kHrFirstLeaf, t.firstLeaf);
    w.putBe32(h + kHrLastLeaf, t.lastLeaf);
    w.putBe16(h + kHrNodeSize, static_cast<uint16_t>(nodeSize));
    w.putBe16(h + kHrMaxKey, maxKey);
    w.putBe32(h + kHrTotalNodes, capacity);
    w.putBe32(h + kHrFreeNodes, capacity - static_cast<uint32_t>(t.nodes.size()));
    w.putBe32(h + kHrClump, nodeSize);
    w.putU8(h + kHrType, 0);
    w.putU8(h + kHrCompare, compare);
    w.putBe32(h + kHrAttributes, attrs);
    const size_t map = h + kHeaderRecSize + kUserRecSize;
    for (size_t n = 0; n < t.nodes.size(); ++n)
        node[map + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    w.putBe16(nodeSize - 2, static_cast<uint16_t>(h));
    w.putBe16(nodeSize - 4, static_cast<uint16_t>(h + kHeaderRecSize));
    w.putBe16(nodeSize - 6, static_cast<uint16_t>(map));
    w.putBe16(nodeSize - 8, static_cast<uint16_t>(nodeSize - 8));
}

// Little-endian checksum of the journal's headers.
uint32_t journalChecksum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = (sum << 8) ^ (sum + p[i]);
    return ~sum;
}

}  // namespace

HfsImageWriter::HfsImageWriter(HfsWriterOptions options) : m_opt(std::move(options))
{
    const uint32_t bs = m_opt.blockSize;
    if (bs < kSector || (bs & (bs - 1)) || m_opt.nodeSize < kSector || m_opt.catalogFragments == 0 ||
        m_opt.catalogNodes % m_opt.catalogFragments)
        throw std::invalid_argument("bad HFS+ writer options");
    m_image.assign(m_opt.volumeBytes, 0);
    m_totalBlocks = static_cast<uint32_t>(m_opt.volumeBytes / bs);
    m_used.assign(m_totalBlocks, false);
    // Boot blocks and the volume header, then the alternate header at the end.
    const uint32_t head = static_cast<uint32_t>((kVolumeHeaderOffset + kVolumeHeaderSize + bs - 1) / bs);
    for (uint32_t b = 0; b < head; ++b)
        m_used[b] = true;
    for (uint64_t b = (m_opt.volumeBytes - kVolumeHeaderOffset) / bs; b < m_totalBlocks; ++b)
        m_used[b] = true;
    m_nextBlock = head;
    const uint32_t bitmapBytes = (m_totalBlocks + 7) / 8;
    m_allocation = allocate((bitmapBytes + bs - 1) / bs);
    m_extentsFile = allocate(static_cast<uint32_t>((uint64_t{m_opt.extentsNodes} * m_opt.nodeSize + bs - 1) / bs));
    const uint32_t perFragment = m_opt.catalogNodes / m_opt.catalogFragments;
    for (uint32_t i = 0; i < m_opt.catalogFragments; ++i) {
        m_catalog.push_back(allocate(static_cast<uint32_t>((uint64_t{perFragment} * m_opt.nodeSize + bs - 1) / bs)));
        ++m_nextBlock;  // leave a gap so the fragments are separate extents
    }
    if (m_opt.journaled) {
        m_journalInfoBlock = allocate(1).start;
        const HfsExtent j = allocate((m_opt.journalBytes + bs - 1) / bs);
        m_journalOffset = uint64_t{j.start} * bs;
        m_journalEnd = kJournalHeaderSize;
        MutableByteView w(m_image.data() + uint64_t{m_journalInfoBlock} * bs, bs);
        w.putBe32(kJibFlags, kJournalInFs);
        w.putBe64(kJibOffset, m_journalOffset);
        w.putBe64(kJibSize, m_opt.journalBytes);
    }
    HfsEntry root;
    root.id = kRootId;
    root.parent = kRootParentId;
    root.folder = true;
    root.name = m_opt.volumeName;
    root.createDate = root.modDate = kBaseDate;
    m_entries[kRootId] = root;
}

HfsExtent HfsImageWriter::allocate(uint32_t blocks)
{
    if (blocks == 0 || uint64_t{m_nextBlock} + blocks > m_totalBlocks - 2)
        throw std::runtime_error("HFS+ test image is full");
    HfsExtent e{m_nextBlock, blocks};
    markBlocks(e, true);
    m_nextBlock += blocks;
    return e;
}

std::vector<HfsExtent> HfsImageWriter::allocateFragments(uint32_t blocks, uint32_t fragments)
{
    std::vector<HfsExtent> out;
    if (blocks == 0)
        return out;
    fragments = std::max<uint32_t>(1, std::min(fragments, blocks));
    for (uint32_t i = 0; i < fragments; ++i) {
        const uint32_t n = blocks / fragments + (i < blocks % fragments ? 1 : 0);
        out.push_back(allocate(n));
        if (i + 1 < fragments)
            ++m_nextBlock;  // a free block between the fragments
    }
    return out;
}

void HfsImageWriter::markBlocks(const HfsExtent& e, bool used)
{
    for (uint32_t b = e.start; b < e.start + e.count && b < m_totalBlocks; ++b)
        m_used[b] = used;
}

void HfsImageWriter::writeFork(const std::vector<uint8_t>& bytes, const std::vector<HfsExtent>& extents)
{
    size_t done = 0;
    for (const auto& e : extents) {
        const size_t room = size_t{e.count} * m_opt.blockSize;
        const size_t n = std::min(room, bytes.size() - done);
        std::copy_n(bytes.begin() + done, n, m_image.begin() + uint64_t{e.start} * m_opt.blockSize);
        done += n;
    }
}

uint32_t HfsImageWriter::addFolder(uint32_t parent, const std::string& name)
{
    HfsEntry e;
    e.id = m_nextId++;
    e.parent = parent;
    e.folder = true;
    e.name = name;
    e.createDate = kBaseDate + e.id;
    e.modDate = kBaseDate + 2 * e.id;
    m_entries[e.id] = e;
    return e.id;
}

uint32_t HfsImageWriter::addFile(uint32_t parent, const std::string& name, const std::vector<uint8_t>& data,
                                 uint32_t fragments, const std::vector<uint8_t>& rsrc)
{
    const uint32_t bs = m_opt.blockSize;
    HfsEntry e;
    e.id = m_nextId++;
    e.parent = parent;
    e.name = name;
    e.data = data;
    e.rsrc = rsrc;
    e.createDate = kBaseDate + e.id;
    e.modDate = kBaseDate + 2 * e.id;
    e.dataExtents = allocateFragments(static_cast<uint32_t>((data.size() + bs - 1) / bs), fragments);
    e.rsrcExtents = allocateFragments(static_cast<uint32_t>((rsrc.size() + bs - 1) / bs), 1);
    writeFork(data, e.dataExtents);
    writeFork(rsrc, e.rsrcExtents);
    m_entries[e.id] = e;
    return e.id;
}

uint32_t HfsImageWriter::addFileAt(uint32_t parent, const std::string& name, const std::vector<uint8_t>& data,
                                   const std::vector<HfsExtent>& extents)
{
    uint64_t room = 0;
    for (const auto& x : extents) {
        for (uint32_t b = x.start; b < x.start + x.count; ++b)
            if (b >= m_totalBlocks || m_used[b])
                throw std::runtime_error("block in use or past the volume");
        room += uint64_t{x.count} * m_opt.blockSize;
    }
    if (room < data.size())
        throw std::runtime_error("extents too small for the data");
    const uint32_t id = addFile(parent, name, {});
    for (const auto& x : extents)
        markBlocks(x, true);
    HfsEntry& e = m_entries.at(id);
    e.data = data;
    e.dataExtents = extents;
    writeFork(data, e.dataExtents);
    return id;
}

void HfsImageWriter::rewrite(uint32_t id, const std::vector<uint8_t>& data, uint32_t fragments)
{
    auto& e = m_entries.at(id);
    for (const auto& x : e.dataExtents)
        markBlocks(x, false);
    e.data = data;
    e.dataExtents = allocateFragments(static_cast<uint32_t>((data.size() + m_opt.blockSize - 1) / m_opt.blockSize),
                                      fragments);
    writeFork(data, e.dataExtents);
}

void HfsImageWriter::dropOverflowRecord(uint32_t id, uint32_t forkBlock)
{
    m_droppedOverflow.emplace_back(id, forkBlock);
}

void HfsImageWriter::setDates(uint32_t id, uint32_t createDate, uint32_t modDate)
{
    auto& e = m_entries.at(id);
    e.createDate = createDate;
    e.modDate = modDate;
}

void HfsImageWriter::remove(uint32_t id)
{
    auto& e = m_entries.at(id);
    e.live = false;
    for (const auto& x : e.dataExtents)
        markBlocks(x, false);
    for (const auto& x : e.rsrcExtents)
        markBlocks(x, false);
}

std::vector<std::vector<uint8_t>> HfsImageWriter::catalogNodeImages() const
{
    return catalogNodes(false, homeEntries());
}

void HfsImageWriter::holdHome()
{
    if (!m_opt.journaled)
        throw std::logic_error("volume is not journaled");
    if (m_holding)
        return;
    m_holding = true;
    m_homeEntries = m_entries;
    m_homeUsed = m_used;
    m_homeStart = m_journalEnd;
}

void HfsImageWriter::setJournaledSize(uint32_t id, uint64_t size)
{
    m_journaledSizes[id] = size;
}

std::vector<std::vector<uint8_t>> HfsImageWriter::catalogNodes(bool forJournal, const Entries& entries) const
{
    const bool binary = m_opt.hfsx;
    std::vector<Record> recs;
    for (const auto& [id, e] : entries) {
        if (!e.live)
            continue;
        const std::u16string name = utf8To16(e.name);
        uint32_t valence = 0;
        for (const auto& [cid, c] : entries)
            valence += (c.live && c.parent == id && cid != id) ? 1 : 0;
        Record main;
        main.parent = e.parent;
        main.name = name;
        main.bytes = catalogKey(e.parent, name);
        const size_t at = main.bytes.size();
        main.bytes.resize(at + (e.folder ? kFolderRecSize : kFileRecSize), 0);
        MutableByteView w(main.bytes.data() + at, main.bytes.size() - at);
        w.putBe16(0, e.folder ? kRecFolder : kRecFile);
        w.putBe32(kCrId, e.id);
        w.putBe32(kCrCreate, e.createDate);
        w.putBe32(kCrContentMod, e.modDate);
        w.putBe32(kCrAttrMod, e.modDate);
        w.putBe32(kCrAccess, e.modDate);
        if (e.folder) {
            w.putBe32(kCrValence, valence);
            w.putBe16(kCrMode, kModeDir);
        } else {
            w.putBe16(kCrFlags, kThreadExists);
            w.putBe16(kCrMode, kModeFile);
            const auto journaled = m_journaledSizes.find(id);
            const bool damaged = forJournal && journaled != m_journaledSizes.end();
            putFork(w, kCrDataFork, damaged ? journaled->second : e.data.size(), e.dataExtents, 0);
            putFork(w, kCrRsrcFork, e.rsrc.size(), e.rsrcExtents, 0);
        }
        recs.push_back(std::move(main));
        Record thread;
        thread.parent = e.id;
        thread.bytes = catalogKey(e.id, u"");
        const size_t tt = thread.bytes.size();
        thread.bytes.resize(tt + 10 + 2 * name.size(), 0);
        MutableByteView tw(thread.bytes.data() + tt, thread.bytes.size() - tt);
        tw.putBe16(0, e.folder ? kRecFolderThread : kRecFileThread);
        tw.putBe32(4, e.parent);
        tw.putBe16(8, static_cast<uint16_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i)
            tw.putBe16(10 + 2 * i, name[i]);
        recs.push_back(std::move(thread));
    }
    std::sort(recs.begin(), recs.end(), [binary](const Record& a, const Record& b) { return catalogLess(a, b, binary); });
    Tree t = buildTree(recs, m_opt.nodeSize, false, kCatalogMaxKey);
    writeHeaderNode(t, m_opt.nodeSize, m_opt.catalogNodes, kCatalogMaxKey, binary ? kCompareBinary : kCompareFolding,
                    kBtBigKeys | kBtVariableIndexKeys);
    return t.nodes;
}

std::vector<std::vector<uint8_t>> HfsImageWriter::extentsNodeImages(const Entries& entries) const
{
    struct Key {
        uint32_t file;
        uint8_t fork;
        uint32_t start;
        std::vector<HfsExtent> ext;
    };
    std::vector<Key> keys;
    auto overflow = [&](uint32_t file, uint8_t fork, const std::vector<HfsExtent>& ext) {
        uint32_t fileBlock = 0;
        for (size_t i = 0; i < ext.size(); ++i) {
            if (i >= kForkExtents && (i - kForkExtents) % kForkExtents == 0)
                keys.push_back({file, fork, fileBlock, {}});
            if (i >= kForkExtents)
                keys.back().ext.push_back(ext[i]);
            fileBlock += ext[i].count;
        }
    };
    overflow(kCatalogFileId, 0, m_catalog);
    for (const auto& [id, e] : entries)
        if (e.live && !e.folder)
            overflow(id, 0, e.dataExtents);
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [this](const Key& k) {
                                  return k.fork == 0 && std::find(m_droppedOverflow.begin(), m_droppedOverflow.end(),
                                                                  std::make_pair(k.file, k.start)) !=
                                                            m_droppedOverflow.end();
                              }),
               keys.end());
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return std::tie(a.file, a.fork, a.start) < std::tie(b.file, b.fork, b.start);
    });
    std::vector<Record> recs;
    for (const auto& k : keys) {
        Record r;
        r.bytes.assign(2 + kExtentsMaxKey + 8 * kForkExtents, 0);
        MutableByteView w(r.bytes.data(), r.bytes.size());
        w.putBe16(0, kExtentsMaxKey);
        w.putU8(2, k.fork);
        w.putBe32(4, k.file);
        w.putBe32(8, k.start);
        for (size_t i = 0; i < k.ext.size(); ++i) {
            w.putBe32(12 + 8 * i, k.ext[i].start);
            w.putBe32(12 + 8 * i + 4, k.ext[i].count);
        }
        recs.push_back(std::move(r));
    }
    Tree t = buildTree(recs, m_opt.nodeSize, true, kExtentsMaxKey);
    writeHeaderNode(t, m_opt.nodeSize, m_opt.extentsNodes, kExtentsMaxKey, 0, kBtBigKeys);
    return t.nodes;
}

uint64_t HfsImageWriter::catalogNodeOffset(uint32_t n) const
{
    uint64_t byte = uint64_t{n} * m_opt.nodeSize;
    for (const auto& e : m_catalog) {
        const uint64_t len = uint64_t{e.count} * m_opt.blockSize;
        if (byte < len)
            return uint64_t{e.start} * m_opt.blockSize + byte;
        byte -= len;
    }
    throw std::runtime_error("catalog node outside the catalog file");
}

void HfsImageWriter::journalCatalog()
{
    const auto nodes = catalogNodes(true, m_entries);
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < nodes.size(); ++i)
        offsets.push_back(catalogNodeOffset(static_cast<uint32_t>(i)));
    journalNodes(nodes, offsets);
}

void HfsImageWriter::journalExtentsOverflow()
{
    const auto nodes = extentsNodeImages(m_entries);
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < nodes.size(); ++i)
        offsets.push_back(uint64_t{m_extentsFile.start} * m_opt.blockSize + i * m_opt.nodeSize);
    journalNodes(nodes, offsets);
}

void HfsImageWriter::journalAllocation()
{
    const uint32_t bs = m_opt.blockSize;
    std::vector<std::vector<uint8_t>> blocks(m_allocation.count, std::vector<uint8_t>(bs, 0));
    for (uint32_t b = 0; b < m_totalBlocks; ++b)
        if (m_used[b])
            blocks.at(b / 8 / bs)[b / 8 % bs] |= static_cast<uint8_t>(0x80 >> (b % 8));
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < m_allocation.count; ++i)
        offsets.push_back(uint64_t{m_allocation.start + i} * bs);
    journalNodes(blocks, offsets);
}

void HfsImageWriter::setDataExtent(uint32_t id, size_t index, HfsExtent extent)
{
    m_entries.at(id).dataExtents.at(index) = extent;
}

void HfsImageWriter::writeJournalBytes(uint64_t at, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) {
        if (at >= m_opt.journalBytes)
            at = kJournalHeaderSize;
        m_image[m_journalOffset + at++] = b;
    }
}

void HfsImageWriter::journalNodes(const std::vector<std::vector<uint8_t>>& nodes, const std::vector<uint64_t>& offsets)
{
    if (!m_opt.journaled)
        throw std::logic_error("volume is not journaled");
    uint64_t need = kBlockListHeaderSize;
    for (const auto& n : nodes)
        need += n.size();
    if (need > m_opt.journalBytes - kJournalHeaderSize ||
        (nodes.size() + 1) * kBlockInfoSize + kBlockInfoSize > kBlockListHeaderSize)
        throw std::runtime_error("transaction larger than the journal");
    std::vector<uint8_t> tx(need, 0);
    MutableByteView w(tx.data(), kBlockListHeaderSize);
    // Block-list header: max, count (the reserved first entry included), bytes used, checksum, flags.
    w.putLe16(0, static_cast<uint16_t>(kBlockListHeaderSize / kBlockInfoSize - 1));
    w.putLe16(2, static_cast<uint16_t>(nodes.size() + 1));
    w.putLe32(4, static_cast<uint32_t>(need));
    m_lastCopies.clear();
    const uint64_t ring = m_opt.journalBytes - kJournalHeaderSize;
    uint64_t at = kBlockListHeaderSize;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const size_t bi = kBlockInfoSize * (i + 2);
        w.putLe64(bi, offsets[i] / kSector);
        w.putLe32(bi + 8, static_cast<uint32_t>(nodes[i].size()));
        std::copy(nodes[i].begin(), nodes[i].end(), tx.begin() + at);
        m_lastCopies.push_back(kJournalHeaderSize + (m_journalEnd - kJournalHeaderSize + at) % ring);
        at += nodes[i].size();
    }
    w.putLe32(8, journalChecksum(tx.data(), 2 * kBlockInfoSize));
    writeJournalBytes(m_journalEnd, tx);
    m_journalEnd = kJournalHeaderSize + (m_journalEnd - kJournalHeaderSize + need) % ring;
}

void HfsImageWriter::writeJournalHeader(std::vector<uint8_t>& img) const
{
    MutableByteView w(img.data() + m_journalOffset, kJournalHeaderSize);
    w.putLe32(0, kJournalMagic);
    w.putLe32(4, kJournalEndian);
    // Transactions from start to end are not written home; when everything
    // is, start equals end and the old transactions stay behind.
    w.putLe64(8, journalStart());
    w.putLe64(16, m_journalEnd);
    w.putLe64(24, m_opt.journalBytes);
    w.putLe32(32, kBlockListHeaderSize);
    w.putLe32(40, kJournalHeaderSize);
    w.putLe32(36, journalChecksum(img.data() + m_journalOffset, 44));
}

void HfsImageWriter::writeVolumeHeader(std::vector<uint8_t>& img, uint64_t offset, const Entries& entries,
                                       const std::vector<bool>& used) const
{
    MutableByteView w(img.data() + offset, kVolumeHeaderSize);
    uint32_t files = 0, folders = 0, free = 0;
    for (const auto& [id, e] : entries)
        if (e.live && id != kRootId)
            ++(e.folder ? folders : files);
    for (bool u : used)
        free += u ? 0 : 1;
    w.putBe16(kVhSignature, m_opt.hfsx ? kSigHfsx : kSigHfsPlus);
    w.putBe16(kVhVersion, m_opt.hfsx ? kVersionHfsx : kVersionHfsPlus);
    w.putBe32(kVhAttributes, kAttrUnmounted | (m_opt.journaled ? kAttrJournaled : 0));
    w.putBe32(kVhLastMounted, m_opt.journaled ? kMountedJournaled : kMountedVersion);
    w.putBe32(kVhJournalInfo, m_journalInfoBlock);
    w.putBe32(kVhCreate, kBaseDate);
    w.putBe32(kVhModify, kBaseDate);
    w.putBe32(kVhFileCount, files);
    w.putBe32(kVhFolderCount, folders);
    w.putBe32(kVhBlockSize, m_opt.blockSize);
    w.putBe32(kVhTotalBlocks, m_totalBlocks);
    w.putBe32(kVhFreeBlocks, free);
    w.putBe32(kVhNextAlloc, m_nextBlock);
    w.putBe32(kVhRsrcClump, m_opt.blockSize);
    w.putBe32(kVhDataClump, m_opt.blockSize);
    w.putBe32(kVhNextCatalogId, m_nextId);
    w.putBe32(kVhWriteCount, 1);
    w.putBe64(kVhEncodings, 1);
    putFork(w, kVhAllocFork, (uint64_t{m_totalBlocks} + 7) / 8, {m_allocation}, m_opt.blockSize);
    putFork(w, kVhExtentsFork, uint64_t{m_extentsFile.count} * m_opt.blockSize, {m_extentsFile}, m_opt.nodeSize);
    uint64_t catBytes = 0;
    for (const auto& e : m_catalog)
        catBytes += uint64_t{e.count} * m_opt.blockSize;
    putFork(w, kVhCatalogFork, catBytes, m_catalog, m_opt.nodeSize);
    (void)kForkSize;
}

std::vector<uint8_t> HfsImageWriter::build() const
{
    std::vector<uint8_t> img = m_image;
    const auto cat = catalogNodeImages();
    for (size_t n = 0; n < cat.size(); ++n)
        std::copy(cat[n].begin(), cat[n].end(), img.begin() + catalogNodeOffset(static_cast<uint32_t>(n)));
    const auto ext = extentsNodeImages(homeEntries());
    for (size_t n = 0; n < ext.size(); ++n)
        std::copy(ext[n].begin(), ext[n].end(),
                  img.begin() + uint64_t{m_extentsFile.start} * m_opt.blockSize + n * m_opt.nodeSize);
    uint8_t* bitmap = img.data() + uint64_t{m_allocation.start} * m_opt.blockSize;
    const std::vector<bool>& used = homeUsed();
    for (uint32_t b = 0; b < m_totalBlocks; ++b)
        if (used[b])
            bitmap[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    if (m_opt.journaled)
        writeJournalHeader(img);
    writeVolumeHeader(img, kVolumeHeaderOffset, homeEntries(), used);
    writeVolumeHeader(img, m_opt.volumeBytes - kVolumeHeaderOffset, homeEntries(), used);
    return img;
}

HfsOwnersVolume makeHfsOwnersVolume(bool keepTaken, uint32_t seed)
{
    constexpr uint64_t kDamagedSize = 0x00E5000000014064ull;
    HfsOwnersVolume v;
    v.big = patternBytes(82020, seed);
    v.gone = patternBytes(10000, seed + 1);
    v.keep = patternBytes(9000, seed + 2);
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    const uint32_t big = w.addFile(HfsImageWriter::kRootId, "big.bin", v.big, 3);
    const uint32_t gone = w.addFile(HfsImageWriter::kRootId, "gone.bin", v.gone);
    w.setJournaledSize(big, kDamagedSize);
    w.journalCatalog();
    const auto blocks = w.entry(gone).dataExtents;
    w.remove(gone);
    if (keepTaken) {
        w.addFileAt(HfsImageWriter::kRootId, "keep.bin", v.keep, blocks);
        w.journalCatalog();
    }
    v.image = w.build();
    return v;
}

}  // namespace kx::test
