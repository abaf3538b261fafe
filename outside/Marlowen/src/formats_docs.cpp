// Implementation notes: documents and archives. A PDF ends at the last
// "%%EOF" of a trailer (incremental updates append further ones); a ZIP at its end of
// central directory record, which must point back at a central directory
// that starts where this file's own entries end, so a nested or neighbouring
// archive's record is never taken for this one's.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine.h"
#include "format_check.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kPdfCap = 512 * kMiB;
constexpr uint64_t kZipCap = 4 * kKiB * kMiB;
constexpr uint64_t kRtfCap = 64 * kMiB;
constexpr uint64_t kArchiveCap = 4 * kKiB * kMiB;
constexpr uint64_t kGzipCap = 1 * kKiB * kMiB;
constexpr uint64_t kExeCap = 512 * kMiB;
constexpr size_t kScanStep = 256 * kKiB;

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool isPdfSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f'; }

constexpr std::string_view kPdfEof = "%%EOF";
constexpr std::string_view kPdfStart = "%PDF-";
constexpr std::string_view kStartXref = "startxref";
// Whitespace a writer may leave between sections (NUL is left out: zeroed
// slack after a file is not more of it).
constexpr uint64_t kPdfMaxGap = 256;
// How far past an end a later update is looked for, and how far before its
// "%%EOF" its "startxref" may stand.
constexpr uint64_t kPdfUpdateWindow = 64 * kKiB;
constexpr uint64_t kPdfTrailerTail = 64;
constexpr size_t kPdfMaxSections = 4096;

uint64_t skipSpace(Cursor& c, uint64_t pos)
{
    for (uint64_t n = 0; n < kPdfMaxGap; ++n, ++pos) {
        auto b = c.u8(pos);
        if (!b || !isPdfSpace(*b))
            break;
    }
    return pos;
}

// Does a cross-reference section (table or stream object) start at pos?
bool pdfSectionAt(Cursor& c, uint64_t pos)
{
    auto v = c.view(pos, 16);
    if (!v)
        return false;
    const uint8_t* p = v->data();
    if (v->equals(0, "xref"))
        return true;
    size_t i = 0;
    while (i < v->size() && isDigit(p[i]))
        ++i;
    return i > 0 && i < v->size() && p[i] == ' ';
}

// After "%%EOF" and any whitespace: does more PDF follow (an incremental update
// or a linearized file's main part)?
bool pdfContinues(Cursor& c, uint64_t pos)
{
    pos = skipSpace(c, pos);
    return c.equals(pos, "%") || pdfSectionAt(c, pos);
}

uint64_t skipLineEnd(Cursor& c, uint64_t pos)
{
    if (c.u8(pos) == uint8_t{'\r'})
        ++pos;
    if (c.u8(pos) == uint8_t{'\n'})
        ++pos;
    return pos;
}

