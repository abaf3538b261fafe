// Implementation notes: the manifest is opened "rb" and never created or
// written: a missing file gives no record and leaves the backup as it was.
// Positions are 64-bit (fseeko/ftello). Every string is at most 65534 bytes and
// reads only what the file holds. The plain walk hands a damaged record over
// as far as it was read and ends at the end of the file or when a record
// consumes nothing; the checked walk stops before a damaged record, so what
// it reports is whole and the caller learns why the rest is missing.
#include "mbdb_codec.h"

#include <sys/types.h>

#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <unordered_set>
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
constexpr unsigned char kHeaderBytes[kHeaderSize] = {'m', 'b', 'd', 'b', 5, 0};
// Fixed block: mode u16, inode u64, uid, gid, three times (u32 each), size
// u64, protection u8, property count u8.
constexpr size_t kModeOffset = 0;
constexpr size_t kSizeOffset = 30;
constexpr size_t kSizeBytes = 8;
constexpr int kByteBits = 8;
constexpr quint16 kFileTypeMask = 0xF000;
constexpr quint16 kRegularFileType = 0x8000;
constexpr int kRecordStrings = 5;  // domain, path, link target, data hash, encryption key

off_t fileSize(FILE* f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    const off_t size = ftello(f);
    if (fseeko(f, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// The bytes left from the stream's position to `size`.
quint64 bytesLeft(FILE* f, quint64 size)
{
    const off_t at = ftello(f);
    return at < 0 || static_cast<quint64>(at) >= size ? 0 : size - static_cast<quint64>(at);
}

// One length-prefixed string. False (with the reason) when its length field
// or its bytes run past `size`; what the file holds is read all the same.
bool readCheckedString(FILE* file, quint64 size, std::string& out, std::string* why = nullptr)
{
    out.clear();
    unsigned char field[sizeof(quint16)] = {};
    if (!file || std::fread(field, 1, sizeof(field), file) != sizeof(field)) {
        if (why)
            *why = "a length field is cut short";
        return false;
    }
    const quint16 length = static_cast<quint16>((field[0] << kByteBits) | field[1]);
    if (length == 0 || length == kEmptyMarker)
        return true;
    const quint64 left = bytesLeft(file, size);
    std::vector<char> buffer(length);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    out.assign(buffer.data(), got);
    if (got == length)
        return true;
    if (why)
        *why = "a string of " + std::to_string(length) + " bytes runs past the end of the file (" +
               std::to_string(left) + " bytes left)";
    return false;
}

quint64 beValue(const unsigned char* bytes, size_t count)
{
    quint64 v = 0;
    for (size_t i = 0; i < count; ++i)
        v = (v << kByteBits) | bytes[i];
    return v;
}

// One record at the stream's position; false (with the reason) when it runs
// past the end of the file, the fields read so far filled all the same.
bool readRecord(FILE* f, quint64 size, MbdbRecord& record, std::string& why)
{
    bool whole = true;
    std::string strings[kRecordStrings];
    for (std::string& s : strings)
        if (!readCheckedString(f, size, s, whole ? &why : nullptr))
            whole = false;
    // Handed on as zero-terminated texts, as the plain walk hands them.
    record.domain.assign(strings[0].c_str());
    record.path.assign(strings[1].c_str());
    unsigned char block[kFixedBlockSize] = {};
    if (std::fread(block, 1, sizeof(block), f) != sizeof(block) && whole) {
        whole = false;
        why = "its fixed block is cut short";
    }
    record.mode = static_cast<quint16>(beValue(block + kModeOffset, sizeof(quint16)));
    record.size = beValue(block + kSizeOffset, kSizeBytes);
    const unsigned properties = block[kPropertyCountByte];
    std::string ignored;
    for (unsigned i = 0; i < properties * 2; ++i)
        if (!readCheckedString(f, size, ignored, whole ? &why : nullptr))
            whole = false;
    return whole;
}

// Empty when the file opens with the header; else why not.
std::string checkHeader(FILE* f, quint64 size)
{
    unsigned char header[kHeaderSize] = {};
    const size_t got = std::fread(header, 1, sizeof(header), f);
    if (got < sizeof(header))
        return "its header is cut short (" + std::to_string(size) + " of " + std::to_string(kHeaderSize) + " bytes)";
    if (std::memcmp(header, kHeaderBytes, sizeof(header)) != 0)
        return "it does not begin with the header of a file index";
    return {};
}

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
    std::string out;
    readCheckedString(file, std::numeric_limits<quint64>::max(), out);
    return out;
}

void mbdbcodec::ParseMbdb(const char* mbdbPath, MbdbCallback callback, void* user)
{
    if (!mbdbPath || !*mbdbPath)
        return;
    FILE* f = OpenBackupStreamOrTell(mbdbPath);
    if (!f)
        return;
    const off_t size = fileSize(f);
    if (size < 0) {
        std::fclose(f);
        return;
    }
    char header[kHeaderSize];
    (void)!std::fread(header, 1, sizeof(header), f);

    off_t position = 0;
    while (size > 0 && position < size) {
        MbdbRecord record;
        std::string damage;
        readRecord(f, static_cast<quint64>(size), record, damage);
        const off_t next = ftello(f);
        // A read error that leaves the position where it was would loop for ever.
        const bool stuck = next <= position;
        position = next;
        int stop = 0;
        if (callback)
            stop = callback(static_cast<quint64>(position), static_cast<quint64>(size), record.domain.c_str(),
                            record.path.c_str(), user);
        if (stop != 0 || stuck || position < 0)
            break;
    }
    std::fclose(f);
}

MbdbWalkResult mbdbcodec::WalkMbdb(const char* mbdbPath, MbdbRecordCallback callback, void* user, bool once)
{
    MbdbWalkResult result;
    auto refuse = [&result](std::string why) {
        result.state = result.records > 0 ? MbdbWalkResult::State::Partial : MbdbWalkResult::State::Unreadable;
        result.reason = std::move(why);
        return result;
    };
    const std::string path = mbdbPath ? mbdbPath : "";
    std::string why;
    FILE* f = path.empty() ? nullptr : OpenPlainBackupStream(path, &why);
    if (!f) {
        struct stat st {};
        return refuse(!path.empty() && ::lstat(path.c_str(), &st) != 0 ? "it is missing" : why);
    }
    const off_t end = fileSize(f);
    const std::string opening = end <= 0 ? std::string() : checkHeader(f, static_cast<quint64>(end));
    if (end <= 0 || !opening.empty()) {
        std::fclose(f);
        return refuse(end < 0 ? "its size cannot be read" : end == 0 ? "it is empty" : opening);
    }
    const auto size = static_cast<quint64>(end);
    std::unordered_set<std::string> seen;
    quint64 position = kHeaderSize;
    while (position < size) {
        MbdbRecord record;
        std::string damage;
        const bool whole = readRecord(f, size, record, damage);
        const off_t next = ftello(f);
        if (!whole || next < 0 || static_cast<quint64>(next) <= position) {
            if (damage.empty())
                damage = "it could not be read";
            std::fclose(f);
            return refuse("record " + std::to_string(result.records + 1) + " at byte " + std::to_string(position) +
                          ": " + damage);
        }
        position = static_cast<quint64>(next);
        ++result.records;
        if (once && !seen.insert(record.domain + '\0' + record.path).second) {
            ++result.repeats;
            continue;
        }
        record.position = position;
        record.fileSize = size;
        if (callback && callback(record, user) != 0) {
            result.stopped = true;
            break;
        }
    }
    std::fclose(f);
    return result;
}

MbdbRecord MbdbRecordOf(quint64 position, quint64 fileSize, const char* domain, const char* path)
{
    MbdbRecord record;
    record.position = position;
    record.fileSize = fileSize;
    record.domain = domain ? domain : "";
    record.path = path ? path : "";
    return record;
}

bool MbdbRecord::IsRegularFile() const
{
    return (mode & kFileTypeMask) == kRegularFileType;
}

void TellMbdbWalk(const std::string& mbdbPath, const MbdbWalkResult& walk)
{
    if (walk.state == MbdbWalkResult::State::Unreadable)
        ReportBackupProblem("Skipped " + mbdbPath + ": " + walk.reason + ".");
    else if (walk.state == MbdbWalkResult::State::Partial)
        ReportBackupProblem("Read only part of " + mbdbPath + " (" + std::to_string(walk.records) +
                            " records): " + walk.reason + ".");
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
