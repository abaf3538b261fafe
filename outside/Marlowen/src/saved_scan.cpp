// Implementation notes: the raw saved-scan file.
//
//   offset   length        content
//   0        m + 404       common head (kx/scan_head.h), magic kMagic, no extra block
//   h        4             body version (kBodyVersion), bits 16-31 the reading
//                          (kReading) that made its finds
//   h + 4    4             type count T (at most kMaxTypes)
//   h + 8    8             find count N
//   h + 16   8 x T         type names, NUL-padded
//   ...      20 x N        finds: u64 offset, u64 size, u32 type index
//   ...      8             (version 3) piece count P
//   ...      20 x P        (version 3) pieces: u32 find index, u64 partition
//                          offset, u64 length; in find order, each find's in
//                          the order of its bytes, the first at its offset
//   ...      8             (version 3) own-bytes count O
//   ...      12 x O        (version 3) u32 find index, u64 own bytes (fewer
//                          than its size: a read past them fails); in find order
//   ...      8             (with kChecksFollow) damage count D
//   ...      D records     (with kChecksFollow) u32 find index, u64 bytes its
//                          format accepts, u16 reason length R, R bytes of
//                          reason (printable ASCII); in rising find order
//   end - 4  4             CRC-32 of every byte before it
//
// A find with pieces (a file read through an ext volume's pointer blocks)
// lies where they say, and they hold exactly its own bytes; a find without
// lies in one piece from its offset. Version 3 is written only when some
// find has pieces or ends its own bytes early, so other scans keep the first
// layout. Version 2, written by earlier versions, is still read: after the
// finds it lists the blocks to skip (u64 count, then 20 bytes each: u32 find
// index, u64 partition offset, u64 length, in find order; a length of 0
// marks where the find's own bytes end). The bit kChecksFollow in the
// version marks a body that ends with the finds its own format tells as
// damaged; it is set only when there are such finds, so readers that do not
// know it refuse the file instead of losing what it tells.
// The reading says how the finds were read from the disk (sized, mapped
// through pointer blocks, checked). A file of an earlier reading (0: every
// file written before it was kept) still loads, but its sizes and pieces may
// be that reading's mistakes: on reopening each find is read again from the
// disk as a scan reads it now, and one that is not found there again keeps
// what was saved and is told. A later reading than this one is refused.
// The checksum lets the reader refuse a damaged file instead of loading finds
// that point at the wrong bytes. The file is written next to its target and
// renamed over it (kx/saved_scan_file.h), so a failed save never leaves half a file behind.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"
#include "results.h"
#include "saved_scan.h"

