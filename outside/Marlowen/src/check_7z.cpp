// Implementation notes: the 7z check (7zFormat.txt). The start header's CRC
// covers where the next header lies and its CRC; the next header's CRC covers
// it. A plain header also lists the archive's packed streams and, per folder
// and per file, the CRC of the unpacked data: streams stored as they are
// (the Copy method) are summed against it. Compressed folders are not
// decoded here: their data stays unchecked, their headers not.
#include <algorithm>
#include <string>
#include <vector>

#include "format_check.h"
#include "kx/checked.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kStartHeader = 32;
constexpr uint64_t kStartCrcFrom = 12, kStartCrcLength = 20;
constexpr uint64_t kMaxHeader = 64 * kMiB;
constexpr uint64_t kMaxItems = 1u << 16;
constexpr uint64_t kMaxCoders = 32;
constexpr uint64_t kMaxProps = 1024;

enum Id : uint8_t {
    kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreams = 0x03, kMainStreams = 0x04,
    kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreams = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B,
    kUnpackSize = 0x0C, kNumUnpackStream = 0x0D,
};

FormatCheck damaged(uint64_t at, std::string reason)
{
    FormatCheck f;
    f.outcome = FormatCheck::Outcome::Damaged;
    f.validBytes = at;
    f.reason = std::move(reason);
    return f;
}

struct Folder {
    bool copy = false;  // one coder, the Copy method: packed bytes are the data
    uint64_t unpack = 0;
    std::optional<uint32_t> crc;
    uint64_t streams = 1;  // files in it
};

struct Streams {
    uint64_t packPos = 0;
    std::vector<uint64_t> packSizes;
    std::vector<Folder> folders;
    std::vector<uint64_t> subSizes;               // sizes of the files of every folder, in order
    std::vector<std::optional<uint32_t>> subCrcs;  // their CRCs where known
};

// Reads the header's numbers and lists from memory (it is at most kMaxHeader).
class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : m_b(std::move(bytes)) {}
    bool ok() const { return m_ok; }
    std::optional<uint8_t> byte()
    {
        if (m_pos >= m_b.size()) {
            m_ok = false;
            return std::nullopt;
        }
        return m_b[m_pos++];
    }
    // 7z's variable-length number: the first byte's leading ones count the bytes that follow.
    uint64_t number()
    {
        const auto first = byte();
        if (!first)
            return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const uint8_t mask = static_cast<uint8_t>(0x80u >> i);
            if (!(*first & mask))
                return value | (static_cast<uint64_t>(*first & (mask - 1)) << (8 * i));
            const auto b = byte();
            if (!b)
                return 0;
            value |= static_cast<uint64_t>(*b) << (8 * i);
        }
        return value;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(byte().value_or(0)) << (8 * i);
        return v;
    }
    void skip(uint64_t n)
    {
        if (n > m_b.size() - m_pos)
            m_ok = false;
        else
            m_pos += n;
    }
    std::vector<std::optional<uint32_t>> digests(uint64_t count)
    {
        std::vector<bool> defined(count, true);
        if (byte().value_or(1) == 0) {
            uint8_t bits = 0;
            for (uint64_t i = 0; i < count; ++i) {
                if (i % 8 == 0)
                    bits = byte().value_or(0);
                defined[i] = bits & (0x80 >> (i % 8));
            }
        }
        std::vector<std::optional<uint32_t>> out(count);
        for (uint64_t i = 0; i < count; ++i)
            if (defined[i])
                out[i] = u32();
        return out;
    }

private:
    std::vector<uint8_t> m_b;
    size_t m_pos = 0;
    bool m_ok = true;
};

