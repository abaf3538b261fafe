// Implementation notes: the walk over a file's pointer blocks (see
// ext_map.h). It maps one indirect block's worth of data blocks at a time,
// in the file's order, and only as far as a read asks. Every step maps at
// least one block or ends the walk, no block is given twice, and no file has
// more blocks than its volume, so the walk is bounded by the volume's block
// count; each step reads at most three pointer blocks. A search for a top
// pointer block apart from the data looks at a bounded number of the
// volume's pointer blocks (indexed once a scan) for each level.
#include "ext_map.h"

#include <algorithm>

namespace kx::marlowen {
namespace {

constexpr uint64_t kPointerBytes = 4;
// Pointer blocks of the volume whose first entry names one block: past this
// many the claim is not settled.
constexpr size_t kMaxClaimants = 16;

}  // namespace

size_t pointerEntryCount(kx::ByteView v, uint64_t blockCount)
{
    size_t count = 0;
    bool ended = false;
    for (size_t at = 0; at + kPointerBytes <= v.size(); at += kPointerBytes) {
        const uint32_t n = *v.le32(at);
        if (n == 0) {
            ended = true;
            continue;
        }
        // A number after a zero, or one outside the volume: not a pointer block.
        if (ended || n >= blockCount)
            return 0;
        ++count;
    }
    return count;
}

ExtFileMap::ExtFileMap(Source& src, uint64_t firstBlock, ExtReading reading)
    : m_src(src),
      m_reading(reading),
      m_blockSize(src.ext().blockSize),
      m_perBlock(m_blockSize / kPointerBytes),
      m_blockCount(src.ext().blockCount),
      m_volumeBlocks((src.size() + m_blockSize - 1) / m_blockSize),
      m_first(firstBlock),
      m_reserved(src.ext().reserved)
{
    // The direct blocks, as far as the partition holds them; the first is
    // where the candidate starts, whatever the volume keeps around it.
    if (firstBlock < m_volumeBlocks)
        appendRun(firstBlock, 1);
    if (m_runs.empty() || !appendInLine(firstBlock + 1, kDirectBlocks - 1))
        m_open = false;
    m_indirectPlace = nextFree(lastBlock() + 1);
}

uint64_t ExtFileMap::nextFree(uint64_t block) const
{
    const auto after = std::upper_bound(m_reserved.begin(), m_reserved.end(), block,
                                        [](uint64_t b, const BlockSpan& s) { return b < s.first; });
    if (after == m_reserved.begin())
        return block;
    const BlockSpan& s = *std::prev(after);
    return block < s.first + s.count ? s.first + s.count : block;
}

bool ExtFileMap::appendInLine(uint64_t block, uint64_t count)
{
    while (count > 0) {
        block = nextFree(block);
        if (block >= m_volumeBlocks)
            return false;
        const auto next = std::upper_bound(m_reserved.begin(), m_reserved.end(), block,
                                           [](uint64_t b, const BlockSpan& s) { return b < s.first; });
        const uint64_t room = std::min(next == m_reserved.end() ? m_volumeBlocks : next->first, m_volumeBlocks) - block;
        const uint64_t n = std::min(count, room);
        appendRun(block, n);
        block += n;
        count -= n;
    }
    return true;
}

uint64_t ExtFileMap::levelStart(unsigned level) const
{
    uint64_t start = kDirectBlocks, span = 1;
    for (unsigned l = 1; l < level; ++l) {
        span *= m_perBlock;
        start += span;
    }
    return start;
}

uint64_t ExtFileMap::lastBlock() const
{
    return m_runs.empty() ? m_first : m_runs.back().block + m_runs.back().count - 1;
}

std::optional<std::vector<uint32_t>> ExtFileMap::readPointers(uint64_t block)
{
    if (block >= m_blockCount || block >= m_volumeBlocks)
        return std::nullopt;
    const uint8_t* p = m_src.probe(block * m_blockSize, static_cast<size_t>(m_blockSize));
    if (!p)
        return std::nullopt;
    const kx::ByteView v(p, static_cast<size_t>(m_blockSize));
    const size_t count = pointerEntryCount(v, m_blockCount);
    if (count == 0)
        return std::nullopt;
    std::vector<uint32_t> entries(count);
    for (size_t i = 0; i < count; ++i)
        entries[i] = *v.le32(i * kPointerBytes);
    return entries;
}

bool ExtFileMap::given(uint64_t block, uint64_t count) const
{
    if (nextFree(block) != block)
        return true;
    const auto after = m_given.upper_bound(block + count - 1);
    if (after == m_given.begin())
        return false;
    const auto& [first, n] = *std::prev(after);
    return first + n > block;
}

void ExtFileMap::give(uint64_t block, uint64_t count)
{
    const auto after = m_given.upper_bound(block);
    if (after != m_given.begin()) {
        auto& [first, n] = *std::prev(after);
        if (first + n == block) {
            n += count;
            return;
        }
    }
    m_given.emplace(block, count);
}

std::optional<std::vector<uint32_t>> ExtFileMap::readLower(uint64_t block)
{
    if (given(block, 1))
        return std::nullopt;
    auto entries = readPointers(block);
    if (entries)
        give(block, 1);
    return entries;
}

std::optional<uint64_t> ExtFileMap::indirectNaming(uint64_t first)
{
    const auto& index = m_src.pointerBlocks();
    auto it = std::lower_bound(index.begin(), index.end(), first,
                               [](const Source::PointerBlock& p, uint64_t f) { return p.first < f; });
    std::optional<uint64_t> found;
    std::vector<uint32_t> entries;
    for (size_t seen = 0; it != index.end() && it->first == first; ++it, ++seen) {
        if (seen == kMaxClaimants)
            return std::nullopt;
        if (given(it->block, 1))
            continue;
        auto e = readPointers(it->block);
        if (!e)
            continue;
        // Two pointer blocks that map the same block on to different places: neither is proven.
        if (found && *e != entries)
            return std::nullopt;
        if (!found) {
            found = it->block;
            entries = std::move(*e);
        }
    }
    return found;
}

std::optional<uint64_t> ExtFileMap::topNaming(unsigned level, uint64_t firstData)
{
    uint64_t named = firstData;
    for (unsigned l = 1; l <= level; ++l) {
        const auto block = indirectNaming(named);
        if (!block)
            return std::nullopt;
        named = *block;
    }
    return named;
}

void ExtFileMap::resolveIndirect()
{
    if (m_resolved)
        return;
    m_resolved = true;
    const Top& t = top(1, m_indirectPlace);
    if (t.pointer && t.entries.front() == t.place + 1)
        return;
    // The kernel's layout: the block at the place is the file's thirteenth,
    // and its indirect block, elsewhere, names it first.
    if (const auto elsewhere = indirectNaming(m_indirectPlace)) {
        top(1, *elsewhere);
        m_kernel = true;
    }
}

bool ExtFileMap::isZeroBlock(uint64_t block)
{
    if (block >= m_volumeBlocks)
        return false;
    const uint8_t* p = m_src.probe(block * m_blockSize, static_cast<size_t>(m_blockSize));
    return p && std::all_of(p, p + m_blockSize, [](uint8_t b) { return b == 0; });
}

// The top pointer block of a level, read once; a later look at another place
// (the file's blocks said otherwise) reads that one.
const ExtFileMap::Top& ExtFileMap::top(unsigned level, uint64_t place)
{
    Top& t = m_top[level];
    if (t.read && t.place == place)
        return t;
    t.read = true;
    t.place = place;
    auto entries = readPointers(place);
    t.pointer = entries.has_value();
    t.entries = entries ? std::move(*entries) : std::vector<uint32_t>();
    return t;
}

void ExtFileMap::appendRun(uint64_t block, uint64_t count)
{
    give(block, count);
    if (!m_runs.empty() && m_runs.back().block + m_runs.back().count == block)
        m_runs.back().count += count;
    else
        m_runs.push_back(BlockRun{m_mapped, block, count});
    m_mapped += count;
}

bool ExtFileMap::append(const std::vector<uint32_t>& blocks)
{
    for (uint32_t b : blocks) {
        if (given(b, 1))
            return false;
        appendRun(b, 1);
    }
    return true;
}

void ExtFileMap::stop(bool own)
{
    m_open = false;
    if (!own)
        m_ownEnd = m_mapped;
}

void ExtFileMap::extendOne()
{
    // No file has more blocks than its volume, nor more than a triple-indirect block maps.
    if (m_mapped >= m_blockCount || m_mapped >= levelStart(kLevels + 1)) {
        stop(false);
        return;
    }
    if (m_reading == ExtReading::ZeroedPointers)
        extendZeroed();
    else
        extendPointers();
}

// Maps the data blocks of the next indirect block.
void ExtFileMap::extendPointers()
{
    const uint64_t lb = m_mapped;
    unsigned level = 1;
    while (level < kLevels && lb >= levelStart(level + 1))
        ++level;
    if (lb == levelStart(level)) {
        std::optional<uint64_t> place;
        if (level == 1) {
            resolveIndirect();
            place = m_top[1].place;
        } else {
            place = m_kernel ? topNaming(level, lastBlock() + 1) : nextFree(lastBlock() + 1);
        }
        const Top* t = place ? &top(level, *place) : nullptr;
        if (!t || !t->pointer || given(*place, 1)) {
            // No indirect block: the file is read straight on, and that is
            // said. No lower level where ext puts it: its blocks past here
            // cannot be placed.
            m_straight = level == 1;
            stop(level == 1);
            return;
        }
        give(*place, 1);
    }
    const uint64_t r = lb - levelStart(level);
    const uint64_t k2 = m_perBlock * m_perBlock;
    const std::vector<uint32_t>* parent = &m_top[level].entries;
    uint64_t index = r / m_perBlock;
    if (level == kLevels) {
        const uint64_t mid = r / k2;
        if (mid >= parent->size()) {
            stop(false);
            return;
        }
        if (m_midIndex != mid) {
            auto entries = readLower((*parent)[mid]);
            if (!entries) {
                stop(false);
                return;
            }
            m_mid = std::move(*entries);
            m_midIndex = mid;
        }
        parent = &m_mid;
        index = (r % k2) / m_perBlock;
    }
    if (level == 1) {
        if (!append(m_top[1].entries)) {
            stop(false);
            return;
        }
    } else {
        if (index >= parent->size()) {
            stop(false);
            return;
        }
        auto entries = readLower((*parent)[index]);
        if (!entries || !append(*entries) || entries->size() < m_perBlock)
            stop(false);
        return;
    }
    if (m_top[1].entries.size() < m_perBlock)
        stop(false);
}

// In ext's order with the pointer blocks zeroed: the blocks at the next
// place must all be zero; the data follows them up to the place after.
void ExtFileMap::extendZeroed()
{
    const uint64_t lb = m_mapped;
    const unsigned count = pointerBlocksBefore(lb, m_perBlock);
    uint64_t place = nextFree(lastBlock() + 1);
    for (unsigned k = 0; k < count; ++k, place = nextFree(place + 1))
        if (!isZeroBlock(place)) {
            stop(true);
            return;
        }
    const auto next = nextPointerPoint(lb, m_perBlock);
    if (count == 0 || !next || !appendInLine(place, *next - lb))
        stop(true);
}

std::optional<ExtFileMap::Piece> ExtFileMap::pieceAt(uint64_t lb)
{
    while (m_open && m_mapped <= lb)
        extendOne();
    if (lb < m_mapped) {
        const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), lb,
                                            [](uint64_t l, const BlockRun& r) { return l < r.logical; });
        const BlockRun& r = *std::prev(after);
        return Piece{r.block + (lb - r.logical), r.count - (lb - r.logical)};
    }
    const uint64_t b = lastBlock() + 1 + (lb - m_mapped);
    if (b >= m_volumeBlocks)
        return std::nullopt;
    return Piece{b, m_volumeBlocks - b};
}

