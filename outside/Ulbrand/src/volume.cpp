// Implementation notes: the volume is read only through the caller's read
// callback. The catalog fork's eight extents come from the volume header;
// a fragmented catalog continues in the extents-overflow file, whose leaf
// records for the catalog's file ID are gathered in start-block order. Every
// node is checked at the gate (checkNode) before any record is touched, and
// every tree walk is bounded by the tree's node count and a visited set.
#include <algorithm>
#include <cstring>

#include "layout.h"
#include "kx/checked.h"
#include "kx/visited.h"
#include "volume.h"

namespace kx::ulbrand {
namespace L = layout;

// Turns the caller's raw reads into checked B-tree nodes and opens the volume on top of them.
// Reads pass down from readNode through readFork, which maps fork offsets to volume offsets, to
// readBytes and the callback. Opening has a fixed order: the block size and volume size first,
// then the extents-overflow tree, then the catalog's further extents, and the catalog's header
// node last. Each step relies on Volume fields that the earlier ones filled in. Failures travel
// back as a status, and the descriptor is not freed here.
kx::Expected<Node> checkNode(std::vector<uint8_t> bytes)
{
    const kx::ByteView v(bytes.data(), bytes.size());
    if (bytes.size() < L::node::kDescriptorSize + 2)
        return kx::Status::Corrupt;
    Node n;
    n.kind = static_cast<int8_t>(*v.be(L::node::kKind));
    n.fLink = *v.be(L::node::kFLink);
    const uint16_t count = *v.be(L::node::kNumRecords);
    // Invariant: descriptor <= off[0] < ... < off[count] <= start of the offset table.
    const size_t tableBytes = 2 * (size_t{count} + 1);
    // The size check above keeps this subtraction from wrapping. For a 512-byte node with 3
    // records the table takes 8 bytes and starts at byte 504.
    if (tableBytes > bytes.size() - L::node::kDescriptorSize)
        return kx::Status::Corrupt;
    const size_t tableStart = bytes.size() - tableBytes;
    size_t prev = L::node::kDescriptorSize;
    std::vector<uint16_t> offs;
    for (size_t i = 0; i <= count; ++i) {
        // The table grows backwards from the node's end: entry 0 is the last two bytes, entry 1
        // the two before. One entry beyond the record count marks where the last record stops.
        const uint16_t off = *v.be16(bytes.size() - 2 * (i + 1));
        if (off < prev || off > tableStart || (i < count && off == tableStart) || (i > 0 && off == prev))
            return kx::Status::Corrupt;
        offs.push_back(off);
        prev = off;
    }
    for (size_t i = 0; i < count; ++i)
        n.records.emplace_back(offs[i], static_cast<uint16_t>(offs[i + 1] - offs[i]));
    // The move comes last because v still views this buffer until the offsets are read. Records
    // are kept as offsets, so they stay valid wherever the buffer goes.
    n.bytes = std::move(bytes);
    return n;
}

kx::Status Volume::readBytes(uint64_t offset, uint32_t length, uint8_t* out) const
{
    const int32_t got = io->read(io, offset, length, out);
    // A short transfer counts as an error too. The sign is tested before the cast, since -1 would
    // otherwise become a huge unsigned count.
    return (got >= 0 && static_cast<uint32_t>(got) == length) ? kx::Status::Ok : kx::Status::IoError;
}

// Splits a read wherever an extent ends. With 4096-byte blocks and extents {10,1} and {20,2}, 512
// bytes at offset 4000 become 96 bytes from volume byte 44960 and 416 from 81920. A failure part
// way leaves the buffer partly filled.
kx::Status Volume::readFork(const Fork& f, uint64_t offset, uint32_t length, uint8_t* out) const
{
    uint64_t base = 0;  // fork byte where the current extent begins
    while (length > 0) {
        bool mapped = false;
        for (const auto& e : f.extents) {
            const uint64_t bytes = e.count * blockSize;
            if (offset >= base + bytes) {
                base += bytes;
                continue;
            }
            const uint64_t inExtent = offset - base;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, bytes - inExtent));
            const kx::Status s = readBytes(e.start * blockSize + inExtent, n, out);
            if (s != kx::Status::Ok)
                return s;
            out += n;
            offset += n;
            length -= n;
            mapped = true;
            break;
        }
        if (!mapped)
            return kx::Status::Corrupt;  // beyond the fork's extents
        // The next pass searches from the first extent again, so its fork position must restart at
        // zero.
        base = 0;
    }
    return kx::Status::Ok;
}