bool readFolder(Reader& r, Folder& f, uint64_t& outStreams)
{
    const uint64_t coders = r.number();
    if (coders == 0 || coders > kMaxCoders)
        return false;
    uint64_t ins = 0, outs = 0;
    for (uint64_t i = 0; i < coders; ++i) {
        const uint8_t flags = r.byte().value_or(0);
        const unsigned idSize = flags & 0x0F;
        std::vector<uint8_t> id;
        for (unsigned k = 0; k < idSize; ++k)
            id.push_back(r.byte().value_or(0));
        uint64_t in = 1, out = 1;
        if (flags & 0x10) {
            in = r.number();
            out = r.number();
        }
        if (flags & 0x20) {
            const uint64_t props = r.number();
            if (props > kMaxProps)
                return false;
            r.skip(props);
        }
        ins += in;
        outs += out;
        f.copy = coders == 1 && in == 1 && out == 1 && id == std::vector<uint8_t>{0x00};
    }
    if (outs == 0 || outs > kMaxCoders || ins > kMaxCoders)
        return false;
    for (uint64_t i = 0; i + 1 < outs; ++i) {
        r.number();
        r.number();
    }
    const uint64_t packed = ins - (outs - 1);
    if (packed > 1)
        for (uint64_t i = 0; i < packed; ++i)
            r.number();
    outStreams = outs;
    return r.ok();
}

bool readStreams(Reader& r, Streams& s)
{
    for (uint8_t id = r.byte().value_or(kEnd); id != kEnd && r.ok(); id = r.byte().value_or(kEnd)) {
        if (id == kPackInfo) {
            s.packPos = r.number();
            const uint64_t n = r.number();
            if (n > kMaxItems)
                return false;
            for (uint8_t k = r.byte().value_or(kEnd); k != kEnd && r.ok(); k = r.byte().value_or(kEnd)) {
                if (k == kSize)
                    for (uint64_t i = 0; i < n; ++i)
                        s.packSizes.push_back(r.number());
                else if (k == kCrc)
                    r.digests(n);
                else
                    return false;
            }
        } else if (id == kUnpackInfo) {
            if (r.byte() != kFolder)
                return false;
            const uint64_t n = r.number();
            if (n > kMaxItems || r.byte().value_or(1) != 0)
                return false;
            std::vector<uint64_t> outs(n);
            s.folders.resize(n);
            for (uint64_t i = 0; i < n; ++i)
                if (!readFolder(r, s.folders[i], outs[i]))
                    return false;
            if (r.byte() != kUnpackSize)
                return false;
            for (uint64_t i = 0; i < n; ++i)
                for (uint64_t k = 0; k < outs[i]; ++k)
                    s.folders[i].unpack = r.number();  // the last out stream is the folder's
            for (uint8_t k = r.byte().value_or(kEnd); k != kEnd && r.ok(); k = r.byte().value_or(kEnd)) {
                if (k != kCrc)
                    return false;
                const auto crcs = r.digests(n);
                for (uint64_t i = 0; i < n; ++i)
                    s.folders[i].crc = crcs[i];
            }
        } else if (id == kSubStreams) {
            uint8_t k = r.byte().value_or(kEnd);
            if (k == kNumUnpackStream) {
                for (Folder& f : s.folders)
                    f.streams = r.number();
                k = r.byte().value_or(kEnd);
            }
            uint64_t total = 0;
            for (const Folder& f : s.folders) {
                if (f.streams > kMaxItems || total > kMaxItems)
                    return false;
                total += f.streams;
            }
            for (const Folder& f : s.folders) {
                uint64_t sum = 0;
                for (uint64_t i = 0; f.streams && i + 1 < f.streams && k == kSize; ++i) {
                    s.subSizes.push_back(r.number());
                    sum += s.subSizes.back();
                }
                if (f.streams)
                    s.subSizes.push_back(f.unpack - std::min(sum, f.unpack));
            }
            if (k == kSize)
                k = r.byte().value_or(kEnd);
            // Digests only of the files whose folder gives none of its own.
            uint64_t wanted = 0;
            for (const Folder& f : s.folders)
                wanted += (f.streams == 1 && f.crc) ? 0 : f.streams;
            std::vector<std::optional<uint32_t>> crcs(wanted);
            if (k == kCrc)
                crcs = r.digests(wanted);
            if (k == kCrc)
                k = r.byte().value_or(kEnd);
            size_t next = 0;
            for (const Folder& f : s.folders)
                for (uint64_t i = 0; i < f.streams; ++i)
                    s.subCrcs.push_back(f.streams == 1 && f.crc ? f.crc : (next < crcs.size() ? crcs[next++] : std::nullopt));
            if (k != kEnd)
                return false;
        } else {
            return false;
        }
    }
    return r.ok();
}

