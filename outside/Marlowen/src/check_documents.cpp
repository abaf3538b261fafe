// Implementation notes: checks of document and program formats by the
// offsets they record: a PDF's cross-reference entries must each point at
// their object, a SQLite database's b-trees must hold valid pages wherever
// they lead, a PE file's checksum must sum its bytes. Each walk is bounded by
// the find's size, a step limit and (for pages) a visited set, since a
// damaged file may point anywhere, also back at itself.
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "format_check.h"
#include "kx/checked.h"

namespace kx::marlowen {
namespace {

std::string at(uint64_t pos) { return std::to_string(pos); }

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool isSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f' || b == 0; }

}  // namespace

// ---- PDF: every in-use entry of each cross-reference section (tables and
// streams, followed back through /Prev) points at "<number> <generation> obj".

namespace {
constexpr std::string_view kStartXref = "startxref";
constexpr uint64_t kPdfTail = 2048;
constexpr size_t kPdfMaxSections = 256;
constexpr uint64_t kPdfMaxEntries = 1u << 22;
constexpr uint64_t kPdfMaxGap = 64;
constexpr size_t kMaxDigits = 19;
constexpr uint64_t kPdfMaxDict = 64 * kKiB;
constexpr uint64_t kPdfMaxXrefStream = 64 * kMiB;
constexpr unsigned kPdfMaxWidth = 8;
// Writers that count a line end more or less put an offset a few bytes off;
// pieces that lie apart are off by a sector or more.
constexpr uint64_t kPdfSlack = 32;

struct PdfReader {
    Cursor& c;
    uint64_t size;