kx::Expected<Node> Volume::readNode(const Fork& f, const TreeInfo& t, uint32_t number) const
{
    if (number >= t.totalNodes)
        return kx::Status::Corrupt;
    std::vector<uint8_t> bytes(t.nodeSize);
    // The product is taken in 64 bits, as a large tree can pass 4 GiB.
    const kx::Status s = readFork(f, uint64_t{number} * t.nodeSize, t.nodeSize, bytes.data());
    if (s != kx::Status::Ok)
        return s;
    return checkNode(std::move(bytes));
}

namespace {

kx::Expected<Fork> parseFork(kx::ByteView vh, size_t at, uint64_t totalBlocks)
{
    auto d = vh.sub(at, L::fork::kSize);
    if (!d)
        return kx::Status::Corrupt;
    Fork f;
    f.logicalSize = *d->be(L::fork::kLogicalSize);
    for (size_t i = 0; i < L::fork::kExtentCount; ++i) {
        const kx::ByteView e = d->tail(L::fork::kExtents + L::fork::kExtentSize * i);
        const uint32_t start = *e.be(L::extent::kStartBlock);
        const uint32_t count = *e.be(L::extent::kBlockCount);
        // The first empty extent ends the list, so fewer than eight entries mean the fork has no
        // continuation elsewhere.
        if (count == 0)
            break;
        // Checking the range here lets readFork multiply and add block numbers without testing
        // them against the volume again.
        if (!kx::rangeFits(start, count, totalBlocks))
            return kx::Status::Corrupt;
        f.extents.push_back({start, count});
    }
    return f;
}

uint64_t forkBlocks(const Fork& f)
{
    uint64_t n = 0;
    for (const auto& e : f.extents)
        n += e.count;
    return n;
}

// Reads node 0 of a tree and checks its header record.
kx::Expected<TreeInfo> readTreeHeader(const Volume& v, const Fork& f)
{
    // The node size is still unknown, so a fixed-length start of node 0 is read through the fork
    // instead of calling readNode.
    uint8_t first[L::vh::kSize];
    if (v.readFork(f, 0, sizeof first, first) != kx::Status::Ok)
        return kx::Status::IoError;
    const kx::ByteView h(first + L::node::kDescriptorSize, L::header::kSize);
    TreeInfo t;
    t.nodeSize = *h.be(L::header::kNodeSize);
    t.totalNodes = *h.be(L::header::kTotalNodes);
    t.root = *h.be(L::header::kRoot);
    t.firstLeaf = *h.be(L::header::kFirstLeaf);
    t.depth = *h.be(L::header::kDepth);
    t.binaryCompare = *h.be(L::header::kCompareType) == L::header::kCompareBinary;
    if (!kx::isPowerOfTwo(t.nodeSize) || t.nodeSize < L::node::kMinNodeSize || t.nodeSize > L::node::kMaxNodeSize)
        return kx::Status::Corrupt;
    // The tree may not claim more nodes than its fork holds.
    const auto forkBytes = kx::checkedMul(forkBlocks(f), v.blockSize);
    // A fork of 12 blocks of 4096 bytes has room for 6 nodes of 8192 bytes; a header claiming 7 is
    // rejected. This also bounds the visited sets, which are sized from the node count.
    if (!forkBytes || uint64_t{t.totalNodes} * t.nodeSize > *forkBytes)
        return kx::Status::Corrupt;
    return t;
}

// Appends the catalog's extents kept in the extents-overflow file.
kx::Status addOverflowExtents(const Volume& v, Fork& f, uint32_t fileId)
{
    if (v.extentsTree.totalNodes == 0 || v.extentsTree.firstLeaf == 0)
        return kx::Status::Ok;
    kx::VisitedSet seen(v.extentsTree.totalNodes);
    uint32_t n = v.extentsTree.firstLeaf;
    // Node 0 is the header node and can't be a leaf, so a link of 0 marks the end of the chain.
    while (n != 0) {
        if (!seen.visit(n))
            return kx::Status::Corrupt;
        auto node = v.readNode(v.extents, v.extentsTree, n);
        if (!node)
            return node.status();
        if (node->kind != L::node::kKindLeaf)
            return kx::Status::Corrupt;
        for (size_t i = 0; i < node->records.size(); ++i) {
            const kx::ByteView r = node->record(i);
            if (r.size() < L::extkey::kRecordSize || *r.be(L::extkey::kKeyLength) != L::extkey::kLength)
                continue;
            if (*r.be(L::extkey::kFileId) != fileId || *r.be(L::extkey::kForkType) != L::extkey::kDataFork)
                continue;
            // Only a record that continues exactly where the fork ends belongs to it.
            if (*r.be(L::extkey::kStartBlock) != forkBlocks(f))
                continue;
            for (size_t e = 0; e < L::fork::kExtentCount; ++e) {
                const kx::ByteView x = r.tail(L::extkey::kSize + L::fork::kExtentSize * e);
                const uint32_t start = *x.be(L::extent::kStartBlock);
                const uint32_t count = *x.be(L::extent::kBlockCount);
                if (count == 0)
                    break;
                if (!kx::rangeFits(start, count, v.totalBlocks) || f.extents.size() >= L::kMaxExtents)
                    return kx::Status::Corrupt;
                f.extents.push_back({start, count});
            }
        }
        n = node->fLink;
    }
    return kx::Status::Ok;
}

}  // namespace