namespace kx::marlowen {
namespace {

constexpr std::string_view kMagic = kx::scanhead::kMagicRawCarve;
constexpr uint32_t kBodyVersion = 1;
constexpr uint32_t kBodyVersionSkips = 2;
constexpr uint32_t kBodyVersionPieces = 3;
constexpr uint32_t kChecksFollow = 0x100;
constexpr uint32_t kVersionBits = 0xFFFF;
constexpr unsigned kReadingShift = 16;
// Raised whenever a change reads some file differently from the disk.
constexpr uint32_t kReading = 1;
constexpr uint64_t kDamageCount = 8;
constexpr uint64_t kDamageFixed = 14;  // index, valid bytes, reason length
constexpr uint16_t kMaxReason = 512;
constexpr uint64_t kSkipRecord = 20;
constexpr uint64_t kPieceRecord = 20;
constexpr uint64_t kOwnRecord = 12;
constexpr uint64_t kCount = 8;
// A find's pieces (or skipped blocks): at most one per block of the largest find of 1 KiB blocks.
constexpr uint64_t kMaxPiecesPerFind = 1u << 22;
constexpr uint32_t kMaxTypes = 256;
constexpr uint64_t kFindRecord = 20;
constexpr uint64_t kBodyHeader = 16;
constexpr uint64_t kChecksum = 4;
constexpr int kSaved = 0, kBadArguments = -1, kWriteFailed = -2;
constexpr int kCannotOpen = -1, kCorrupt = -2;

struct KindMagic {
    std::string_view magic;
    unsigned kind;
};
constexpr KindMagic kKinds[] = {{kMagic, SCAN_RAW},
                                {kx::scanhead::kMagicNtfsDelete, SCAN_NTFS},
                                {kx::scanhead::kMagicNtfsFormat, SCAN_NTFS_FORMAT},
                                {kx::scanhead::kMagicFatDelete, SCAN_FAT},
                                {kx::scanhead::kMagicFatFormat, SCAN_FAT_FORMAT},
                                {kx::scanhead::kMagicHfspDelete, SCAN_HFSP}};

void putLe(std::vector<uint8_t>& out, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void serializePieces(std::vector<uint8_t>& body);
void serializeDamage(std::vector<uint8_t>& body);

std::vector<uint8_t> serializeBody()
{
    const ResultSet& r = results();
    std::vector<uint8_t> body;
    const bool pieces = !r.pieces.empty() || !r.ownBytes.empty();
    const uint32_t checks = r.damage.empty() ? 0 : kChecksFollow;
    putLe(body, (pieces ? kBodyVersionPieces : kBodyVersion) | checks | (kReading << kReadingShift), 4);
    putLe(body, r.types.size(), 4);
    putLe(body, r.nodes.size(), 8);
    for (const TypeList& t : r.types) {
        char name[MARLOWEN_TYPE_SIZE] = {};
        std::strncpy(name, t.name.c_str(), MARLOWEN_TYPE_SIZE - 1);
        body.insert(body.end(), name, name + MARLOWEN_TYPE_SIZE);
    }
    for (const search_space_node& n : r.nodes) {
        size_t index = 0;
        while (index < r.types.size() && r.types[index].name != n.type)
            ++index;
        putLe(body, n.offset, 8);
        putLe(body, n.size, 8);
        putLe(body, index, 4);
    }
    if (pieces)
        serializePieces(body);
    if (checks)
        serializeDamage(body);
    return body;
}

void serializePieces(std::vector<uint8_t>& body)
{
    const ResultSet& r = results();
    uint64_t count = 0;
    for (const auto& entry : r.pieces)
        count += entry.second.size();
    putLe(body, count, 8);
    uint64_t index = 0;
    for (const search_space_node& n : r.nodes) {
        for (const Extent& e : piecesOf(&n)) {
            putLe(body, index, 4);
            putLe(body, e.at, 8);
            putLe(body, e.length, 8);
        }
        ++index;
    }
    putLe(body, r.ownBytes.size(), 8);
    index = 0;
    for (const search_space_node& n : r.nodes) {
        const uint64_t own = ownBytesOf(&n);
        if (own < n.size) {
            putLe(body, index, 4);
            putLe(body, own, 8);
        }
        ++index;
    }
}

void serializeDamage(std::vector<uint8_t>& body)
{
    const ResultSet& r = results();
    putLe(body, r.damage.size(), 8);
    uint64_t index = 0;
    for (const search_space_node& n : r.nodes) {
        if (const Damage* d = damageOf(&n)) {
            const std::string reason = d->reason.substr(0, kMaxReason);
            putLe(body, index, 4);
            putLe(body, d->validBytes, 8);
            putLe(body, reason.size(), 2);
            body.insert(body.end(), reason.begin(), reason.end());
        }
        ++index;
    }
}

bool validTypeName(kx::ByteView name)
{
    if (name.data()[0] == 0 || name.data()[MARLOWEN_TYPE_SIZE - 1] != 0)
        return false;
    bool ended = false;
    for (size_t i = 0; i < MARLOWEN_TYPE_SIZE; ++i) {
        const uint8_t b = name.data()[i];
        if (b == 0)
            ended = true;
        else if (ended || !((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')))
            return false;
    }
    return true;
}

}  // namespace

int saveScan(Partiton_Struct* part, const char* path)
{
    if (!part || !path || !*path)
        return kBadArguments;
    std::vector<uint8_t> body;
    {
        std::lock_guard<std::mutex> guard(engineLock());
        body = serializeBody();
    }
    uint8_t id[kx::scanhead::kIdentitySize];
    kx::scanhead::buildIdentity(*part, id);
    std::vector<uint8_t> file = kx::scanhead::scanHeadImage(kMagic, id, *part, kx::ByteView());
    if (file.empty())
        return kWriteFailed;
    file.insert(file.end(), body.begin(), body.end());
    putLe(file, crc32(0L, file.data(), static_cast<uInt>(file.size())), 4);
    const bool saved = kx::scanhead::writeFileAtomically(
        path, [&](std::FILE* f) { return std::fwrite(file.data(), 1, file.size(), f) == file.size(); });
    return saved ? kSaved : kWriteFailed;
}

namespace {

struct LoadedFind {
    uint64_t offset, size;
    uint32_t type;
    std::vector<Extent> pieces;
    uint64_t own = UINT64_MAX;
    bool damaged = false;
    Damage damage = {};
};

// Version 2: the blocks to skip after the finds. Each lies after the previous
// one, among the find's own bytes (some of them come before it), and the
// find's whole span fits in 64 bits. They become the pieces between them.
// Gives the bytes the section takes (0 when it is damaged).
uint64_t parseSkips(kx::ByteView rest, std::vector<LoadedFind>& finds)
{
    const auto count = rest.le64(0);
    if (!count || *count == 0 || *count > (rest.size() - kCount) / kSkipRecord)
        return 0;
    std::vector<std::vector<Extent>> skips(finds.size());
    std::vector<uint64_t> skipped(finds.size(), 0);
    for (uint64_t i = 0; i < *count; ++i) {
        const uint64_t at = kCount + i * kSkipRecord;
        const uint32_t index = *rest.le32(at);
        const Extent sk{*rest.le64(at + 4), *rest.le64(at + 12)};
        if (index >= finds.size() || finds[index].own != UINT64_MAX)
            return 0;
        LoadedFind& f = finds[index];
        const uint64_t floor = skips[index].empty() ? f.offset : skips[index].back().at + skips[index].back().length;
        const auto total = kx::checkedAdd(skipped[index], sk.length);
        if (sk.at <= floor || !kx::checkedAdd(sk.at, sk.length) || !total
            || sk.at - f.offset - skipped[index] >= f.size || !kx::checkedAdd(f.size, *total)
            || !kx::checkedAdd(f.offset, f.size + *total) || skips[index].size() >= kMaxPiecesPerFind)
            return 0;
        // The end of the find's own bytes: nothing of it may follow.
        if (sk.length == 0) {
            f.own = sk.at - f.offset - skipped[index];
            continue;
        }
        skipped[index] = *total;
        skips[index].push_back(sk);
    }
    for (size_t i = 0; i < finds.size(); ++i) {
        LoadedFind& f = finds[i];
        if (skips[i].empty() && f.own == UINT64_MAX)
            continue;
        const uint64_t own = std::min(f.size, f.own);
        uint64_t at = f.offset, held = 0;
        for (size_t k = 0; k <= skips[i].size() && held < own; ++k) {
            const uint64_t run = k < skips[i].size() ? std::min(skips[i][k].at - at, own - held) : own - held;
            if (run)
                f.pieces.push_back(Extent{at, run});
            held += run;
            if (k < skips[i].size())
                at = skips[i][k].at + skips[i][k].length;
        }
    }
    return kCount + *count * kSkipRecord;
}

// Version 3: each find's pieces hold exactly its own bytes, the first at its
// offset; own bytes are fewer than its size. Gives the bytes the section
// takes (0 when it is damaged).
uint64_t parsePieces(kx::ByteView rest, std::vector<LoadedFind>& finds)
{
    const auto count = rest.le64(0);
    if (!count || *count > (rest.size() - kCount) / kPieceRecord)
        return 0;
    const uint64_t ownAt = kCount + *count * kPieceRecord;
    const auto owns = rest.le64(ownAt);
    if (!owns || *owns > (rest.size() - ownAt - kCount) / kOwnRecord)
        return 0;
    uint64_t previous = 0;
    for (uint64_t i = 0; i < *owns; ++i) {
        const uint64_t at = ownAt + kCount + i * kOwnRecord;
        const uint32_t index = *rest.le32(at);
        const uint64_t own = *rest.le64(at + 4);
        if (index >= finds.size() || (i > 0 && index <= previous) || own >= finds[index].size)
            return 0;
        finds[index].own = own;
        previous = index;
    }
    std::vector<uint64_t> held(finds.size(), 0);
    for (uint64_t i = 0; i < *count; ++i) {
        const uint64_t at = kCount + i * kPieceRecord;
        const uint32_t index = *rest.le32(at);
        const Extent e{*rest.le64(at + 4), *rest.le64(at + 12)};
        if (index >= finds.size() || (i > 0 && index < previous))
            return 0;
        LoadedFind& f = finds[index];
        const uint64_t own = std::min(f.size, f.own);
        if (e.length == 0 || !kx::checkedAdd(e.at, e.length) || e.length > own - held[index]
            || (f.pieces.empty() && e.at != f.offset) || f.pieces.size() >= kMaxPiecesPerFind)
            return 0;
        f.pieces.push_back(e);
        held[index] += e.length;
        previous = index;
    }
    for (size_t i = 0; i < finds.size(); ++i)
        if (!finds[i].pieces.empty() && held[i] != std::min(finds[i].size, finds[i].own))
            return 0;
    return ownAt + kCount + *owns * kOwnRecord;
}

bool isReasonText(kx::ByteView text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (text.data()[i] < 0x20 || text.data()[i] > 0x7E)
            return false;
    return true;
}

// The finds told as damaged, after everything else: each record names a
// later find than the one before, inside the find's size, with a reason.
bool parseDamage(kx::ByteView rest, std::vector<LoadedFind>& finds)
{
    const auto count = rest.le64(0);
    if (!count || *count == 0 || *count > finds.size())
        return false;
    uint64_t pos = kDamageCount;
    int64_t previous = -1;
    for (uint64_t i = 0; i < *count; ++i) {
        const auto index = rest.le32(pos);
        const auto valid = rest.le64(pos + 4);
        const auto length = rest.le16(pos + 12);
        if (!index || !valid || !length || *length == 0 || *length > kMaxReason || *index >= finds.size()
            || static_cast<int64_t>(*index) <= previous || *valid > finds[*index].size)
            return false;
        const auto text = rest.sub(pos + kDamageFixed, *length);
        if (!text || !isReasonText(*text))
            return false;
        finds[*index].damaged = true;
        finds[*index].damage = Damage{*valid, std::string(reinterpret_cast<const char*>(text->data()), text->size())};
        previous = *index;
        pos += kDamageFixed + *length;
    }
    return pos == rest.size();
}

// Checks the whole body against the file's size and checksum; fills the lists.
bool parseBody(kx::ByteView file, uint64_t bodyAt, std::vector<std::string>& types, std::vector<LoadedFind>& finds,
               uint32_t& reading)
{
    if (file.size() < bodyAt + kBodyHeader + kChecksum)
        return false;
    const uint32_t stored = *file.le32(file.size() - kChecksum);
    if (crc32(0L, file.data(), static_cast<uInt>(file.size() - kChecksum)) != stored)
        return false;
    const kx::ByteView body = file.tail(bodyAt);
    const uint32_t word = *body.le32(0), typeCount = *body.le32(4);
    const uint32_t version = word & kVersionBits & ~kChecksFollow;
    const bool checks = (word & kChecksFollow) != 0;
    reading = word >> kReadingShift;
    const uint64_t findCount = *body.le64(8);
    if ((version != kBodyVersion && version != kBodyVersionSkips && version != kBodyVersionPieces)
        || typeCount > kMaxTypes || reading > kReading)
        return false;
    const uint64_t room = body.size() - kBodyHeader - kChecksum;
    const uint64_t typeBytes = uint64_t{typeCount} * MARLOWEN_TYPE_SIZE;
    if (typeBytes > room || findCount > (room - typeBytes) / kFindRecord)
        return false;
    const uint64_t findsEnd = kBodyHeader + typeBytes + findCount * kFindRecord;
    if (version == kBodyVersion && !checks && typeBytes + findCount * kFindRecord != room)
        return false;
    for (uint32_t i = 0; i < typeCount; ++i) {
        const kx::ByteView name = *body.sub(kBodyHeader + uint64_t{i} * MARLOWEN_TYPE_SIZE, MARLOWEN_TYPE_SIZE);
        if (!validTypeName(name))
            return false;
        types.emplace_back(reinterpret_cast<const char*>(name.data()));
    }
    uint64_t previous = 0;
    for (uint64_t i = 0; i < findCount; ++i) {
        const uint64_t at = kBodyHeader + typeBytes + i * kFindRecord;
        LoadedFind f{*body.le64(at), *body.le64(at + 8), *body.le32(at + 16), {}};
        if (f.type >= typeCount || f.offset < previous || !kx::checkedAdd(f.offset, f.size))
            return false;
        previous = f.offset;
        finds.push_back(std::move(f));
    }
    uint64_t pos = findsEnd;
    const uint64_t end = body.size() - kChecksum;
    if (version != kBodyVersion) {
        const kx::ByteView rest(body.data() + pos, end - pos);
        const uint64_t used = version == kBodyVersionSkips ? parseSkips(rest, finds) : parsePieces(rest, finds);
        if (used == 0)
            return false;
        pos += used;
    }
    if (checks)
        return parseDamage(kx::ByteView(body.data() + pos, end - pos), finds);
    return pos == end;
}

// A find carved from the partition lies inside it: in one piece, or each of its pieces.
bool insidePartition(const LoadedFind& f, uint64_t partitionSize)
{
    if (f.pieces.empty())
        return f.offset <= partitionSize && f.size <= partitionSize - f.offset;
    return std::all_of(f.pieces.begin(), f.pieces.end(), [&](const Extent& e) {
        return e.at <= partitionSize && e.length <= partitionSize - e.at;
    });
}

}  // namespace

int loadScan(const char* path, save_info* info)
{
    {
        std::lock_guard<std::mutex> guard(engineLock());
        clearResults();
    }
    if (!path)
        return kCannotOpen;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return kCannotOpen;
    kx::scanhead::ScanHead head;
    const kx::Status st = kx::scanhead::readScanHead(f, kMagic, 0, head);
    const auto size = kx::scanhead::fileSize(f);
    std::vector<uint8_t> file;
    if (st == kx::Status::Ok && size && *size <= UINT32_MAX) {
        file.resize(static_cast<size_t>(*size));
        if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(file.data(), 1, file.size(), f) != file.size())
            file.clear();
    }
    std::fclose(f);
    std::vector<std::string> types;
    std::vector<LoadedFind> finds;
    uint32_t reading = 0;
    if (file.empty() || !parseBody(kx::ByteView(file.data(), file.size()), head.extraOffset, types, finds, reading))
        return kCorrupt;
    // A find that does not lie inside the partition was never carved from it.
    uint32_t refused = 0;
    {
        std::lock_guard<std::mutex> guard(engineLock());
        for (LoadedFind& lf : finds) {
            if (!insidePartition(lf, head.partition.size)) {
                ++refused;
                continue;
            }
            const search_space_node* node = addResult(lf.offset, lf.size, types[lf.type], std::move(lf.pieces), lf.own);
            if (lf.damaged)
                setDamage(node, std::move(lf.damage));
        }
        results().earlierReading = reading < kReading && !results().nodes.empty();
    }
    if (info)
        info->refused = refused;
    if (info && info->identity)
        std::memcpy(info->identity->text, head.identity, kx::scanhead::kIdentitySize);
    if (info && info->partition)
        *info->partition = head.partition;
    return kSaved;
}

namespace {

// A saved find that the disk, read as a scan reads it now, no longer gives.
Damage notFoundAgain(const std::string& type)
{
    return Damage{0, "an earlier version saved it, and read again as a scan reads the disk now, no " + type
                         + " file is found there: the bytes written may not be the file's"};
}

struct SavedFind {
    uint64_t offset, size;
    std::string type;
    std::vector<Extent> pieces;
    uint64_t own;
    std::optional<Damage> damage;
};

}  // namespace

int rereadLoadedFinds(Partiton_Struct* part)
{
    std::vector<SavedFind> saved;
    {
        std::lock_guard<std::mutex> guard(engineLock());
        const ResultSet& r = results();
        if (!r.earlierReading)
            return 0;
        for (const search_space_node& n : r.nodes) {
            const Damage* d = damageOf(&n);
            saved.push_back(SavedFind{n.offset, n.size, n.type, piecesOf(&n), ownBytesOf(&n),
                                      d ? std::optional<Damage>(*d) : std::nullopt});
        }
    }
    std::vector<uint64_t> offsets;
    for (const SavedFind& f : saved)
        if (offsets.empty() || offsets.back() != f.offset)
            offsets.push_back(f.offset);
    // Device reads take the engine lock: the reading is done without it.
    std::vector<FreshFind> fresh = readFindsAt(part, offsets);
    std::lock_guard<std::mutex> guard(engineLock());
    clearResults();
    size_t next = 0;
    int again = 0;
    for (SavedFind& f : saved) {
        while (next < fresh.size() && fresh[next].offset < f.offset)
            ++next;
        if (next < fresh.size() && fresh[next].offset == f.offset) {
            FreshFind& n = fresh[next++];
            const search_space_node* node = addResult(n.offset, n.size, n.type, std::move(n.pieces), n.own);
            if (n.damage)
                setDamage(node, std::move(*n.damage));
            ++again;
            continue;
        }
        const search_space_node* node = addResult(f.offset, f.size, f.type, std::move(f.pieces), f.own);
        setDamage(node, notFoundAgain(f.type));
    }
    return again;
}

unsigned kindOfFile(const char* path)
{
    if (!path)
        return MARLOWEN_KIND_UNKNOWN;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return MARLOWEN_KIND_UNKNOWN;
    uint8_t buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    const kx::ByteView v(buf, n);
    for (const KindMagic& k : kKinds)
        if (v.equals(0, k.magic))
            return k.kind;
    return MARLOWEN_KIND_UNKNOWN;
}

}  // namespace kx::marlowen