    uint64_t skipSpace(uint64_t pos)
    {
        for (uint64_t n = 0; n < kPdfMaxGap && pos < size; ++n, ++pos) {
            const auto b = c.u8(pos);
            if (!b || !isSpace(*b))
                break;
        }
        return pos;
    }
    std::optional<uint64_t> number(uint64_t& pos)
    {
        uint64_t v = 0;
        size_t digits = 0;
        for (auto b = c.u8(pos); b && isDigit(*b) && digits < kMaxDigits && pos < size; b = c.u8(++pos), ++digits)
            v = v * 10 + (*b - '0');
        return digits ? std::optional<uint64_t>(v) : std::nullopt;
    }
    // "<number> <generation> obj" at pos (after whitespace); the object's number.
    std::optional<uint64_t> objectAt(uint64_t pos)
    {
        pos = skipSpace(pos);
        const auto num = number(pos);
        pos = skipSpace(pos);
        const auto gen = number(pos);
        pos = skipSpace(pos);
        if (!num || !gen || !c.equals(pos, "obj"))
            return std::nullopt;
        return num;
    }
    // Object `number` at offset, or a few bytes before or after it.
    bool objectNear(uint64_t offset, uint64_t number)
    {
        for (uint64_t d = 0; d <= kPdfSlack; ++d) {
            for (const uint64_t at : {offset + d, offset - std::min(offset, d)}) {
                const auto object = at < size ? objectAt(at) : std::nullopt;
                if (object && *object == number)
                    return true;
            }
        }
        return false;
    }
    // The value of a key in the dictionary that starts at pos: the text after it.
    std::optional<uint64_t> keyAt(uint64_t dict, std::string_view key)
    {
        const uint64_t end = std::min(size, dict + kPdfMaxDict);
        for (uint64_t from = dict;;) {
            const auto k = c.find(from, end, key);
            if (!k)
                return std::nullopt;
            const auto next = c.u8(*k + key.size());
            // "/W" is not "/Width": the key ends where a delimiter starts.
            if (next && (isSpace(*next) || *next == '[' || *next == '/' || *next == '<' || *next == '('))
                return skipSpace(*k + key.size());
            from = *k + 1;
        }
    }
    std::optional<uint64_t> numberOf(uint64_t dict, std::string_view key)
    {
        auto pos = keyAt(dict, key);
        return pos ? number(*pos) : std::nullopt;
    }
};

struct XrefEntry {
    uint64_t object;
    uint64_t offset;
};

// Entries of the table at pos ("xref", subsections, then "trailer"); where its
// trailer dictionary starts goes to trailer; `unsupported` when it holds more
// entries than are checked.
std::optional<std::vector<XrefEntry>> xrefTable(PdfReader& r, uint64_t pos, uint64_t& trailer, bool& unsupported)
{
    std::vector<XrefEntry> entries;
    pos = r.skipSpace(pos + 4);
    while (!r.c.equals(pos, "trailer")) {
        const auto first = r.number(pos);
        pos = r.skipSpace(pos);
        const auto count = r.number(pos);
        if (!first || !count)
            return std::nullopt;
        if (*count > kPdfMaxEntries - entries.size()) {
            unsupported = true;
            return std::nullopt;
        }
        for (uint64_t i = 0; i < *count; ++i) {
            pos = r.skipSpace(pos);
            const auto offset = r.number(pos);
            pos = r.skipSpace(pos);
            const auto gen = r.number(pos);
            pos = r.skipSpace(pos);
            const auto kind = r.c.u8(pos++);
            if (!offset || !gen || !kind || (*kind != 'n' && *kind != 'f'))
                return std::nullopt;
            if (*kind == 'n')
                entries.push_back({*first + i, *offset});
        }
        pos = r.skipSpace(pos);
    }
    trailer = pos;
    return entries;
}

// PNG predictors (RFC 2083) on rows of `columns` bytes, each led by its filter byte.
bool unpredict(std::vector<uint8_t>& data, uint64_t columns)
{
    const uint64_t row = columns + 1;
    if (columns == 0 || data.size() % row != 0)
        return false;
    std::vector<uint8_t> out, prev(columns, 0);
    out.reserve(data.size() / row * columns);
    for (uint64_t r = 0; r < data.size() / row; ++r) {
        const uint8_t filter = data[r * row];
        std::vector<uint8_t> cur(data.begin() + static_cast<long>(r * row + 1), data.begin() + static_cast<long>((r + 1) * row));
        for (uint64_t i = 0; i < columns; ++i) {
            const int left = i ? cur[i - 1] : 0, up = prev[i], ul = i ? prev[i - 1] : 0;
            int add = 0;
            if (filter == 1) add = left;
            else if (filter == 2) add = up;
            else if (filter == 3) add = (left + up) / 2;
            else if (filter == 4) {
                const int p = left + up - ul, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - ul);
                add = pa <= pb && pa <= pc ? left : pb <= pc ? up : ul;
            } else if (filter != 0)
                return false;
            cur[i] = static_cast<uint8_t>(cur[i] + add);
        }
        out.insert(out.end(), cur.begin(), cur.end());
        prev = cur;
    }
    data = std::move(out);
    return true;
}

// The entries of the cross-reference stream object at pos; its dictionary
// start goes to trailer. Nothing when it cannot be read: `unsupported` tells
// a stream this check does not decode (filters other than Flate, an
// indirect length, one past the bounds) from one whose bytes are not a
// cross-reference stream. A stream whose data starts where one already read
// does (`decoded`) is not decoded again: `again` says so.
std::optional<std::vector<XrefEntry>> xrefStream(PdfReader& r, uint64_t pos, uint64_t& trailer, bool& unsupported,
                                                 std::set<uint64_t>& decoded, bool& again)
{
    unsupported = false;
    again = false;
    const auto dict = r.c.find(pos, std::min(r.size, pos + kPdfMaxGap), "<<");
    if (!dict)
        return std::nullopt;
    trailer = *dict;
    auto lengthAt = r.keyAt(*dict, "/Length");
    const auto length = lengthAt ? r.number(*lengthAt) : std::nullopt;
    if (length) {
        // "/Length 12 0 R": the length is another object's.
        uint64_t q = r.skipSpace(*lengthAt);
        const auto generation = r.number(q);
        q = r.skipSpace(q);
        if (generation && r.c.equals(q, "R")) {
            unsupported = true;
            return std::nullopt;
        }
    }
    auto wAt = r.keyAt(*dict, "/W");
    const auto streamKw = r.c.find(*dict, std::min(r.size, *dict + kPdfMaxDict), "stream");
    if (!length || !wAt || !streamKw || !r.c.equals(*wAt, "["))
        return std::nullopt;
    unsigned w[3] = {0, 0, 0};
    uint64_t p = *wAt + 1;
    for (unsigned& width : w) {
        p = r.skipSpace(p);
        const auto v = r.number(p);
        if (!v)
            return std::nullopt;
        if (*v > kPdfMaxWidth) {
            unsupported = true;
            return std::nullopt;
        }
        width = static_cast<unsigned>(*v);
    }
    uint64_t data = *streamKw + 6;
    if (r.c.u8(data) == uint8_t{'\r'})
        ++data;
    if (r.c.u8(data) == uint8_t{'\n'})
        ++data;
    if (data > r.size || *length > r.size - data)
        return std::nullopt;
    if (!decoded.insert(data).second) {
        again = true;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (r.keyAt(*dict, "/FlateDecode")) {
        // A zlib stream: its two-byte header, then deflate data.
        const auto cmf = r.c.u8(data), flg = r.c.u8(data + 1);
        if (*length < 2 || !cmf || !flg || (*cmf & 0x0F) != Z_DEFLATED || (*cmf * 256u + *flg) % 31 != 0 || (*flg & 0x20))
            return std::nullopt;
        bool tooLarge = false;
        const auto end = inflateRaw(r.c, data + 2, data + *length, [&](const uint8_t* q, size_t n) {
            if (bytes.size() + n > kPdfMaxXrefStream)
                tooLarge = true;
            else
                bytes.insert(bytes.end(), q, q + n);
        });
        if (tooLarge) {
            unsupported = true;
            return std::nullopt;
        }
        if (!end)
            return std::nullopt;
    } else if (r.keyAt(*dict, "/Filter")) {
        unsupported = true;
        return std::nullopt;
    } else if (*length > kPdfMaxXrefStream) {
        unsupported = true;
        return std::nullopt;
    } else {
        const auto raw = r.c.view(data, static_cast<size_t>(*length));
        if (!raw)
            return std::nullopt;
        bytes.assign(raw->data(), raw->data() + raw->size());
    }
    if (const auto predictor = r.numberOf(*dict, "/Predictor"); predictor && *predictor >= 10) {
        const auto columns = r.numberOf(*dict, "/Columns");
        if (!unpredict(bytes, columns.value_or(1)))
            return std::nullopt;
    }
    const uint64_t entryBytes = uint64_t{w[0]} + w[1] + w[2];
    const auto sizeKey = r.numberOf(*dict, "/Size");
    if (entryBytes == 0 || !sizeKey)
        return std::nullopt;
    // /Index [first count ...]; [0 Size] when absent.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (auto idx = r.keyAt(*dict, "/Index"); idx && r.c.equals(*idx, "[")) {
        uint64_t q = *idx + 1;
        for (size_t n = 0; n < kPdfMaxSections; ++n) {
            q = r.skipSpace(q);
            const auto first = r.number(q);
            q = r.skipSpace(q);
            const auto count = r.number(q);
            if (!first || !count)
                break;
            ranges.push_back({*first, *count});
        }
    } else {
        ranges.push_back({0, *sizeKey});
    }
    std::vector<XrefEntry> entries;
    uint64_t e = 0;
    for (const auto& [first, count] : ranges)
        for (uint64_t i = 0; i < count && (e + 1) * entryBytes <= bytes.size() && e < kPdfMaxEntries; ++i, ++e) {
            uint64_t fields[3] = {w[0] ? 0u : 1u, 0, 0};
            uint64_t q = e * entryBytes;
            for (int f = 0; f < 3; ++f)
                for (unsigned b = 0; b < w[f]; ++b)
                    fields[f] = (fields[f] << 8) | bytes[q++];
            if (fields[0] == 1)
                entries.push_back({first + i, fields[1]});
        }
    return entries;
}

// The offset "startxref" gives in the find's last trailer.
std::optional<uint64_t> lastStartXref(PdfReader& r)
{
    const uint64_t from = r.size > kPdfTail ? r.size - kPdfTail : 0;
    const auto kw = r.c.findLast(from, r.size, kStartXref);
    if (!kw)
        return std::nullopt;
    uint64_t pos = r.skipSpace(*kw + kStartXref.size());
    return r.number(pos);
}
}  // namespace