uint64_t ExtFileMap::limitBytes()
{
    if (m_limit)
        return *m_limit;
    const uint64_t size = m_src.size();
    // `blocks` logical blocks, then the partition from block `next` on.
    auto straight = [&](uint64_t blocks, uint64_t next) {
        const uint64_t at = next * m_blockSize;
        return blocks * m_blockSize + (at < size ? size - at : 0);
    };
    auto limit = [&]() -> uint64_t {
        if (!m_open || m_reading != ExtReading::Pointers)
            return straight(m_mapped, lastBlock() + 1);
        // Apart from its data, the file's pointer blocks say nothing of where
        // it ends until they are walked; no file holds more than the volume.
        resolveIndirect();
        if (m_kernel)
            return size;
        // The chain of last entries: the top block of each level, and the
        // last lower block each names, give the file's last block.
        const Top& t1 = top(1, m_indirectPlace);
        if (!t1.pointer)
            return straight(kDirectBlocks, t1.place);
        if (t1.entries.size() < m_perBlock)
            return straight(kDirectBlocks + t1.entries.size(), uint64_t{t1.entries.back()} + 1);
        uint64_t next = nextFree(uint64_t{t1.entries.back()} + 1);
        for (unsigned level = 2; level <= kLevels; ++level) {
            const Top& t = top(level, next);
            if (!t.pointer)
                return straight(levelStart(level), t.place);
            // Down the last entries to the last indirect block.
            uint64_t first = levelStart(level), span = 1;
            for (unsigned l = 1; l < level; ++l)
                span *= m_perBlock;
            std::vector<uint32_t> entries = t.entries;
            for (unsigned l = level; l > 1; --l) {
                first += (entries.size() - 1) * span;
                span /= m_perBlock;
                auto lower = readPointers(entries.back());
                if (!lower)
                    return first * m_blockSize + size;  // the walk will end there
                entries = std::move(*lower);
            }
            const bool full = entries.size() == m_perBlock && first + m_perBlock == levelStart(level + 1);
            if (!full || level == kLevels)
                return straight(first + entries.size(), uint64_t{entries.back()} + 1);
            next = nextFree(uint64_t{entries.back()} + 1);
        }
        return size;
    };
    m_limit = limit();
    return *m_limit;
}

