// Implementation notes: partition reads for the scan, the sizers and the
// previews. The sweep and the sizers share one set of blocks: a sizer that
// walks or searches past the sweep's block reads blocks that the sweep then
// finds already read, so on damaged data (cut files whose end markers are
// searched far ahead) the disk is still read about once.
// Searches for an end marker remember, per pattern, how far they have looked
// and what they met: on damaged data many cut files search forward over the
// same bytes, and each byte is searched once per pattern, not once per file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "engine.h"
#include "kx/device_read.h"

namespace kx::marlowen {
namespace {

// The device operation takes a 32-bit length: stay well below it.
constexpr size_t kMaxDeviceRead = 16 * kMiB;

constexpr size_t kFirstFill = 64 * kKiB;

uint64_t roundDown(uint64_t v, uint64_t unit) { return v - v % unit; }

}  // namespace

std::mutex& engineLock()
{
    static std::mutex lock;
    return lock;
}

bool readPartition(Partiton_Struct* part, uint64_t offset, uint8_t* out, size_t length)
{
    std::lock_guard<std::mutex> guard(engineLock());
    return kx::readPartitionDevice(part, out, length, offset, static_cast<uint32_t>(kMaxDeviceRead)).complete();
}

namespace {
// A block's buffer, not zeroed (the read fills it). On Linux it is aligned
// for huge pages and asks for them: a fresh buffer then costs a few page
// faults instead of a thousand.
constexpr size_t kHugePage = 2 * kMiB;

}  // namespace

Source::BlockBuffer Source::newBlockBuffer(size_t bytes)
{
    // A small partition gets a small buffer in small pages; the overlap past
    // a whole block's huge pages stays in small pages too.
    void* p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (!p)
        throw std::bad_alloc();
#ifdef __linux__
    if (bytes > kBlock)
        madvise(p, kBlock, MADV_HUGEPAGE);
#endif
    return BlockBuffer(static_cast<uint8_t*>(p));
}

Source::Source(Partiton_Struct* part) : m_part(part), m_size(part ? part->size : 0), m_ext(readExtLayout(part))
{
    m_blocks.reserve(kKeptBlocks);
}

Source::Source(uint64_t size, Reader read) : m_part(nullptr), m_read(std::move(read)), m_size(m_read ? size : 0)
{
    m_blocks.reserve(kKeptBlocks);
}

bool Source::readAt(uint64_t off, uint8_t* out, size_t length)
{
    if (!m_read)
        return readPartition(m_part, off, out, length);
    if (m_read(off, out, length))
        return true;
    std::memset(out, 0, length);
    return false;
}

// A slot for a block within the horizon: one the sweep has passed, else a new
// one (blocks ahead within the horizon all fit, so one of the two is there).
Source::Block& Source::slotFor()
{
    Block* farthest = nullptr;
    for (Block& b : m_blocks) {
        if (b.start < m_front)
            return b;
        if (!farthest || b.start > farthest->start)
            farthest = &b;
    }
    if (m_blocks.size() < kKeptBlocks || !farthest) {
        m_blocks.emplace_back();
        return m_blocks.back();
    }
    return *farthest;
}

bool Source::withinHorizon(uint64_t off, size_t len) const
{
    const uint64_t horizon = m_front + kKeptBlocks * kBlock;
    return off >= m_front && off + len <= horizon;
}

Source::Block& Source::load(uint64_t start)
{
    for (Block& b : m_blocks)
        if (b.start == start && b.length)
            return b;
    Block& b = slotFor();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock + kHeadBytes, m_size - start));
    if (!b.data)
        b.data = newBlockBuffer(static_cast<size_t>(std::min<uint64_t>(kBlock + kHeadBytes, m_size)));
    readAt(start, b.data.get(), want);
    b.start = start;
    b.length = want;
    return b;
}

kx::ByteView Source::block(uint64_t pos)
{
    if (pos >= m_size)
        return kx::ByteView();
    m_front = roundDown(pos, kBlock);
    const Block& b = load(m_front);
    return kx::ByteView(b.data.get() + (pos - m_front), b.length - static_cast<size_t>(pos - m_front));
}