FormatCheck checkPdf(Cursor& c, uint64_t size)
{
    PdfReader r{c, size};
    auto xref = lastStartXref(r);
    // Offsets followed, the tables and stream data they led to: offsets a
    // few bytes apart, or dictionaries that share one stream, lead to one
    // section, which is read once.
    std::set<uint64_t> seen, tables, streams;
    for (size_t n = 0; xref && n < kPdfMaxSections && seen.insert(*xref).second; ++n) {
        if (*xref >= size)
            return damagedFrom(size, "its PDF cross-reference lies past its end (byte " + at(*xref) + ")");
        uint64_t trailer = 0;
        uint64_t pos = r.skipSpace(*xref);
        if (!c.equals(pos, "xref") && !r.objectAt(pos)) {
            const uint64_t from = *xref - std::min(*xref, kPdfSlack);
            pos = c.find(from, std::min(size, *xref + kPdfSlack), "xref").value_or(pos);
        }
        const bool table = c.equals(pos, "xref");
        if (table && !tables.insert(pos).second)
            break;
        std::optional<std::vector<XrefEntry>> entries;
        bool unsupported = false, again = false;
        if (table)
            entries = xrefTable(r, pos, trailer, unsupported);
        else if (r.objectAt(pos))
            entries = xrefStream(r, pos, trailer, unsupported, streams, again);
        else
            return damagedFrom(pos, "its PDF cross-reference is not where its trailer says (byte " + at(*xref) + ")");
        if (again)
            break;
        if (!entries && unsupported)
            return {};
        // A section that cannot be read where the trailer says it is: what lies there is not the file's.
        if (!entries)
            return damagedFrom(pos, "its PDF cross-reference at byte " + at(pos) + " cannot be read");
        for (const XrefEntry& e : *entries) {
            if (!r.objectNear(e.offset, e.object))
                return damagedFrom(std::min(e.offset, size), "its PDF cross-reference says object " + at(e.object) +
                                                             " is at byte " + at(e.offset) + ", where it is not");
        }
        xref = r.numberOf(trailer, "/Prev");
    }
    return wholeFind(size);
}