uint64_t ExtFileMap::ownBlocksWithin(uint64_t blocks)
{
    while (m_open && m_mapped < blocks)
        extendOne();
    return std::min(blocks, m_ownEnd);
}

std::vector<ExtFileMap::BlockRun> ExtFileMap::runsWithin(uint64_t blocks)
{
    while (m_open && m_mapped < blocks)
        extendOne();
    std::vector<BlockRun> runs;
    for (const BlockRun& r : m_runs) {
        if (r.logical >= blocks)
            break;
        runs.push_back(BlockRun{r.logical, r.block, std::min(r.count, blocks - r.logical)});
    }
    if (blocks > m_mapped) {
        const uint64_t b = lastBlock() + 1;
        const uint64_t n = b < m_volumeBlocks ? std::min(blocks - m_mapped, m_volumeBlocks - b) : 0;
        if (n && !runs.empty() && runs.back().block + runs.back().count == b)
            runs.back().count += n;
        else if (n)
            runs.push_back(BlockRun{m_mapped, b, n});
    }
    return runs;
}

bool ExtFileMap::indirectInLine() const
{
    const Top& t = m_top[1];
    return t.pointer && (m_kernel || t.entries.front() == t.place + 1);
}


bool ExtFileMap::indirectPlaceZero()
{
    return m_reading == ExtReading::Pointers && !tookIndirect() && isZeroBlock(m_indirectPlace);
}

bool ExtFileMap::indirectAgreesWith(uint64_t blocks) const
{
    const Top& t = m_top[1];
    if (!t.pointer || blocks <= kDirectBlocks)
        return true;
    return t.entries.size() == std::min(m_perBlock, blocks - kDirectBlocks);
}

}  // namespace kx::marlowen
