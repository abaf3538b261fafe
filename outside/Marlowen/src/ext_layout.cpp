// Implementation notes: files as ext2/ext3 lays them out. A file written in
// one go gets its blocks in order, and the file system puts its own pointer
// blocks among them: after the 12 direct blocks the indirect block, after the
// next block-size/4 data blocks the double-indirect block and its first
// indirect block, and so on (layout from the published ext2 documentation):
//
//   | 12 data | IND | K data | DIND IND | K data | IND | ... | TIND DIND IND | ...
//
// A carver that reads such a file straight takes the pointer blocks as the
// file's bytes. Where a pointer block would sit and the block there holds the
// block numbers that follow it, it is skipped; where it holds block numbers
// that lead elsewhere, the file's own bytes end there (the rest of it lies
// elsewhere); where it holds none, the file was not laid out this way and the
// rest is read straight. Deleted inodes are zeroed, so the pointer blocks are
// all that is left of the layout.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "kx/layout/ext.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kDirectBlocks = 12;
constexpr uint64_t kPointerBytes = 4;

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
    return ExtLayout{sb.blockSize, sb.blockCount};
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

namespace {
// Rising block numbers inside the volume, then only zeros.
bool holdsRisingNumbers(kx::ByteView block, uint64_t blockCount)
{
    const auto first = block.le32(0);
    if (!first || *first == 0 || *first >= blockCount)
        return false;
    uint32_t previous = *first;
    bool ended = false;
    for (size_t at = kPointerBytes; at + kPointerBytes <= block.size(); at += kPointerBytes) {
        const uint32_t v = *block.le32(at);
        if (ended || v == 0) {
            ended = true;
            if (v != 0)
                return false;
            continue;
        }
        if (v <= previous || v >= blockCount)
            return false;
        previous = v;
    }
    return true;
}
}  // namespace

bool holdsBlockNumbers(kx::ByteView block, uint64_t number, uint64_t blockCount)
{
    const auto first = block.le32(0);
    return first && *first == number + 1 && holdsRisingNumbers(block, blockCount);
}

Cursor::Cursor(Source& src, uint64_t start, kx::ByteView head) : m_src(src), m_start(start), m_head(head)
{
    const ExtLayout& ext = src.ext();
    // Only a file's first block starts where ext put it.
    if (ext.blockSize && start % ext.blockSize == 0) {
        m_blockSize = ext.blockSize;
        m_nextPoint = kDirectBlocks;
    }
}

// Decides, for every place before logical offset upto, whether pointer
// blocks lie there. Each place costs one look at a block; the walk ends at
// the first place without them.
void Cursor::settle(uint64_t upto)
{
    const uint64_t perBlock = m_blockSize / kPointerBytes;
    while (mapped() && m_laidOut && m_nextPoint * m_blockSize < upto) {
        const unsigned count = pointerBlocksBefore(m_nextPoint, perBlock);
        const uint64_t phys = m_nextPoint * m_blockSize + m_skipped;
        bool found = count > 0;
        bool elsewhere = false;
        for (unsigned k = 0; found && k < count; ++k) {
            const uint64_t at = m_start + phys + uint64_t{k} * m_blockSize;
            const uint8_t* p = at <= m_src.size() && m_blockSize <= m_src.size() - at
                                   ? m_src.at(at, static_cast<size_t>(m_blockSize))
                                   : nullptr;
            const kx::ByteView block(p, p ? static_cast<size_t>(m_blockSize) : 0);
            found = p && holdsBlockNumbers(block, at / m_blockSize, m_src.ext().blockCount);
            elsewhere = !found && p && holdsRisingNumbers(block, m_src.ext().blockCount);
        }
        if (!found) {
            // Pointer blocks that send the file elsewhere: the bytes from
            // here on are not its own, and it cannot be carved whole.
            if (elsewhere)
                m_cutAt = m_nextPoint * m_blockSize;
            m_laidOut = false;
            break;
        }
        const uint64_t length = uint64_t{count} * m_blockSize;
        m_holes.push_back(Hole{m_nextPoint * m_blockSize, phys, length});
        m_skipped += length;
        const auto next = nextPointerPoint(m_nextPoint, perBlock);
        if (!next) {
            m_laidOut = false;
            break;
        }
        m_nextPoint = *next;
    }
}

uint64_t Cursor::physical(uint64_t rel) const
{
    const auto after = std::upper_bound(m_holes.begin(), m_holes.end(), rel,
                                        [](uint64_t r, const Hole& h) { return r < h.logical; });
    if (after == m_holes.begin())
        return rel;
    const Hole& h = *std::prev(after);
    return rel + (h.physical + h.length - h.logical);
}

// End of the straight run of bytes holding logical offset rel (settled).
uint64_t Cursor::segmentEnd(uint64_t rel) const
{
    uint64_t end = UINT64_MAX;
    const auto after = std::upper_bound(m_holes.begin(), m_holes.end(), rel,
                                        [](uint64_t r, const Hole& h) { return r < h.logical; });
    if (after != m_holes.end())
        end = after->logical;
    if (m_laidOut && m_nextPoint * m_blockSize > rel)
        end = std::min(end, m_nextPoint * m_blockSize);
    return end;
}

std::optional<kx::ByteView> Cursor::view(uint64_t rel, size_t len)
{
    if (!mapped())
        return viewPlain(rel, len);
    if (rel > m_src.size() - m_start || len > Source::kMaxView)
        return std::nullopt;
    settle(rel + len);
    if (rel + len > m_cutAt)
        return std::nullopt;
    if (rel + len <= segmentEnd(rel))
        return viewPlain(physical(rel), len);
    if (m_gather.size() < len)
        m_gather.resize(len);
    for (size_t got = 0; got < len;) {
        const uint64_t r = rel + got;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len - got, segmentEnd(r) - r));
        const auto run = viewPlain(physical(r), n);
        if (!run)
            return std::nullopt;
        std::memcpy(m_gather.data() + got, run->data(), n);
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

// Searches the straight runs one after the other. Pointer blocks are whole
// blocks, so a sector never runs across them; other occurrences may.
std::optional<uint64_t> Cursor::findMapped(uint64_t from, uint64_t to, std::string_view pat, bool atSectors)
{
    to = std::min(to, m_src.size() - m_start);
    for (uint64_t pos = from; pos < to;) {
        settle(pos + 1);
        to = std::min(to, m_cutAt);
        if (pos >= to)
            break;
        const uint64_t end = std::min(segmentEnd(pos), to);
        const uint64_t phys = physical(pos);
        const auto hit = atSectors ? findAtSectorPlain(phys, phys + (end - pos), pat)
                                   : findPlain(phys, phys + (end - pos), pat);
        if (hit)
            return pos + (*hit - phys);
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

std::vector<Skip> Cursor::skipsWithin(uint64_t size)
{
    std::vector<Skip> skips;
    if (!mapped())
        return skips;
    settle(size);
    for (const Hole& h : m_holes)
        if (h.logical < size)
            skips.push_back(Skip{m_start + h.physical, h.length});
    return skips;
}

std::optional<uint64_t> Cursor::cutWithin(uint64_t size)
{
    if (!mapped())
        return std::nullopt;
    settle(size);
    return m_cutAt < size ? std::optional<uint64_t>(m_cutAt) : std::nullopt;
}

}  // namespace kx::marlowen