// Sums every Copy folder's files against their CRCs; the offset of the first
// that does not match, or nothing.
std::optional<uint64_t> badStoredData(Cursor& c, const Streams& s, uint64_t size)
{
    if (s.packSizes.size() < s.folders.size())
        return std::nullopt;
    uint64_t pack = kStartHeader + s.packPos;
    size_t file = 0;
    for (size_t i = 0; i < s.folders.size(); ++i) {
        const Folder& f = s.folders[i];
        const uint64_t streams = s.subSizes.empty() ? 1 : f.streams;
        uint64_t pos = pack;
        for (uint64_t k = 0; k < streams; ++k, ++file) {
            const uint64_t len = s.subSizes.empty() ? f.unpack : (file < s.subSizes.size() ? s.subSizes[file] : 0);
            const std::optional<uint32_t> want = s.subCrcs.empty() ? f.crc : (file < s.subCrcs.size() ? s.subCrcs[file] : std::nullopt);
            if (f.copy && want && pos <= size && len <= size - pos) {
                const auto sum = crcOfRange(c, pos, len);
                if (sum && *sum != *want)
                    return pos;
            }
            pos += len;
        }
        pack += s.packSizes[i];
    }
    return std::nullopt;
}

}  // namespace

FormatCheck check7z(Cursor& c, uint64_t size)
{
    const auto startCrc = c.le32(8);
    const auto nextOffset = c.le64(12);
    const auto nextSize = c.le64(20);
    const auto nextCrc = c.le32(28);
    const auto startSum = crcOfRange(c, kStartCrcFrom, kStartCrcLength);
    if (!startCrc || !nextOffset || !nextSize || !nextCrc || !startSum)
        return {};
    if (*startSum != *startCrc)
        return damaged(0, "its 7z start header fails its CRC");
    const uint64_t header = kStartHeader + *nextOffset;
    if (*nextSize > kMaxHeader || header > size || *nextSize > size - header)
        return {};
    const auto headerSum = crcOfRange(c, header, *nextSize);
    if (!headerSum)
        return {};
    if (*headerSum != *nextCrc)
        return damaged(header, "its 7z header at byte " + std::to_string(header) + " fails its CRC");
    const auto bytes = c.view(header, static_cast<size_t>(*nextSize));
    FormatCheck ok;
    ok.outcome = FormatCheck::Outcome::Whole;
    ok.validBytes = size;
    if (!bytes || bytes->u8(0) != kHeader)
        return ok;  // an encoded header: its data is compressed, not decoded here
    Reader r(std::vector<uint8_t>(bytes->data() + 1, bytes->data() + bytes->size()));
    Streams main;
    for (uint8_t id = r.byte().value_or(kEnd); id != kEnd && r.ok(); id = r.byte().value_or(kEnd)) {
        if (id == kArchiveProperties) {
            for (uint8_t p = r.byte().value_or(kEnd); p != kEnd && r.ok(); p = r.byte().value_or(kEnd))
                r.skip(r.number());
        } else if (id == kAdditionalStreams) {
            Streams ignored;
            if (!readStreams(r, ignored))
                return ok;
        } else if (id == kMainStreams) {
            if (!readStreams(r, main))
                return ok;
            break;
        } else {
            break;
        }
    }
    if (const auto bad = badStoredData(c, main, size))
        return damaged(*bad, "its 7z data at byte " + std::to_string(*bad) + " fails its CRC");
    return ok;
}

}  // namespace kx::marlowen
