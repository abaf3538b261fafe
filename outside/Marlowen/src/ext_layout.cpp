// Implementation notes: files as ext2/ext3 lays them out. A file written in
// one go gets its blocks in order, and the file system puts its own pointer
// blocks among them: after the 12 direct blocks the indirect block, after the
// next block-size/4 data blocks the double-indirect block and its first
// indirect block, and so on (layout from the published ext2 documentation):
//
//   | 12 data | IND | K data | DIND IND | K data | IND | ... | TIND DIND IND | ...
//
// A carver that reads such a file straight takes the pointer blocks as the
// file's bytes, and where the file goes on elsewhere (past another file, the
// next group's tables) it takes other bytes. A candidate that starts a block
// is therefore read through its pointer blocks (ext_map.h): where they say.
// Deleted inodes are zeroed, so the pointer blocks are all that is left of
// the layout.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "ext_map.h"
#include "ext_volume.h"
#include "kx/layout/ext.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kDirectBlocks = ExtFileMap::kDirectBlocks;

}  // namespace

namespace {

// Whole spans, in order, those that touch or overlap joined.
std::vector<BlockSpan> joined(std::vector<BlockSpan> spans)
{
    std::sort(spans.begin(), spans.end(), [](const BlockSpan& a, const BlockSpan& b) { return a.first < b.first; });
    std::vector<BlockSpan> out;
    for (const BlockSpan& s : spans) {
        if (!out.empty() && s.first <= out.back().first + out.back().count)
            out.back().count = std::max(out.back().count, s.first + s.count - out.back().first);
        else if (s.count)
            out.push_back(s);
    }
    return out;
}

// The blocks of the volume's own structures, as its group descriptors give
// them. Without flexible group placement a group's superblock copy,
// descriptor tables, bitmaps and inode table lie together from its first
// block to the end of its inode table; with it only the bitmaps and inode
// tables the descriptors name are known. The journal's blocks are the
// volume's too: they hold earlier copies of pointer blocks, never a file's.
std::vector<BlockSpan> readReservedBlocks(Partiton_Struct* part, const kx::ext::Superblock& sb)
{
    kx::ext::Volume volume;
    std::lock_guard<std::mutex> guard(engineLock());
    if (volume.open(part) != kx::Status::Ok)
        return {};
    const bool flexible = (sb.featureIncompat & kx::ext::sb::kIncompatFlexBg) != 0;
    const uint64_t tableBlocks = (volume.inodeTableBytes() + sb.blockSize - 1) / sb.blockSize;
    std::vector<BlockSpan> spans;
    for (uint32_t g = 0; g < sb.groupCount; ++g) {
        const auto d = volume.group(g);
        if (!d)
            continue;
        const uint64_t start = sb.firstDataBlock + uint64_t{g} * sb.blocksPerGroup;
        const uint64_t end = std::min<uint64_t>(start + sb.blocksPerGroup, sb.blockCount);
        const bool together = !flexible && d->blockBitmap >= start && d->inodeBitmap >= start && d->inodeTable >= start
                              && d->inodeTable + tableBlocks <= end;
        if (together) {
            spans.push_back(BlockSpan{start, d->inodeTable + tableBlocks - start});
            continue;
        }
        for (const BlockSpan& s : {BlockSpan{d->blockBitmap, 1}, BlockSpan{d->inodeBitmap, 1},
                                   BlockSpan{d->inodeTable, tableBlocks}})
            if (s.first < sb.blockCount)
                spans.push_back(BlockSpan{s.first, std::min(s.count, sb.blockCount - s.first)});
    }
    if ((sb.featureCompat & kx::ext::sb::kCompatJournal) && sb.journalInode)
        if (const auto inode = volume.Ext2_Read_Inode(sb.journalInode))
            if (auto map = volume.blockMap(*inode)) {
                for (const kx::ext::BlockPiece& p : map->pieces())
                    if (p.physical && p.physical < sb.blockCount)
                        spans.push_back(BlockSpan{p.physical, std::min(p.length, sb.blockCount - p.physical)});
                for (uint64_t b : map->pointerBlocks())
                    if (b < sb.blockCount)
                        spans.push_back(BlockSpan{b, 1});
            }
    return joined(std::move(spans));
}

}  // namespace

// Only a superblock the ext readers accept gives a layout; an extent-mapped
// volume's files have no pointer blocks among their data.
ExtLayout readExtLayout(Partiton_Struct* part)
{
    ExtLayout none;
    if (!part || part->size < kx::ext::sb::kOffset + kx::ext::sb::kSize)
        return none;
    uint8_t buf[kx::ext::sb::kSize];
    if (!readPartition(part, kx::ext::sb::kOffset, buf, sizeof buf))
        return none;
    kx::ext::Superblock sb;
    if (kx::ext::parseExtSuper(kx::ByteView(buf, sizeof buf), sb) != kx::ext::SuperReject::None)
        return none;
    if (sb.featureIncompat & kx::ext::sb::kIncompatExtents)
        return none;
    return ExtLayout{sb.blockSize, sb.blockCount, readReservedBlocks(part, sb)};
}