// Bytes beyond the horizon (or behind the sweep): a window of their own that
// starts small (most far reads are a probe of a few bytes) and doubles while
// a sizer reads forward.
const uint8_t* Source::far(uint64_t off, size_t len)
{
    Window& w = m_far;
    if (w.length && off >= w.start && off - w.start + len <= w.length)
        return w.data.data() + (off - w.start);
    const bool forward = w.length && off >= w.start && off <= w.start + w.length + kFirstFill;
    m_nextFill = forward ? std::min<size_t>(m_nextFill * 2, kMaxView * 2) : kFirstFill;
    const uint64_t start = roundDown(off, kSector);
    size_t want = std::max<size_t>(m_nextFill, static_cast<size_t>(off - start) + len);
    want = static_cast<size_t>(std::min<uint64_t>(want, m_size - start));
    if (w.data.size() < want)
        w.data.resize(want);
    readAt(start, w.data.data(), want);
    w.start = start;
    w.length = want;
    return w.data.data() + (off - start);
}

const uint8_t* Source::at(uint64_t off, size_t len)
{
    if (len > kMaxView || off > m_size || len > m_size - off)
        return nullptr;
    if (!withinHorizon(off, len))
        return far(off, len);
    uint64_t start = roundDown(off, kBlock);
    const Block& first = load(start);
    if (off - start + len <= first.length)
        return first.data.get() + (off - start);
    // Across a boundary: gather the pieces.
    if (m_window.size() < len)
        m_window.resize(len);
    size_t got = 0;
    while (got < len) {
        const uint64_t pos = off + got;
        start = roundDown(pos, kBlock);
        const Block& b = load(start);
        const size_t inside = static_cast<size_t>(pos - start);
        const size_t inBlock = std::min<size_t>(b.length, kBlock);
        if (inBlock <= inside)
            return nullptr;
        const size_t n = std::min(len - got, inBlock - inside);
        std::memcpy(m_window.data() + got, b.data.get() + inside, n);
        got += n;
    }
    return m_window.data();
}

const uint8_t* Source::probe(uint64_t off, size_t len)
{
    if (len > kMaxProbe || off > m_size || len > m_size - off)
        return nullptr;
    if (withinHorizon(off, len))
        return at(off, len);
    if (m_probe.size() < len)
        m_probe.resize(len);
    readAt(off, m_probe.data(), len);
    return m_probe.data();
}

std::optional<kx::ByteView> Cursor::viewPlain(uint64_t rel, size_t len)
{
    if (rel > m_src.size() - m_start)
        return std::nullopt;
    if (m_head.has(rel, len))
        return kx::ByteView(m_head.data() + rel, len);
    const uint8_t* p = m_src.at(m_start + rel, len);
    if (!p)
        return std::nullopt;
    return kx::ByteView(p, len);
}

std::optional<uint8_t> Cursor::u8(uint64_t rel)
{
    auto v = view(rel, 1);
    return v ? v->u8(0) : std::nullopt;
}
std::optional<uint16_t> Cursor::le16(uint64_t rel)
{
    auto v = view(rel, 2);
    return v ? v->le16(0) : std::nullopt;
}
std::optional<uint32_t> Cursor::le32(uint64_t rel)
{
    auto v = view(rel, 4);
    return v ? v->le32(0) : std::nullopt;
}
std::optional<uint64_t> Cursor::le64(uint64_t rel)
{
    auto v = view(rel, 8);
    return v ? v->le64(0) : std::nullopt;
}
std::optional<uint16_t> Cursor::be16(uint64_t rel)
{
    auto v = view(rel, 2);
    return v ? v->be16(0) : std::nullopt;
}
std::optional<uint32_t> Cursor::be32(uint64_t rel)
{
    auto v = view(rel, 4);
    return v ? v->be32(0) : std::nullopt;
}
std::optional<uint64_t> Cursor::be64(uint64_t rel)
{
    auto v = view(rel, 8);
    return v ? v->be64(0) : std::nullopt;
}

bool Cursor::equals(uint64_t rel, std::string_view bytes)
{
    auto v = view(rel, bytes.size());
    return v && v->equals(0, bytes);
}

namespace {
constexpr size_t kFindStep = 256 * kKiB;
// Patterns remembered at once, and hits kept per pattern before it starts afresh.
constexpr size_t kMaxPatterns = 8;
constexpr size_t kMaxHits = 1u << 16;
}  // namespace

namespace {
// First occurrence of pat in [base, base + len): a vectorised byte search for
// its first byte, then a compare; on disk data the first byte of an end
// marker is rare enough that this outruns a general substring search.
const uint8_t* findBytes(const uint8_t* base, size_t len, std::string_view pat)
{
    const auto first = static_cast<uint8_t>(pat[0]);
    for (size_t i = 0; i + pat.size() <= len;) {
        const auto* hit = static_cast<const uint8_t*>(std::memchr(base + i, first, len - pat.size() + 1 - i));
        if (!hit)
            return nullptr;
        if (std::memcmp(hit, pat.data(), pat.size()) == 0)
            return hit;
        i = static_cast<size_t>(hit - base) + 1;
    }
    return nullptr;
}
}  // namespace