// The offset a trailer's "startxref" gives, when its "%%EOF" is at eof.
std::optional<uint64_t> startXrefBefore(Cursor& c, uint64_t eof)
{
    const uint64_t from = eof > kPdfTrailerTail ? eof - kPdfTrailerTail : 0;
    auto at = c.findLast(from, eof, kStartXref);
    if (!at)
        return std::nullopt;
    uint64_t pos = skipSpace(c, *at + kStartXref.size());
    uint64_t value = 0;
    size_t digits = 0;
    for (auto b = c.u8(pos); b && isDigit(*b) && digits < 19; b = c.u8(++pos), ++digits)
        value = value * 10 + (*b - '0');
    if (digits == 0 || skipSpace(c, pos) != eof)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Verdict> sizePdf(Cursor& c, kx::ByteView head)
{
    auto minor = head.u8(7);
    if (!head.equals(0, "%PDF-1.") && !head.equals(0, "%PDF-2."))
        return std::nullopt;
    if (!minor || !isDigit(*minor))
        return std::nullopt;
    const uint64_t limit = std::min(kPdfCap, c.avail());
    uint64_t from = 0;
    std::optional<uint64_t> end;
    bool follows = true;
    for (size_t n = 0; n < kPdfMaxSections; ++n) {
        const uint64_t to = follows ? limit : std::min(limit, *end + kPdfUpdateWindow);
        auto hit = c.find(from, to, kPdfEof);
        // Another PDF starting on a sector before the hit: this one ended (or
        // was cut) before it.
        if (!hit || c.findAtSector(std::max<uint64_t>(from, kSector), *hit, kPdfStart))
            break;
        from = *hit + kPdfEof.size();
        // Only a trailer's "%%EOF" ends a section: embedded PostScript and
        // font programs in content streams end with the same bytes.
        const auto xref = startXrefBefore(c, *hit);
        if (!xref || *xref >= *hit)
            continue;
        // Something other than PDF follows the last end: a later section
        // counts only when its trailer points into what came after that end.
        if (!follows && (*xref < *end || !pdfSectionAt(c, *xref)))
            break;
        end = skipLineEnd(c, *hit + kPdfEof.size());
        from = *end;
        follows = pdfContinues(c, *end);
    }
    if (!end)
        return std::nullopt;
    return Verdict{*end};
}

namespace {
// ZIP (APPNOTE 6.3): local file header, central directory, end records.
constexpr std::string_view kZipLocal{"PK\x03\x04", 4};
constexpr std::string_view kZipCentral{"PK\x01\x02", 4};
constexpr std::string_view kZipEnd{"PK\x05\x06", 4};
constexpr std::string_view kZip64Locator{"PK\x06\x07", 4};
constexpr std::string_view kZip64End{"PK\x06\x06", 4};
constexpr uint64_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22, kZip64LocatorSize = 20;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kMaxVersion = 63;
constexpr uint16_t kMaxNameLength = 4096;
constexpr size_t kMaxEntries = 1u << 20;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

struct ZipEnd {
    uint64_t cdOffset, cdSize, end;
};

std::optional<ZipEnd> zipEndAt(Cursor& c, uint64_t e)
{
    auto cdSize = c.le32(e + 12);
    auto cdOff = c.le32(e + 16);
    auto comment = c.le16(e + 20);
    if (!cdSize || !cdOff || !comment)
        return std::nullopt;
    ZipEnd z{*cdOff, *cdSize, e + kEndRecord + *comment};
    if (*cdOff == kZip64Marker || *cdSize == kZip64Marker) {
        const uint64_t loc = e - std::min<uint64_t>(e, kZip64LocatorSize);
        auto at = c.le64(loc + 8);
        if (e < kZip64LocatorSize || !c.equals(loc, kZip64Locator) || !at || !c.equals(*at, kZip64End))
            return std::nullopt;
        auto s = c.le64(*at + 40);
        auto o = c.le64(*at + 48);
        if (!s || !o)
            return std::nullopt;
        z.cdSize = *s;
        z.cdOffset = *o;
        return z.cdOffset + z.cdSize == *at ? std::optional<ZipEnd>(z) : std::nullopt;
    }
    return z.cdOffset + z.cdSize == e ? std::optional<ZipEnd>(z) : std::nullopt;
}

const char* officeType(Cursor& c, const ZipEnd& z)
{
    uint64_t pos = z.cdOffset;
    for (size_t n = 0; n < kMaxEntries && pos + kCentralHeader <= z.cdOffset + z.cdSize; ++n) {
        auto nameLen = c.le16(pos + 28);
        auto extra = c.le16(pos + 30);
        auto comment = c.le16(pos + 32);
        if (!c.equals(pos, kZipCentral) || !nameLen || !extra || !comment)
            break;
        auto name = c.view(pos + kCentralHeader, *nameLen);
        if (!name)
            break;
        if (name->equals(0, "word/"))
            return "docx";
        if (name->equals(0, "xl/"))
            return "xlsx";
        if (name->equals(0, "ppt/"))
            return "pptx";
        pos += kCentralHeader + *nameLen + *extra + *comment;
    }
    return nullptr;
}

const char* openDocumentType(Cursor& c)
{
    // An OpenDocument package stores "mimetype" first, uncompressed.
    auto nameLen = c.le16(26);
    auto extra = c.le16(28);
    if (!nameLen || !extra || *nameLen != 8 || !c.equals(kLocalHeader, "mimetype"))
        return nullptr;
    const uint64_t data = kLocalHeader + *nameLen + *extra;
    constexpr std::string_view prefix{"application/vnd.oasis.opendocument."};
    if (!c.equals(data, prefix))
        return nullptr;
    const uint64_t kind = data + prefix.size();
    if (c.equals(kind, "text"))
        return "odt";
    if (c.equals(kind, "spreadsheet"))
        return "ods";
    if (c.equals(kind, "presentation"))
        return "odp";
    return nullptr;
}

// Walks local entries while their sizes are known; gives where the walk stopped.
uint64_t walkLocalEntries(Cursor& c, uint64_t limit)
{
    uint64_t pos = 0;
    for (size_t n = 0; n < kMaxEntries && pos + kLocalHeader <= limit; ++n) {
        if (!c.equals(pos, kZipLocal))
            break;
        auto flags = c.le16(pos + 6);
        auto packed = c.le32(pos + 18);
        auto nameLen = c.le16(pos + 26);
        auto extra = c.le16(pos + 28);
        if (!flags || !packed || !nameLen || !extra || (*flags & kFlagDescriptor) || *packed == kZip64Marker)
            break;
        pos += kLocalHeader + *nameLen + *extra + *packed;
    }
    return pos;
}

constexpr std::string_view kZipSignature{"PK\x05\x05", 4};
constexpr uint64_t kZip64EndFixed = 12;

// Walks central directory headers from pos, then a digital signature and a
// ZIP64 end record with its locator; gives where the end record must stand.
std::optional<uint64_t> walkCentral(Cursor& c, uint64_t pos, uint64_t limit)
{
    for (size_t n = 0; n < kMaxEntries && pos + kCentralHeader <= limit && c.equals(pos, kZipCentral); ++n) {
        auto nameLen = c.le16(pos + 28);
        auto extra = c.le16(pos + 30);
        auto comment = c.le16(pos + 32);
        if (!nameLen || !extra || !comment)
            return std::nullopt;
        pos += kCentralHeader + *nameLen + *extra + *comment;
    }
    if (c.equals(pos, kZipSignature)) {
        auto size = c.le16(pos + 4);
        if (!size)
            return std::nullopt;
        pos += 6 + *size;
    }
    if (c.equals(pos, kZip64End)) {
        auto size = c.le64(pos + 4);
        if (!size || *size > limit - std::min(limit, pos + kZip64EndFixed))
            return std::nullopt;
        pos += kZip64EndFixed + *size;
        if (c.equals(pos, kZip64Locator))
            pos += kZip64LocatorSize;
    }
    return pos;
}
}  // namespace

std::optional<Verdict> sizeZip(Cursor& c, kx::ByteView head)
{
    auto version = head.le16(4);
    auto method = head.le16(8);
    auto nameLen = head.le16(26);
    if (!version || (*version & 0xFF) > kMaxVersion || !method || *method > 99 || !nameLen || *nameLen == 0
        || *nameLen > kMaxNameLength)
        return std::nullopt;
    const uint64_t limit = std::min(kZipCap, c.avail());
    uint64_t from = walkLocalEntries(c, limit);
    // Local entries are followed by the central directory (or its encryption
    // records, or the end record of an empty one); a walk that stopped on
    // other bytes met the cut, and no end record further on is this file's.
    if (!c.equals(from, "PK"))
        return std::nullopt;
    // The central directory right after the entries: the end record follows
    // it, and an end record anywhere else (a later archive's) is not looked for.
    if (c.equals(from, kZipCentral)) {
        const auto e = walkCentral(c, from, limit);
        const auto z = e && c.equals(*e, kZipEnd) ? zipEndAt(c, *e) : std::nullopt;
        if (!z || z->end > limit)
            return std::nullopt;
        const char* type = officeType(c, *z);
        return Verdict{z->end, type ? type : openDocumentType(c)};
    }
    for (;;) {
        auto e = c.find(from, limit, kZipEnd);
        if (!e)
            return std::nullopt;
        auto z = zipEndAt(c, *e);
        if (z && z->end <= limit) {
            const char* type = officeType(c, *z);
            return Verdict{z->end, type ? type : openDocumentType(c)};
        }
        from = *e + 1;
    }
}

namespace {
// Compound File Binary (MS-CFB): header sector, FAT sectors listed in DIFAT.
constexpr uint16_t kCfbByteOrder = 0xFFFE;
constexpr uint32_t kCfbFree = 0xFFFFFFFF;
constexpr uint32_t kCfbMaxRegular = 0xFFFFFFFA;
constexpr size_t kCfbHeaderDifat = 109, kCfbDifatAt = 76;
constexpr uint32_t kCfbMaxFatSectors = 1u << 16;
constexpr uint64_t kCfbCap = 2 * kKiB * kMiB;
constexpr uint64_t kDirEntry = 128;
constexpr size_t kMaxDirSectors = 1024;

// Sector n's file offset: the header takes the first sector slot.
uint64_t cfbSector(uint32_t n, uint32_t size) { return (static_cast<uint64_t>(n) + 1) * size; }

std::optional<std::vector<uint32_t>> cfbFatSectors(Cursor& c, uint32_t count, uint32_t size)
{
    std::vector<uint32_t> fat;
    for (size_t i = 0; i < kCfbHeaderDifat && fat.size() < count; ++i) {
        auto s = c.le32(kCfbDifatAt + 4 * i);
        if (!s || *s > kCfbMaxRegular)
            return std::nullopt;
        fat.push_back(*s);
    }
    auto next = c.le32(68);
    const uint32_t perSector = size / 4 - 1;
    for (size_t hops = 0; fat.size() < count && next && *next <= kCfbMaxRegular && hops < count; ++hops) {
        const uint64_t at = cfbSector(*next, size);
        for (uint32_t i = 0; i < perSector && fat.size() < count; ++i) {
            auto s = c.le32(at + 4ull * i);
            if (!s || *s > kCfbMaxRegular)
                return std::nullopt;
            fat.push_back(*s);
        }
        next = c.le32(at + 4ull * perSector);
    }
    if (fat.size() != count)
        return std::nullopt;
    return fat;
}

const char* cfbType(Cursor& c, uint32_t dirSector, uint32_t size, const std::vector<uint32_t>& fatSectors)
{
    auto fatEntry = [&](uint32_t n) -> std::optional<uint32_t> {
        const uint32_t per = size / 4;
        if (n / per >= fatSectors.size())
            return std::nullopt;
        return c.le32(cfbSector(fatSectors[n / per], size) + 4ull * (n % per));
    };
    uint32_t sector = dirSector;
    for (size_t hops = 0; hops < kMaxDirSectors && sector <= kCfbMaxRegular; ++hops) {
        for (uint64_t e = 0; e + kDirEntry <= size; e += kDirEntry) {
            auto name = c.view(cfbSector(sector, size) + e, 64);
            if (!name)
                return nullptr;
            std::string ascii;
            for (size_t i = 0; i + 1 < 64 && name->data()[i]; i += 2)
                ascii += static_cast<char>(name->data()[i]);
            if (ascii == "WordDocument")
                return "doc";
            if (ascii == "Workbook" || ascii == "Book")
                return "xls";
            if (ascii == "PowerPoint Document")
                return "ppt";
        }
        auto next = fatEntry(sector);
        if (!next)
            return nullptr;
        sector = *next;
    }
    return nullptr;
}
}  // namespace

std::optional<Verdict> sizeOle2(Cursor& c, kx::ByteView head)
{
    auto major = head.le16(26);
    auto order = head.le16(28);
    auto shift = head.le16(30);
    auto mini = head.le16(32);
    auto fatCount = head.le32(44);
    auto dirStart = head.le32(48);
    if (!major || !order || *order != kCfbByteOrder || !shift || !mini || *mini != 6 || !fatCount || !dirStart)
        return std::nullopt;
    if (!((*major == 3 && *shift == 9) || (*major == 4 && *shift == 12)) || *fatCount == 0
        || *fatCount > kCfbMaxFatSectors)
        return std::nullopt;
    const uint32_t size = 1u << *shift;
    auto fat = cfbFatSectors(c, *fatCount, size);
    if (!fat)
        return std::nullopt;
    // The file ends after the highest sector that the FAT does not mark free.
    int64_t highest = -1;
    const uint32_t per = size / 4;
    for (size_t i = 0; i < fat->size(); ++i) {
        auto v = c.view(cfbSector((*fat)[i], size), size);
        if (!v)
            return std::nullopt;
        for (uint32_t k = 0; k < per; ++k)
            if (*v->le32(4ull * k) != kCfbFree)
                highest = static_cast<int64_t>(i * per + k);
    }
    if (highest < 0)
        return std::nullopt;
    const uint64_t total = cfbSector(static_cast<uint32_t>(highest) + 1, size);
    if (total > std::min(kCfbCap, c.avail()))
        return std::nullopt;
    const char* type = cfbType(c, *dirStart, size, *fat);
    return Verdict{total, type ? type : "ole"};
}

std::optional<Verdict> sizeRtf(Cursor& c, kx::ByteView)
{
    const uint64_t limit = std::min(kRtfCap, c.avail());
    int64_t depth = 0;
    for (uint64_t pos = 0; pos < limit;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kScanStep, limit - pos));
        auto v = c.view(pos, len);
        if (!v)
            return std::nullopt;
        const uint8_t* p = v->data();
        for (size_t i = 0; i < len; ++i) {
            const uint8_t b = p[i];
            if (b == 0)
                return std::nullopt;  // text only: a NUL means this is not (or no longer) RTF
            if (b == '\\') {
                ++i;  // the escaped character never opens or closes a group
                continue;
            }
            if (b == '{')
                ++depth;
            else if (b == '}' && --depth == 0)
                return Verdict{pos + i + 1};
        }
        pos += len;
    }
    return std::nullopt;
}

