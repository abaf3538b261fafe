// Implementation notes: the manifest is opened "rb" and never created or
// written: a missing file gives no record and leaves the backup as it was.
// Positions are 64-bit (fseeko/ftello). Every string is at most 65534 bytes and
// reads only what the file holds, so a damaged manifest gives partial records;
// the walk ends at the end of the file or when a record consumes nothing.
#include "mbdb_codec.h"

#include <sys/types.h>

#include <cstring>
#include <vector>

#include "backup_files.h"
#include "path_helpers.h"

namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kFixedBlockSize = 40;
constexpr size_t kPropertyCountByte = 39;
constexpr unsigned short kEmptyMarker = 0xFFFF;
constexpr int kDigestSize = 20;
constexpr int kBlockBytes = 64;
constexpr int kBlockWords = 16;
constexpr int kScheduleWords = 80;
constexpr int kLastBlockLimit = 55;  // at most this many bytes leave room for 0x80 and the length

bool hostIsBigEndian()
{
    const unsigned short probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

}  // namespace

void mbdbcodec::ReverseBytes(void* data, int count)
{
    static const bool bigEndian = hostIsBigEndian();
    if (bigEndian || !data || count < 2)
        return;
    auto* bytes = static_cast<unsigned char*>(data);
    for (int i = 0, j = count - 1; i < j; ++i, --j) {
        const unsigned char t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
}

std::string mbdbcodec::ReadString(FILE* file)
{
    unsigned short length = 0;
    if (!file || std::fread(&length, 1, sizeof(length), file) != sizeof(length))
        return {};
    if (length == 0 || length == kEmptyMarker)
        return {};
    ReverseBytes(&length, sizeof(length));
    std::vector<char> buffer(length);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    return std::string(buffer.data(), got);
}

void mbdbcodec::ParseMbdb(const char* mbdbPath, MbdbCallback callback, void* user)
{
    if (!mbdbPath || !*mbdbPath)
        return;
    FILE* f = OpenBackupStreamOrTell(mbdbPath);
    if (!f)
        return;
    if (fseeko(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return;
    }
    const off_t size = ftello(f);
    fseeko(f, 0, SEEK_SET);
    char header[kHeaderSize];
    (void)!std::fread(header, 1, sizeof(header), f);

    off_t position = 0;
    while (size > 0 && position < size) {
        const std::string domain = ReadString(f);
        const std::string path = ReadString(f);
        ReadString(f);  // link target
        ReadString(f);  // data hash
        ReadString(f);  // encryption key
        unsigned char block[kFixedBlockSize] = {};
        (void)!std::fread(block, 1, sizeof(block), f);
        const unsigned properties = block[kPropertyCountByte];
        for (unsigned i = 0; i < properties; ++i) {
            ReadString(f);
            ReadString(f);
        }
        const off_t next = ftello(f);
        // A read error that leaves the position where it was would loop for ever.
        const bool stuck = next <= position;
        position = next;
        int stop = 0;
        if (callback)
            stop = callback(static_cast<quint64>(position), static_cast<quint64>(size), domain.c_str(), path.c_str(),
                            user);
        if (stop != 0 || stuck || position < 0)
            break;
    }
    std::fclose(f);
}

// ---- SHA-1 ----

unsigned rol(unsigned value, unsigned steps)
{
    steps &= 31u;
    return steps == 0 ? value : ((value << steps) | (value >> (32u - steps)));
}

void clearWBuffert(unsigned* w)
{
    for (int i = 0; i < kBlockWords; ++i)
        w[i] = 0;
}

void innerHash(unsigned* state, unsigned* w)
{
    for (int i = kBlockWords; i < kScheduleWords; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    unsigned a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < kScheduleWords; ++i) {
        unsigned f;
        unsigned k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const unsigned t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void calc_sha1(const void* src, int length, unsigned char* hash)
{
    unsigned state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    unsigned w[kScheduleWords];
    const auto* bytes = static_cast<const unsigned char*>(src);
    if (length < 0 || !bytes)
        length = 0;
    int offset = 0;
    while (length - offset >= kBlockBytes) {
        for (int i = 0; i < kBlockWords; ++i) {
            const unsigned char* p = bytes + offset + i * 4;
            w[i] = (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
        }
        innerHash(state, w);
        offset += kBlockBytes;
    }
    const int rest = length - offset;
    clearWBuffert(w);
    for (int i = 0; i < rest; ++i)
        w[i >> 2] |= unsigned(bytes[offset + i]) << ((3 - (i & 3)) << 3);
    w[rest >> 2] |= 0x80u << ((3 - (rest & 3)) << 3);
    if (rest > kLastBlockLimit) {
        innerHash(state, w);
        clearWBuffert(w);
    }
    w[kBlockWords - 1] = static_cast<unsigned>(length) << 3;
    innerHash(state, w);
    for (int i = 0; i < kDigestSize; ++i)
        hash[i] = static_cast<unsigned char>(state[i >> 2] >> ((3 - (i & 3)) << 3));
}

std::string MbdbContentName(const std::string& domain, const std::string& path)
{
    const std::string text = domain + "-" + path;
    unsigned char digest[kDigestSize];
    calc_sha1(text.data(), static_cast<int>(text.size()), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    name.reserve(kDigestSize * 2);
    for (unsigned char b : digest) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
    }
    return name;
}

std::string MbdbContentPath(const char* mbdbPath, const std::string& domain, const std::string& path)
{
    return ExtractFilePathA(mbdbPath) + MbdbContentName(domain, path);
}