unsigned pointerBlocksBefore(uint64_t index, uint64_t perBlock)
{
    if (index == kDirectBlocks)
        return 1;
    if (perBlock == 0 || index < kDirectBlocks + perBlock || (index - kDirectBlocks) % perBlock != 0)
        return 0;
    const uint64_t run = (index - kDirectBlocks) / perBlock;  // indirect runs of K blocks so far
    if (run == 1)
        return 2;  // double indirect, then its first indirect
    if (run <= perBlock)
        return 1;
    const uint64_t inTriple = run - (perBlock + 1);
    if (inTriple / perBlock >= perBlock)
        return 0;  // past what a triple-indirect block maps
    if (inTriple == 0)
        return 3;
    return inTriple % perBlock == 0 ? 2 : 1;
}

std::optional<uint64_t> nextPointerPoint(uint64_t index, uint64_t perBlock)
{
    if (index < kDirectBlocks)
        return kDirectBlocks;
    if (perBlock == 0)
        return std::nullopt;
    const uint64_t next = kDirectBlocks + ((index - kDirectBlocks) / perBlock + 1) * perBlock;
    return pointerBlocksBefore(next, perBlock) ? std::optional<uint64_t>(next) : std::nullopt;
}

// One pass over the volume, in the sweep's block size, under the engine
// lock a read at a time; a block is looked at further only when its first
// entry could be a block number.
void Source::indexPointerBlocks()
{
    m_indexed = true;
    const uint64_t bs = m_ext.blockSize;
    if (bs == 0)
        return;
    const uint64_t blocks = std::min<uint64_t>({m_ext.blockCount, m_size / bs, uint64_t{UINT32_MAX}});
    const uint64_t chunk = std::max<uint64_t>(1, kBlock / bs);
    std::vector<uint8_t> buf(static_cast<size_t>(chunk * bs));
    auto reserved = m_ext.reserved.begin();
    for (uint64_t b = 0; b < blocks && m_pointerBlocks.size() < kMaxPointerBlocks; b += chunk) {
        const uint64_t n = std::min(chunk, blocks - b);
        readPartition(m_part, b * bs, buf.data(), static_cast<size_t>(n * bs));  // bytes not read stay zero
        for (uint64_t i = 0; i < n && m_pointerBlocks.size() < kMaxPointerBlocks; ++i) {
            const uint64_t block = b + i;
            while (reserved != m_ext.reserved.end() && reserved->first + reserved->count <= block)
                ++reserved;
            if (reserved != m_ext.reserved.end() && block >= reserved->first)
                continue;
            const kx::ByteView v(buf.data() + i * bs, static_cast<size_t>(bs));
            const uint32_t first = *v.le32(0);
            if (first == 0 || first >= m_ext.blockCount || pointerEntryCount(v, m_ext.blockCount) == 0)
                continue;
            m_pointerBlocks.push_back(PointerBlock{first, static_cast<uint32_t>(block)});
        }
    }
    std::sort(m_pointerBlocks.begin(), m_pointerBlocks.end(), [](const PointerBlock& a, const PointerBlock& b) {
        return a.first != b.first ? a.first < b.first : a.block < b.block;
    });
}

const std::vector<Source::PointerBlock>& Source::pointerBlocks()
{
    if (!m_indexed)
        indexPointerBlocks();
    return m_pointerBlocks;
}

Cursor::Cursor(Source& src, uint64_t start, kx::ByteView head, ExtReading reading)
    : m_src(src), m_start(start), m_head(head)
{
    const ExtLayout& ext = src.ext();
    // Only a file's first block starts where ext put it.
    if (ext.blockSize && start % ext.blockSize == 0 && reading != ExtReading::Straight)
        m_map = std::make_unique<ExtFileMap>(src, start / ext.blockSize, reading);
}

Cursor::~Cursor() = default;

uint64_t Cursor::avail()
{
    return mapped() ? m_map->limitBytes() : m_src.size() - m_start;
}

std::optional<Cursor::Run> Cursor::runAt(uint64_t rel)
{
    const uint64_t bs = m_map->blockSize();
    const auto piece = m_map->pieceAt(rel / bs);
    if (!piece)
        return std::nullopt;
    const uint64_t at = piece->block * bs + rel % bs;
    if (at >= m_src.size())
        return std::nullopt;
    return Run{at, std::min(piece->count * bs - rel % bs, m_src.size() - at)};
}

std::optional<kx::ByteView> Cursor::viewAbsolute(uint64_t at, size_t len)
{
    if (at >= m_start && m_head.has(at - m_start, len))
        return kx::ByteView(m_head.data() + (at - m_start), len);
    const uint8_t* p = m_src.at(at, len);
    if (!p)
        return std::nullopt;
    return kx::ByteView(p, len);
}