// ---- PE: the optional header's checksum, where the linker set one, sums the
// file's 16-bit words (the checksum field as zero) plus its length.

namespace {
constexpr uint64_t kDosLfanew = 0x3C;
constexpr uint64_t kCheckSumInOptional = 64;
constexpr size_t kPeStep = 256 * kKiB;
}  // namespace

FormatCheck checkExe(Cursor& c, uint64_t size)
{
    const auto lfanew = c.le32(kDosLfanew);
    if (!lfanew)
        return {};
    const uint64_t field = uint64_t{*lfanew} + 4 + 20 + kCheckSumInOptional;
    const auto stored = c.le32(field);
    if (!stored || *stored == 0 || field + 4 > size)
        return {};
    uint64_t sum = 0;
    for (uint64_t pos = 0; pos < size;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kPeStep, size - pos));
        const auto v = c.view(pos, len);
        if (!v)
            return {};
        for (size_t i = 0; i < len; i += 2) {
            const uint64_t off = pos + i;
            if (off >= field && off < field + 4)
                continue;
            const uint32_t word = v->data()[i] | (i + 1 < len ? uint32_t{v->data()[i + 1]} << 8 : 0u);
            sum += word;
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        pos += len;
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    if (static_cast<uint32_t>(sum + size) != *stored)
        return damagedFrom(0, "its PE checksum does not match its bytes");
    return wholeFind(size);
}

// ---- SQLite (sqlite.org/fileformat.html): the schema's b-tree on page 1
// and every b-tree it names, their overflow chains and the freelist lead
// only to valid pages inside the database; the schema's records read as
// schema rows; and every page is one of them (or a pointer-map page or the
// lock-byte page), as in a database its library wrote.

