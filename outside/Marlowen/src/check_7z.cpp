// Implementation notes: the 7z check (7zFormat.txt). The start header's CRC
// covers where the next header lies and its CRC; the next header's CRC covers
// it. The header lists the archive's packed streams and, per folder and per
// file, the CRC of the unpacked data. Folders of one coder are decoded and
// summed against it: stored (Copy), LZMA and LZMA2 (the system's liblzma,
// its memory bounded before it starts), Deflate (zlib). A packed header is
// decoded the same way first. Folders of several coders (filters, ciphers)
// and other methods stay unchecked.
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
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
constexpr uint8_t kEncodedHeader = 0x17;
// A coder's first byte: the length of its method id, then whether its stream
// counts and its properties follow.
constexpr uint8_t kCoderIdSize = 0x0F, kCoderComplex = 0x10, kCoderProps = 0x20;
constexpr uint64_t kMaxDecoderMemory = 256 * kMiB;
constexpr size_t kStep = 256 * kKiB;
constexpr size_t kOut = 256 * kKiB;

enum Id : uint8_t {
    kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreams = 0x03, kMainStreams = 0x04,
    kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreams = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B,
    kUnpackSize = 0x0C, kNumUnpackStream = 0x0D,
};

enum class Method { Other, Copy, Lzma, Lzma2, Deflate };

struct Folder {
    Method method = Method::Other;  // of its one coder; Other for several
    std::vector<uint8_t> props;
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
        const unsigned idSize = flags & kCoderIdSize;
        std::vector<uint8_t> id;
        for (unsigned k = 0; k < idSize; ++k)
            id.push_back(r.byte().value_or(0));
        uint64_t in = 1, out = 1;
        if (flags & kCoderComplex) {
            in = r.number();
            out = r.number();
        }
        std::vector<uint8_t> props;
        if (flags & kCoderProps) {
            const uint64_t n = r.number();
            if (n > kMaxProps)
                return false;
            for (uint64_t k = 0; k < n; ++k)
                props.push_back(r.byte().value_or(0));
        }
        ins += in;
        outs += out;
        f.method = Method::Other;
        if (coders == 1 && in == 1 && out == 1) {
            f.props = props;
            if (id == std::vector<uint8_t>{0x00})
                f.method = Method::Copy;
            else if (id == std::vector<uint8_t>{0x03, 0x01, 0x01})
                f.method = Method::Lzma;
            else if (id == std::vector<uint8_t>{0x21})
                f.method = Method::Lzma2;
            else if (id == std::vector<uint8_t>{0x04, 0x01, 0x08})
                f.method = Method::Deflate;
        }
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

// Decodes one folder's packed bytes in steps, handing each piece of output
// to `sink`; false when the data does not decode to `unpack` bytes.
class FolderDecoder {
public:
    FolderDecoder(Cursor& c, const Folder& f, uint64_t at, uint64_t packed) : m_c(c), m_f(f), m_at(at), m_packed(packed) {}
    template <typename Sink>
    std::optional<bool> run(Sink sink);

private:
    template <typename Sink>
    bool copy(Sink& sink);
    template <typename Sink>
    std::optional<bool> lzma(Sink& sink);
    template <typename Sink>
    bool deflate(Sink& sink);

    Cursor& m_c;
    const Folder& m_f;
    uint64_t m_at, m_packed;
};

template <typename Sink>
std::optional<bool> FolderDecoder::run(Sink sink)
{
    switch (m_f.method) {
    case Method::Copy:
        return copy(sink);
    case Method::Lzma:
    case Method::Lzma2:
        return lzma(sink);
    case Method::Deflate:
        return deflate(sink);
    case Method::Other:
        break;
    }
    return std::nullopt;
}

template <typename Sink>
bool FolderDecoder::copy(Sink& sink)
{
    if (m_f.unpack != m_packed)
        return false;
    for (uint64_t done = 0; done < m_packed;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kStep, m_packed - done));
        const auto v = m_c.view(m_at + done, len);
        if (!v)
            return false;
        sink(v->data(), len);
        done += len;
    }
    return true;
}

// LZMA streams in 7z carry no end marker: decoding stops at the unpacked size.
template <typename Sink>
std::optional<bool> FolderDecoder::lzma(Sink& sink)
{
    lzma_filter filters[2] = {{m_f.method == Method::Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, m_f.props.data(), m_f.props.size()) != LZMA_OK)
        return std::nullopt;
    lzma_stream zs = LZMA_STREAM_INIT;
    const bool fits = lzma_raw_decoder_memusage(filters) <= kMaxDecoderMemory;
    const bool ready = fits && lzma_raw_decoder(&zs, filters) == LZMA_OK;
    std::free(filters[0].options);
    if (!ready) {
        lzma_end(&zs);
        return std::nullopt;  // too much memory to check, or options this library refuses
    }
    // Fresh memory costs a page fault a page on every call: each thread keeps its buffer.
    thread_local std::vector<uint8_t> out(kOut);
    uint64_t produced = 0, used = 0;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK && produced < m_f.unpack) {
        std::optional<kx::ByteView> v;
        if (zs.avail_in == 0 && used < m_packed) {
            const size_t len = static_cast<size_t>(std::min<uint64_t>(kStep, m_packed - used));
            v = m_c.view(m_at + used, len);
            if (!v)
                break;
            zs.next_in = v->data();
            zs.avail_in = len;
            used += len;
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<size_t>(std::min<uint64_t>(out.size(), m_f.unpack - produced));
        rc = lzma_code(&zs, used < m_packed ? LZMA_RUN : LZMA_FINISH);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), m_f.unpack - produced)) - zs.avail_out;
        sink(out.data(), n);
        produced += n;
        if (!spendDecoded(n) || (n == 0 && zs.avail_in == 0 && used >= m_packed))
            break;
    }
    lzma_end(&zs);
    return produced == m_f.unpack && (rc == LZMA_OK || rc == LZMA_STREAM_END);
}