std::optional<kx::ByteView> Cursor::view(uint64_t rel, size_t len)
{
    if (!mapped())
        return viewPlain(rel, len);
    if (len > Source::kMaxView)
        return std::nullopt;
    const auto first = runAt(rel);
    if (!first)
        return std::nullopt;
    if (len <= first->length)
        return viewAbsolute(first->at, len);
    if (m_gather.size() < len)
        m_gather.resize(len);
    for (size_t got = 0; got < len;) {
        const auto run = runAt(rel + got);
        if (!run)
            return std::nullopt;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len - got, run->length));
        const auto bytes = viewAbsolute(run->at, n);
        if (!bytes)
            return std::nullopt;
        std::memcpy(m_gather.data() + got, bytes->data(), n);
        got += n;
    }
    return kx::ByteView(m_gather.data(), len);
}

std::optional<uint64_t> Cursor::find(uint64_t from, uint64_t to, std::string_view pat)
{
    return mapped() ? findMapped(from, to, pat, false) : findPlain(from, to, pat);
}

std::optional<uint64_t> Cursor::findAtSector(uint64_t from, uint64_t to, std::string_view pat)
{
    return mapped() ? findMapped(from, to, pat, true) : findAtSectorPlain(from, to, pat);
}

// Searches the straight runs one after the other. Blocks are whole sectors,
// so a sector never runs across two runs; other occurrences may.
std::optional<uint64_t> Cursor::findMapped(uint64_t from, uint64_t to, std::string_view pat, bool atSectors)
{
    for (uint64_t pos = from; pos < to;) {
        const auto run = runAt(pos);
        if (!run)
            break;
        const uint64_t end = std::min(to, pos + run->length);
        const uint64_t stop = run->at + (end - pos);
        const auto hit = atSectors ? findAtSectorAbsolute(run->at, stop, pat) : m_src.find(run->at, stop, pat);
        if (hit)
            return pos + (*hit - run->at);
        if (!atSectors && end < to)
            if (const auto across = findAcross(pos, end, to, pat))
                return across;
        pos = end;
    }
    return std::nullopt;
}

// An occurrence that starts in [from, end) and runs on past the run's end.
std::optional<uint64_t> Cursor::findAcross(uint64_t from, uint64_t end, uint64_t to, std::string_view pat)
{
    if (pat.size() < 2)
        return std::nullopt;
    const uint64_t a = std::max(from, end - std::min<uint64_t>(end, pat.size() - 1));
    const uint64_t span = std::min<uint64_t>(to - a, end - a + pat.size() - 1);
    const auto v = view(a, static_cast<size_t>(span));
    for (uint64_t i = 0; v && a + i < end && i + pat.size() <= span; ++i)
        if (v->equals(static_cast<size_t>(i), pat))
            return a + i;
    return std::nullopt;
}

std::vector<Extent> Cursor::piecesWithin(uint64_t size)
{
    std::vector<Extent> pieces;
    if (!mapped() || size == 0)
        return pieces;
    const uint64_t bs = m_map->blockSize();
    for (const ExtFileMap::BlockRun& r : m_map->runsWithin((size + bs - 1) / bs)) {
        const uint64_t logical = r.logical * bs;
        pieces.push_back(Extent{r.block * bs, std::min(r.count * bs, size - logical)});
    }
    // One piece from the start: the find lies as the partition's bytes do.
    if (pieces.size() == 1 && pieces.front().at == m_start)
        pieces.clear();
    return pieces;
}

std::optional<uint64_t> Cursor::cutWithin(uint64_t size)
{
    if (!mapped())
        return std::nullopt;
    const uint64_t bs = m_map->blockSize();
    const uint64_t own = m_map->ownBlocksWithin((size + bs - 1) / bs) * bs;
    return own < size ? std::optional<uint64_t>(own) : std::nullopt;
}

bool Cursor::tookIndirectBlock() const { return mapped() && m_map->tookIndirect(); }

bool Cursor::indirectBlockInLine() const { return mapped() && m_map->indirectInLine(); }

bool Cursor::indirectBlockAgreesWith(uint64_t size) const
{
    if (!mapped())
        return true;
    const uint64_t bs = m_map->blockSize();
    return m_map->indirectAgreesWith((size + bs - 1) / bs);
}

bool Cursor::zeroedIndirectWithin(uint64_t size)
{
    return mapped() && size > indirectOffset() && m_map->indirectPlaceZero();
}

bool Cursor::readStraightWithin(uint64_t size)
{
    if (!mapped() || size <= indirectOffset())
        return false;
    const uint64_t bs = m_map->blockSize();
    m_map->ownBlocksWithin((size + bs - 1) / bs);
    return m_map->readStraight();
}

uint64_t Cursor::indirectOffset() const { return mapped() ? kDirectBlocks * m_map->blockSize() : 0; }

}  // namespace kx::marlowen