namespace {
constexpr uint64_t kSqlHeader = 100;
constexpr size_t kSqlPageSizeAt = 16, kSqlReservedAt = 20, kSqlPageCountAt = 28;
constexpr size_t kSqlFreelistAt = 32, kSqlFreeCountAt = 36, kSqlVacuumRootAt = 52;
constexpr uint64_t kSqlLockByte = 0x40000000;
constexpr uint64_t kSqlSchemaColumns = 5;
constexpr size_t kSqlEncodingAt = 56;
constexpr uint32_t kSqlUtf8 = 1, kSqlUtf16Le = 2, kSqlUtf16Be = 3;
constexpr uint8_t kInteriorIndex = 2, kInteriorTable = 5, kLeafIndex = 10, kLeafTable = 13;
constexpr uint32_t kSqlMaxPages = 1u << 24;
constexpr uint64_t kSqlMaxRecord = 64 * kKiB;
constexpr unsigned kVarintMax = 9;

class SqliteWalk {
public:
    SqliteWalk(Cursor& c, uint32_t pageSize, uint32_t usable, uint32_t pages)
        : m_c(c), m_pageSize(pageSize), m_usable(usable), m_pages(pages), m_seen(pages + 1u, false)
    {
    }
    // False when a page is not what the database says it is: firstBad()
    // names it (a number of 0 or past the last page stands for itself), or
    // when a schema record cannot be read: badRecord() says where.
    bool run();
    uint32_t firstBad() const { return m_bad; }
    std::optional<uint64_t> badRecord() const { return m_badRecord; }
    // The first page no b-tree, overflow chain or freelist holds, if any.
    std::optional<uint32_t> unusedPage() const;

private:
    uint64_t offsetOf(uint32_t page) const { return uint64_t{page - 1} * m_pageSize; }
    bool take(uint32_t page);
    bool walkTree(uint32_t root, bool schema);
    bool walkPage(uint32_t page, bool schema, std::vector<uint32_t>& children);
    bool walkOverflow(uint32_t first, uint64_t bytes);
    bool walkFreelist();
    std::optional<uint64_t> varint(uint64_t& pos);
    std::optional<std::vector<uint32_t>> schemaRoots();
    bool sameText(kx::ByteView text, std::string_view ascii) const;
    void takeMapPages();
    std::optional<uint64_t> localPayload(uint8_t type, uint64_t payload) const;

    Cursor& m_c;
    uint32_t m_pageSize, m_usable, m_pages;
    std::vector<bool> m_seen;
    uint32_t m_bad = 0;
    bool m_failed = false;
    struct Record {
        uint64_t at;       // where its payload starts
        uint64_t payload;  // its bytes in all
        uint64_t local;    // those on its page
    };
    std::vector<Record> m_records;  // the schema's
    uint32_t m_encoding = m_c.be32(kSqlEncodingAt).value_or(kSqlUtf8);
    std::optional<uint64_t> m_badRecord;
};

std::optional<uint64_t> SqliteWalk::varint(uint64_t& pos)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < kVarintMax; ++i) {
        const auto b = m_c.u8(pos++);
        if (!b)
            return std::nullopt;
        if (i == kVarintMax - 1)
            return (v << 8) | *b;
        v = (v << 7) | (*b & 0x7F);
        if (!(*b & 0x80))
            return v;
    }
    return std::nullopt;
}

// Text of the database's encoding (UTF-8, UTF-16le or UTF-16be) against ASCII.
bool SqliteWalk::sameText(kx::ByteView text, std::string_view ascii) const
{
    const size_t unit = m_encoding == kSqlUtf16Le || m_encoding == kSqlUtf16Be ? 2 : 1;
    if (text.size() != ascii.size() * unit)
        return false;
    for (size_t i = 0; i < ascii.size(); ++i) {
        const uint8_t* ch = text.data() + i * unit;
        const bool same = unit == 1 ? ch[0] == uint8_t(ascii[i])
                                    : (m_encoding == kSqlUtf16Le ? ch[0] == uint8_t(ascii[i]) && ch[1] == 0
                                                                 : ch[0] == 0 && ch[1] == uint8_t(ascii[i]));
        if (!same)
            return false;
    }
    return true;
}

bool SqliteWalk::take(uint32_t page)
{
    // Outside the database, or met twice (a loop): not what a b-tree holds.
    if (page == 0 || page > m_pages || m_seen[page]) {
        m_bad = page;
        m_failed = true;
        return false;
    }
    m_seen[page] = true;
    return true;
}

// The payload bytes a cell keeps on its page (the rest overflows).
std::optional<uint64_t> SqliteWalk::localPayload(uint8_t type, uint64_t payload) const
{
    const uint64_t u = m_usable;
    const uint64_t maxLocal = type == kLeafTable ? u - 35 : (u - 12) * 64 / 255 - 23;
    if (payload <= maxLocal)
        return payload;
    const uint64_t minLocal = (u - 12) * 32 / 255 - 23;
    const uint64_t k = minLocal + (payload - minLocal) % (u - 4);
    return k <= maxLocal ? k : minLocal;
}

bool SqliteWalk::walkOverflow(uint32_t first, uint64_t bytes)
{
    uint32_t page = first;
    for (uint64_t left = bytes; left > 0; left -= std::min<uint64_t>(left, m_usable - 4)) {
        if (!take(page))
            return false;
        const auto next = m_c.be32(offsetOf(page));
        if (!next)
            return false;
        page = *next;
    }
    return true;
}