template <typename Sink>
bool FolderDecoder::deflate(Sink& sink)
{
    uint64_t produced = 0;
    const auto end = inflateRaw(m_c, m_at, m_at + m_packed, [&](const uint8_t* p, size_t n) {
        sink(p, n);
        produced += n;
    });
    return end && produced == m_f.unpack;
}

// Decodes every folder of one coder and sums its files against their CRCs;
// the offset of the first folder whose data fails, or nothing.
std::optional<uint64_t> badFolderData(Cursor& c, const Streams& s, uint64_t size)
{
    if (s.packSizes.size() < s.folders.size())
        return std::nullopt;
    uint64_t pack = kStartHeader + s.packPos;
    size_t file = 0;
    for (size_t i = 0; i < s.folders.size(); ++i) {
        const Folder& f = s.folders[i];
        const uint64_t at = pack;
        pack += s.packSizes[i];
        // Each file of the folder: its length and CRC (the folder's own when it holds one file).
        std::vector<std::pair<uint64_t, std::optional<uint32_t>>> files;
        const uint64_t streams = s.subSizes.empty() ? 1 : f.streams;
        for (uint64_t k = 0; k < streams; ++k, ++file) {
            const uint64_t len = s.subSizes.empty() ? f.unpack : (file < s.subSizes.size() ? s.subSizes[file] : 0);
            files.push_back({len, s.subCrcs.empty() ? f.crc : (file < s.subCrcs.size() ? s.subCrcs[file] : std::nullopt)});
        }
        if (at > size || s.packSizes[i] > size - at || files.empty())
            continue;
        size_t current = 0;
        uint64_t left = files[0].first;
        uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
        uint32_t whole = crc;
        bool matches = true;
        auto sink = [&](const uint8_t* p, size_t n) {
            whole = static_cast<uint32_t>(crc32(whole, p, static_cast<uInt>(n)));
            while (n > 0 && current < files.size()) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(n, left));
                crc = static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(take)));
                p += take;
                n -= take;
                left -= take;
                if (left == 0) {
                    matches = matches && (!files[current].second || *files[current].second == crc);
                    crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
                    if (++current < files.size())
                        left = files[current].first;
                }
            }
        };
        const auto decoded = FolderDecoder(c, f, at, s.packSizes[i]).run(sink);
        if (decoded && (!*decoded || !matches || (f.crc && streams > 1 && *f.crc != whole)))
            return at;
    }
    return std::nullopt;
}

// A packed header: its streams info, then its one folder decoded into memory.
std::optional<std::vector<uint8_t>> unpackHeader(Cursor& c, Reader& r, uint64_t size, bool& bad)
{
    Streams s;
    if (!readStreams(r, s) || s.folders.size() != 1 || s.packSizes.size() != 1 || s.folders[0].unpack > kMaxHeader)
        return std::nullopt;
    const uint64_t at = kStartHeader + s.packPos;
    if (at > size || s.packSizes[0] > size - at)
        return std::nullopt;
    std::vector<uint8_t> out;
    const auto decoded = FolderDecoder(c, s.folders[0], at, s.packSizes[0]).run(
        [&out](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    if (!decoded)
        return std::nullopt;
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
    bad = !*decoded || (s.folders[0].crc && *s.folders[0].crc != crc);
    return out;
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
        return damagedFrom(0, "its 7z start header fails its CRC");
    const uint64_t header = kStartHeader + *nextOffset;
    if (*nextSize > kMaxHeader || header > size || *nextSize > size - header)
        return {};
    const auto headerSum = crcOfRange(c, header, *nextSize);
    if (!headerSum)
        return {};
    if (*headerSum != *nextCrc)
        return damagedFrom(header, "its 7z header at byte " + std::to_string(header) + " fails its CRC");
    const auto bytes = c.view(header, static_cast<size_t>(*nextSize));
    const FormatCheck ok = wholeFind(size);
    if (!bytes || (bytes->u8(0) != kHeader && bytes->u8(0) != kEncodedHeader))
        return ok;
    std::vector<uint8_t> plain(bytes->data(), bytes->data() + bytes->size());
    if (plain[0] == kEncodedHeader) {
        Reader packed(std::vector<uint8_t>(plain.begin() + 1, plain.end()));
        bool bad = false;
        auto unpacked = unpackHeader(c, packed, size, bad);
        if (bad)
            return damagedFrom(kStartHeader, "its packed 7z header fails its CRC");
        if (!unpacked || unpacked->empty() || (*unpacked)[0] != kHeader)
            return ok;
        plain = std::move(*unpacked);
    }
    Reader r(std::vector<uint8_t>(plain.begin() + 1, plain.end()));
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
    if (const auto bad = badFolderData(c, main, size))
        return damagedFrom(*bad, "its 7z data at byte " + std::to_string(*bad) + " fails its CRC");
    return ok;
}

}  // namespace kx::marlowen