std::optional<uint64_t> Source::scan(uint64_t from, uint64_t to, std::string_view pat)
{
    for (uint64_t pos = from; pos < to && to - pos >= pat.size();) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kFindStep + pat.size() - 1, to - pos));
        const uint8_t* base = at(pos, len);
        if (!base)
            return std::nullopt;
        const uint8_t* hit = findBytes(base, len, pat);
        if (hit)
            return pos + static_cast<uint64_t>(hit - base);
        pos += len - (pat.size() - 1);
    }
    return std::nullopt;
}

std::optional<uint64_t> Source::find(uint64_t from, uint64_t to, std::string_view pat)
{
    to = std::min(to, m_size);
    if (pat.empty() || from >= to || to - from < pat.size())
        return std::nullopt;
    auto it = std::find_if(m_searched.begin(), m_searched.end(), [&](const Searched& s) { return s.pat == pat; });
    if (it == m_searched.end()) {
        if (m_searched.size() >= kMaxPatterns)
            m_searched.erase(m_searched.begin());
        m_searched.push_back(Searched{std::string(pat), from, from, {}});
        it = std::prev(m_searched.end());
    }
    Searched& s = *it;
    // Candidates come in offset order: a search that starts outside what is
    // known starts the record afresh.
    if (from < s.lo || from > s.hi || s.hits.size() >= kMaxHits) {
        s.lo = s.hi = from;
        s.hits.clear();
    }
    const auto known = std::lower_bound(s.hits.begin(), s.hits.end(), from);
    if (known != s.hits.end())
        return *known + pat.size() <= to ? std::optional<uint64_t>(*known) : std::nullopt;
    // Last position whose whole pattern lies before `to`, plus one.
    const uint64_t testedTo = to - pat.size() + 1;
    if (s.hi >= testedTo)
        return std::nullopt;
    const auto hit = scan(s.hi, to, pat);
    if (hit) {
        s.hits.push_back(*hit);
        s.hi = *hit + 1;
        return hit;
    }
    s.hi = testedTo;
    return std::nullopt;
}

std::optional<uint64_t> Cursor::findPlain(uint64_t from, uint64_t to, std::string_view pat)
{
    to = std::min(to, m_src.size() - m_start);
    if (from >= to)
        return std::nullopt;
    const auto hit = m_src.find(m_start + from, m_start + to, pat);
    return hit ? std::optional<uint64_t>(*hit - m_start) : std::nullopt;
}

std::optional<uint64_t> Cursor::findAtSectorPlain(uint64_t from, uint64_t to, std::string_view pat)
{
    to = std::min(to, m_src.size() - m_start);
    if (from >= to)
        return std::nullopt;
    const auto hit = findAtSectorAbsolute(m_start + from, m_start + to, pat);
    return hit ? std::optional<uint64_t>(*hit - m_start) : std::nullopt;
}

// Only sector starts are compared: a search over random data costs one
// compare a sector, not a byte-wise search.
std::optional<uint64_t> Cursor::findAtSectorAbsolute(uint64_t from, uint64_t to, std::string_view pat)
{
    to = std::min(to, m_src.size());
    const uint64_t first = (from + kSector - 1) / kSector * kSector;
    for (uint64_t pos = first; pos < to && to - pos >= pat.size();) {
        const uint64_t end = std::min<uint64_t>(to, pos + kFindStep);
        const size_t len = static_cast<size_t>(end - pos);
        const uint8_t* base = m_src.at(pos, len);
        if (!base || pat.empty())
            return std::nullopt;
        for (size_t i = 0; i + pat.size() <= len; i += kSector)
            if (std::memcmp(base + i, pat.data(), pat.size()) == 0)
                return pos + i;
        pos = end;
    }
    return std::nullopt;
}

std::optional<uint64_t> Cursor::findLast(uint64_t from, uint64_t to, std::string_view pat)
{
    std::optional<uint64_t> last;
    for (uint64_t pos = from;;) {
        auto hit = find(pos, to, pat);
        if (!hit)
            return last;
        last = hit;
        pos = *hit + 1;
    }
}

}  // namespace kx::marlowen