namespace {
// RAR 4: blocks of {crc16, type, flags16, size16 [, add size32]}.
constexpr uint64_t kRar4Sig = 7, kRar5Sig = 8;
constexpr uint8_t kRar4Mark = 0x72, kRar4End = 0x7B;
constexpr uint16_t kRar4LongBlock = 0x8000, kRar4LargeFile = 0x0100;
constexpr uint8_t kRar4File = 0x74;
constexpr uint64_t kRar5End = 5;
constexpr uint64_t kRar5FlagExtra = 0x01, kRar5FlagData = 0x02;
constexpr size_t kMaxBlocks = 1u << 20;

std::optional<Verdict> sizeRar4(Cursor& c, uint64_t limit)
{
    uint64_t pos = kRar4Sig;
    for (size_t n = 0; n < kMaxBlocks && pos + 7 <= limit; ++n) {
        auto type = c.u8(pos + 2);
        auto flags = c.le16(pos + 3);
        auto size = c.le16(pos + 5);
        if (!type || !flags || !size || *type < kRar4Mark || *type > kRar4End || *size < 7)
            return std::nullopt;
        uint64_t total = *size;
        if (*flags & kRar4LongBlock) {
            auto add = c.le32(pos + 7);
            if (!add)
                return std::nullopt;
            total += *add;
            if (*type == kRar4File && (*flags & kRar4LargeFile)) {
                auto high = c.le32(pos + 32);
                if (!high)
                    return std::nullopt;
                total += static_cast<uint64_t>(*high) << 32;
            }
        }
        pos += total;
        if (*type == kRar4End)
            return pos <= limit ? std::optional<Verdict>(Verdict{pos}) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<Verdict> sizeRar5(Cursor& c, uint64_t limit)
{
    uint64_t pos = kRar5Sig;
    for (size_t n = 0; n < kMaxBlocks && pos + 7 <= limit; ++n) {
        uint64_t p = pos + 4;  // past the header CRC-32
        auto headSize = readRarVint(c, p);
        if (!headSize || *headSize == 0 || *headSize > 2 * kMiB)
            return std::nullopt;
        const uint64_t bodyStart = p;
        auto type = readRarVint(c, p);
        auto flags = type ? readRarVint(c, p) : std::nullopt;
        if (!type || !flags || *type == 0 || *type > kRar5End)
            return std::nullopt;
        if (*flags & kRar5FlagExtra && !readRarVint(c, p))
            return std::nullopt;
        uint64_t data = 0;
        if (*flags & kRar5FlagData) {
            auto d = readRarVint(c, p);
            if (!d)
                return std::nullopt;
            data = *d;
        }
        if (data > limit)
            return std::nullopt;
        pos = bodyStart + *headSize + data;
        if (*type == kRar5End)
            return pos <= limit ? std::optional<Verdict>(Verdict{pos}) : std::nullopt;
    }
    return std::nullopt;
}
}  // namespace

std::optional<Verdict> sizeRar(Cursor& c, kx::ByteView head)
{
    const uint64_t limit = std::min(kArchiveCap, c.avail());
    if (head.equals(0, std::string_view("Rar!\x1A\x07\x00", 7)))
        return sizeRar4(c, limit);
    if (head.equals(0, std::string_view("Rar!\x1A\x07\x01\x00", 8)))
        return sizeRar5(c, limit);
    return std::nullopt;
}

namespace {
constexpr uint64_t k7zStartHeader = 32;
constexpr uint8_t k7zHeader = 0x01, k7zEncodedHeader = 0x17;
constexpr uint64_t k7zMaxNextHeader = 64 * kMiB;
}  // namespace

std::optional<Verdict> size7z(Cursor& c, kx::ByteView head)
{
    auto major = head.u8(6);
    auto minor = head.u8(7);
    auto offset = head.le64(12);
    auto size = head.le64(20);
    if (major != 0 || !minor || *minor > 9 || !offset || !size || *size == 0 || *size > k7zMaxNextHeader)
        return std::nullopt;
    const uint64_t limit = std::min(kArchiveCap, c.avail());
    if (*offset > limit || k7zStartHeader + *offset + *size > limit)
        return std::nullopt;
    auto kind = c.u8(k7zStartHeader + *offset);
    if (kind != k7zHeader && kind != k7zEncodedHeader)
        return std::nullopt;
    return Verdict{k7zStartHeader + *offset + *size};
}

namespace {
// gzip (RFC 1952) members carry no length: inflate the deflate stream to find its end.
constexpr uint64_t kGzTrailer = 8;
constexpr size_t kGzMaxMembers = 1u << 16;
}  // namespace

// Members one after another are one file (RFC 1952 2.2); the file ends
// after the last member that inflates whole.
std::optional<Verdict> sizeGzip(Cursor& c, kx::ByteView head)
{
    // Every OS byte is allowed: writers use values past the listed ones (19 on macOS).
    if (!head.u8(9))
        return std::nullopt;
    const uint64_t limit = std::min(kGzipCap, c.avail());
    uint64_t end = 0;
    for (size_t n = 0; n < kGzMaxMembers; ++n) {
        const auto data = gzipDataStart(c, end, limit);
        if (!data)
            break;
        uint64_t broke = 0;
        // Walked, not inflated: a stream of zeros costs its own bytes, not what it expands to.
        const auto member = deflateEnd(c, *data, limit, &broke);
        if (!member) {
            // A stream that breaks is a gzip file still (past the first
            // sector of its first member, or in a member that follows a whole
            // one): its first bytes are the file's, and its check tells where it breaks.
            if (n > 0 || broke >= kSector)
                return Verdict{std::max(end, std::min(broke, limit))};
            break;
        }
        if (*member + kGzTrailer > limit)
            break;
        end = *member + kGzTrailer;
    }
    if (end == 0)
        return std::nullopt;
    return Verdict{end};
}

namespace {
// SQLite database header (sqlite.org/fileformat.html, section 1.3).
constexpr size_t kSqlPageSize = 16, kSqlWriteVersion = 18, kSqlReadVersion = 19, kSqlPayloadMax = 21;
constexpr size_t kSqlPayloadMin = 22, kSqlLeafPayload = 23, kSqlChangeCounter = 24, kSqlPageCount = 28;
constexpr size_t kSqlVersionValidFor = 92;
constexpr uint32_t kSqlPageSize64K = 1, kSqlMinPage = 512, kSqlMaxPage = 65536;
constexpr uint64_t kSqlCap = 4 * kKiB * kMiB;
}  // namespace

std::optional<Verdict> sizeSqlite(Cursor& c, kx::ByteView head)
{
    auto page = head.be16(kSqlPageSize);
    auto wv = head.u8(kSqlWriteVersion);
    auto rv = head.u8(kSqlReadVersion);
    auto pmax = head.u8(kSqlPayloadMax);
    auto pmin = head.u8(kSqlPayloadMin);
    auto leaf = head.u8(kSqlLeafPayload);
    auto counter = head.be32(kSqlChangeCounter);
    auto pages = head.be32(kSqlPageCount);
    auto valid = head.be32(kSqlVersionValidFor);
    if (!page || !wv || !rv || pmax != 64 || pmin != 32 || leaf != 32 || !counter || !pages || !valid)
        return std::nullopt;
    const uint32_t pageSize = *page == kSqlPageSize64K ? kSqlMaxPage : *page;
    if (pageSize < kSqlMinPage || !kx::isPowerOfTwo(pageSize) || *wv < 1 || *wv > 2 || *rv < 1 || *rv > 2)
        return std::nullopt;
    // The page count is trusted only when the writer kept it current.
    if (*pages == 0 || *counter != *valid)
        return std::nullopt;
    const uint64_t total = static_cast<uint64_t>(pageSize) * *pages;
    if (total > std::min(kSqlCap, c.avail()))
        return std::nullopt;
    return Verdict{total};
}

namespace {
// PE/COFF: DOS header, "PE\0\0", file header, optional header, section table.
constexpr size_t kDosLfanew = 0x3C;
constexpr uint32_t kMaxLfanew = 4096;
constexpr uint16_t kMaxSections = 96;
constexpr uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr uint16_t kDllFlag = 0x2000;
constexpr uint64_t kSectionHeader = 40;
constexpr uint32_t kSecurityDirectory = 4;
}  // namespace

std::optional<Verdict> sizeExe(Cursor& c, kx::ByteView head)
{
    auto lfanew = head.le32(kDosLfanew);
    if (!lfanew || *lfanew < kDosLfanew + 4 || *lfanew > kMaxLfanew || !c.equals(*lfanew, std::string_view("PE\0\0", 4)))
        return std::nullopt;
    const uint64_t coff = *lfanew + 4;
    auto sections = c.le16(coff + 2);
    auto optSize = c.le16(coff + 16);
    auto chars = c.le16(coff + 18);
    auto magic = c.le16(coff + 20);
    if (!sections || *sections == 0 || *sections > kMaxSections || !optSize || !chars || !magic
        || (*magic != kPe32 && *magic != kPe32Plus))
        return std::nullopt;
    const uint64_t opt = coff + 20;
    const uint64_t table = opt + *optSize;
    uint64_t end = table + kSectionHeader * *sections;
    for (uint16_t i = 0; i < *sections; ++i) {
        auto raw = c.le32(table + kSectionHeader * i + 16);
        auto ptr = c.le32(table + kSectionHeader * i + 20);
        if (!raw || !ptr)
            return std::nullopt;
        if (*raw)
            end = std::max(end, static_cast<uint64_t>(*ptr) + *raw);
    }
    // The certificate table lies after the sections and is addressed by file offset.
    const uint64_t dirs = opt + (*magic == kPe32 ? 96 : 112);
    const uint64_t sec = dirs + 8ull * kSecurityDirectory;
    if (sec + 8 <= table) {
        auto at = c.le32(sec);
        auto len = c.le32(sec + 4);
        if (at && len && *at && *len)
            end = std::max(end, static_cast<uint64_t>(*at) + *len);
    }
    if (end > std::min(kExeCap, c.avail()))
        return std::nullopt;
    return Verdict{end, (*chars & kDllFlag) ? "dll" : "exe"};
}

}  // namespace kx::marlowen