bool SqliteWalk::walkPage(uint32_t page, bool schema, std::vector<uint32_t>& children)
{
    const uint64_t base = offsetOf(page);
    const uint64_t hdr = base + (page == 1 ? kSqlHeader : 0);
    const auto type = m_c.u8(hdr);
    const auto cells = m_c.be16(hdr + 3);
    if (!type || !cells || (*type != kInteriorIndex && *type != kInteriorTable && *type != kLeafIndex && *type != kLeafTable))
        return false;
    const bool interior = *type == kInteriorIndex || *type == kInteriorTable;
    const uint64_t ptrs = hdr + (interior ? 12 : 8);
    if (ptrs + 2ull * *cells > base + m_usable)
        return false;
    if (interior) {
        const auto right = m_c.be32(hdr + 8);
        if (!right)
            return false;
        children.push_back(*right);
    }
    for (uint16_t i = 0; i < *cells; ++i) {
        const auto cellAt = m_c.be16(ptrs + 2ull * i);
        if (!cellAt || *cellAt < ptrs + 2ull * *cells - base || *cellAt >= m_usable)
            return false;
        uint64_t pos = base + *cellAt;
        if (interior) {
            const auto left = m_c.be32(pos);
            if (!left)
                return false;
            children.push_back(*left);
            pos += 4;
        }
        if (*type == kInteriorTable)
            continue;  // a rowid and no payload
        const auto payload = varint(pos);
        if (!payload || (*type == kLeafTable && !varint(pos)))
            return false;
        const auto local = localPayload(*type, *payload);
        if (!local || pos + *local > base + m_usable)
            return false;
        if (*local < *payload) {
            const auto overflow = m_c.be32(pos + *local);
            if (!overflow || !walkOverflow(*overflow, *payload - *local))
                return false;
        }
        if (schema && *type == kLeafTable)
            m_records.push_back({pos, *payload, *local});  // read once the tree is walked
    }
    return true;
}

bool SqliteWalk::walkTree(uint32_t root, bool schema)
{
    std::vector<uint32_t> todo{root};
    for (size_t n = 0; !todo.empty() && n <= m_pages; ++n) {
        const uint32_t page = todo.back();
        todo.pop_back();
        if (!take(page))
            return false;
        if (!walkPage(page, schema, todo)) {
            if (!m_failed)
                m_bad = page;
            m_failed = true;
            return false;
        }
    }
    return true;
}

// The root pages the schema's records name (their fourth column). Each
// record must read as a schema row: a header within its payload, five
// columns whose lengths add up to the payload, a type that is one of the
// four the schema holds. Nothing when one does not (badRecord() says where).
std::optional<std::vector<uint32_t>> SqliteWalk::schemaRoots()
{
    static constexpr std::string_view kKinds[] = {"table", "index", "view", "trigger"};
    std::vector<uint32_t> roots;
    for (const Record& record : m_records) {
        uint64_t pos = record.at;
        const auto headerSize = varint(pos);
        bool readable = headerSize && *headerSize >= pos - record.at && *headerSize <= record.payload
                        && *headerSize <= record.local && *headerSize <= kSqlMaxRecord;
        uint64_t body = record.at + headerSize.value_or(0), column = 0, total = headerSize.value_or(0);
        for (; readable && pos < record.at + *headerSize; ++column) {
            const auto type = varint(pos);
            if (!type || *type == 10 || *type == 11 || pos > record.at + *headerSize) {
                readable = false;
                break;
            }
            uint64_t len = 0;
            if (*type >= 1 && *type <= 4) len = *type;
            else if (*type == 5) len = 6;
            else if (*type == 6 || *type == 7) len = 8;
            else if (*type >= 12) len = (*type - 12) / 2;
            if (column == 0 && *type >= 13 && *type % 2 == 1 && body + len <= record.at + record.local) {
                const auto text = m_c.view(body, static_cast<size_t>(len));
                readable = text && std::any_of(std::begin(kKinds), std::end(kKinds), [&](std::string_view kind) {
                    return sameText(*text, kind);
                });
            } else if (column == 0) {
                readable = false;
            }
            if (column == 3 && *type >= 1 && *type <= 4) {
                uint64_t root = 0;
                for (uint64_t i = 0; i < len; ++i)
                    root = (root << 8) | m_c.u8(body + i).value_or(0);
                if (root > 0 && root <= m_pages)
                    roots.push_back(static_cast<uint32_t>(root));
            }
            body += len;
            total += len;
        }
        if (!readable || column != kSqlSchemaColumns || total != record.payload) {
            m_badRecord = record.at;
            return std::nullopt;
        }
    }
    return roots;
}