kx::Expected<Volume> openVolumeImpl(UlbrandIO* io)
{
    Volume v;
    v.io = io;
    uint8_t raw[L::vh::kSize];
    if (v.readBytes(L::vh::kOffset, sizeof raw, raw) != kx::Status::Ok)
        return kx::Status::IoError;
    const kx::ByteView vh(raw, sizeof raw);
    const kx::hfsplus::HeaderResult header = kx::hfsplus::parseHfsPlusHeader(vh);
    if (header.reason == kx::hfsplus::HeaderReject::Signature)
        return kx::Status::NotThisFs;
    if (!header.ok())
        return kx::Status::Corrupt;
    // Both values must be set before parseFork checks extents and before readFork converts blocks
    // to bytes.
    v.blockSize = header.geometry.blockSize;
    v.totalBlocks = header.geometry.totalBlocks;
    auto ext = parseFork(vh, L::vh::kExtentsFork, v.totalBlocks);
    auto cat = parseFork(vh, L::vh::kCatalogFork, v.totalBlocks);
    if (!ext || !cat || cat->extents.empty())
        return kx::Status::Corrupt;
    v.extents = *ext;
    v.catalog = *cat;
    if (!v.extents.extents.empty()) {
        auto t = readTreeHeader(v, v.extents);
        if (!t)
            return t.status();
        // addOverflowExtents walks this tree through the volume, so it has to be stored before
        // that call.
        v.extentsTree = *t;
        if (v.catalog.extents.size() == L::fork::kExtentCount) {
            // The catalog's extent list grows during this walk, while node reads go through the
            // separate extents fork and are not disturbed.
            const kx::Status s = addOverflowExtents(v, v.catalog, L::cnid::kCatalogFile);
            if (s != kx::Status::Ok)
                return s;
        }
    }
    // Read only now, because the node count is compared with the whole fork; with just the first
    // eight extents, a fragmented catalog could look too small for its tree.
    auto t = readTreeHeader(v, v.catalog);
    if (!t)
        return t.status();
    v.catalogTree = *t;
    return v;
}

}  // namespace kx::ulbrand