bool SqliteWalk::walkFreelist()
{
    const auto first = m_c.be32(kSqlFreelistAt);
    const auto count = m_c.be32(kSqlFreeCountAt);
    if (!first || !count)
        return true;
    uint32_t trunk = *first;
    for (uint32_t n = 0; trunk != 0 && n < m_pages; ++n) {
        if (!take(trunk))
            return false;
        const auto next = m_c.be32(offsetOf(trunk));
        const auto leaves = m_c.be32(offsetOf(trunk) + 4);
        if (!next || !leaves || *leaves > m_usable / 4 - 2) {
            m_bad = trunk;
            m_failed = true;
            return false;
        }
        for (uint32_t i = 0; i < *leaves; ++i) {
            const auto leaf = m_c.be32(offsetOf(trunk) + 8 + 4ull * i);
            if (!leaf || *leaf == 0 || *leaf > m_pages) {
                m_bad = trunk;
                m_failed = true;
                return false;
            }
            if (!take(*leaf))
                return false;
        }
        trunk = *next;
    }
    return true;
}

// Pages that hold no b-tree: the lock-byte page of a database past 1 GiB,
// and the pointer maps of an auto-vacuum database (page 2, then one every
// usable/5 + 1 pages, moved on by one where it would be the lock-byte page).
void SqliteWalk::takeMapPages()
{
    const uint64_t lockPage = kSqlLockByte / m_pageSize + 1;
    if (lockPage <= m_pages)
        m_seen[lockPage] = true;
    if (m_c.be32(kSqlVacuumRootAt).value_or(0) == 0)
        return;
    const uint64_t every = m_usable / 5 + 1;
    for (uint64_t page = 2; page <= m_pages; page += every)
        m_seen[page == lockPage && page + 1 <= m_pages ? page + 1 : page] = true;
}

std::optional<uint32_t> SqliteWalk::unusedPage() const
{
    for (uint32_t page = 1; page <= m_pages; ++page)
        if (!m_seen[page])
            return page;
    return std::nullopt;
}

bool SqliteWalk::run()
{
    takeMapPages();
    if (!walkTree(1, true))
        return false;
    const auto roots = schemaRoots();
    if (!roots)
        return false;
    for (uint32_t root : *roots)
        if (!m_seen[root] && !walkTree(root, false))
            return false;
    return walkFreelist();
}
}  // namespace

FormatCheck checkSqlite(Cursor& c, uint64_t size)
{
    const auto raw = c.be16(kSqlPageSizeAt);
    const auto reserved = c.u8(kSqlReservedAt);
    const auto pages = c.be32(kSqlPageCountAt);
    if (!raw || !reserved || !pages || *pages == 0 || *pages > kSqlMaxPages)
        return {};
    const uint32_t pageSize = *raw == 1 ? 65536u : *raw;
    if (uint64_t{pageSize} * *pages != size || *reserved >= pageSize / 2)
        return {};
    SqliteWalk walk(c, pageSize, pageSize - *reserved, *pages);
    const bool walked = walk.run();
    if (const auto record = walk.badRecord())
        return damagedFrom(*record, "its SQLite schema record at byte " + at(*record) + " cannot be read");
    const auto unused = walked ? walk.unusedPage() : std::nullopt;
    if (walked && !unused)
        return wholeFind(size);
    if (unused) {
        const uint64_t offset = uint64_t{*unused - 1} * pageSize;
        return damagedFrom(offset, "its SQLite page " + at(*unused) + " (byte " + at(offset) +
                                   ") is not one its database leads to");
    }
    const uint32_t bad = walk.firstBad();
    if (bad == 0 || bad > *pages)
        return damagedFrom(size, "its SQLite b-tree leads to page " + at(bad) + ", outside its " + at(*pages) + " pages");
    const uint64_t offset = uint64_t{bad - 1} * pageSize;
    return damagedFrom(offset, "its SQLite page " + at(bad) + " (byte " + at(offset) +
                               ") is not the b-tree page its database leads to");
}

}  // namespace kx::marlowen
