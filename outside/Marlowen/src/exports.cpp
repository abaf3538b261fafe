// Implementation notes: the exported C interface. Thin wrappers: argument
// checks, the engine lock where shared state is touched, and no exception
// crossing the boundary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "format_check.h"
#include "results.h"
#include "saved_scan.h"

using namespace kx::marlowen;

namespace {
constexpr int kBadArguments = -1;
constexpr int kUnreadable = -2;
constexpr int kNotItsType = -3;

// What the disk holds now where the find starts: 1 its type's signature,
// 0 something else, kUnreadable when those bytes cannot be read.
int headOnDisk(Partiton_Struct* part, uint64_t offset, uint64_t size, const std::string& type)
{
    const size_t want = static_cast<size_t>(std::min<uint64_t>(headBytesNeeded(), size));
    if (offset >= part->size || want > part->size - offset)
        return 0;
    std::vector<uint8_t> head(want);
    if (!readPartition(part, offset, head.data(), head.size()))
        return kUnreadable;
    return headCarriesType(kx::ByteView(head.data(), head.size()), type) ? 1 : 0;
}
}

extern "C" {

KX_EXPORT int Search_FileHeadRceoverMian(Partiton_Struct* part)
{
    try {
        return runScan(part);
    } catch (...) {
        ExportsData_Finish();
        return 0;
    }
}

KX_EXPORT void Search_FileHeadRceoverMian_exit(void)
{
    std::lock_guard<std::mutex> guard(engineLock());
    clearResults();
}

KX_EXPORT const char* Get_Type(const void* record)
{
    std::lock_guard<std::mutex> guard(engineLock());
    const search_space_node* n = validHandle(record);
    return n ? n->type : nullptr;
}

KX_EXPORT const char* Get_Dir(void)
{
    std::lock_guard<std::mutex> guard(engineLock());
    ResultSet& r = results();
    if (r.dirCursor >= r.types.size()) {
        r.dirCursor = 0;  // after the null, the next call starts again
        return nullptr;
    }
    return r.types[r.dirCursor++].name.c_str();
}

KX_EXPORT void* Get_File_pr(const char* type, int index)
{
    std::lock_guard<std::mutex> guard(engineLock());
    TypeList* t = typeNamed(type);
    if (!t || index < 0 || static_cast<size_t>(index) >= t->finds.size())
        return nullptr;
    return t->finds[static_cast<size_t>(index)];
}

KX_EXPORT uint64_t Get_File_Size(const void* record)
{
    std::lock_guard<std::mutex> guard(engineLock());
    const search_space_node* n = validHandle(record);
    return n ? n->size : 0;
}

KX_EXPORT int Get_file_data(Partiton_Struct* part, const void* record, void* buffer, int length)
{
    if (!part || !buffer || length < 0)
        return kBadArguments;
    try {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, static_cast<size_t>(length));
        std::vector<ReadRun> runs;
        bool cut = false;
        uint64_t findOffset = 0, findSize = 0;
        bool first = false;
        std::string type;
        {
            std::lock_guard<std::mutex> guard(engineLock());
            ResultSet& r = results();
            const search_space_node* n = validHandle(record);
            if (!n)
                return kBadArguments;
            if (r.readFind != n) {  // another find: start at its beginning
                r.readFind = n;
                r.readPos = 0;
                r.readRefused = false;
            }
            if (r.readRefused)
                return kNotItsType;
            first = r.readPos == 0;
            findOffset = n->offset;
            findSize = n->size;
            type.assign(n->type, strnlen(n->type, sizeof n->type));
            const uint64_t inside =
                r.readPos < n->size ? std::min<uint64_t>(static_cast<uint64_t>(length), n->size - r.readPos) : 0;
            // Bytes past a find's own are not read: they are not its content.
            const uint64_t own = ownBytesOf(n);
            const uint64_t readable = r.readPos < own ? std::min(inside, own - r.readPos) : 0;
            cut = readable < inside;
            runs = readRunsOf(n->offset, piecesOf(n), r.readPos, readable);
            r.readPos += static_cast<uint64_t>(length);
        }
        // A saved scan may be read on a disk that changed since: other bytes
        // are not handed over as the find.
        if (first) {
            const int head = headOnDisk(part, findOffset, findSize, type);
            if (head == kUnreadable)
                return kUnreadable;
            if (head == 0) {
                std::lock_guard<std::mutex> guard(engineLock());
                if (results().readFind == record)
                    results().readRefused = true;
                return kNotItsType;
            }
        }
        uint64_t delivered = 0;
        for (const ReadRun& p : runs) {
            // Past the partition's end nothing is read: those bytes stay zero.
            const uint64_t within = p.at < part->size ? std::min<uint64_t>(p.length, part->size - p.at) : 0;
            // A device that cannot deliver the bytes (gone, shortened, failing)
            // is told: zeros are not the find's content.
            if (within && !readPartition(part, p.at, out + p.into, static_cast<size_t>(within)))
                return kUnreadable;
            delivered += within;
        }
        return cut ? kUnreadable : static_cast<int>(delivered);
    } catch (...) {
        return kBadArguments;
    }
}

KX_EXPORT void Set_fileRW_Head(void)
{
    std::lock_guard<std::mutex> guard(engineLock());
    results().readFind = nullptr;
    results().readPos = 0;
    results().readRefused = false;
}

KX_EXPORT int Find_head_matches(Partiton_Struct* part, const void* record)
{
    if (!part)
        return kBadArguments;
    try {
        uint64_t offset = 0, size = 0;
        std::string type;
        {
            std::lock_guard<std::mutex> guard(engineLock());
            const search_space_node* n = validHandle(record);
            if (!n)
                return kBadArguments;
            offset = n->offset;
            size = n->size;
            type.assign(n->type, strnlen(n->type, sizeof n->type));
        }
        return headOnDisk(part, offset, size, type);
    } catch (...) {
        return kBadArguments;
    }
}

KX_EXPORT const char* Get_File_Damage(const void* record)
{
    std::lock_guard<std::mutex> guard(engineLock());
    const search_space_node* n = validHandle(record);
    const Damage* d = n ? damageOf(n) : nullptr;
    return d ? d->reason.c_str() : nullptr;
}

KX_EXPORT uint64_t Get_Stream_Steps(void) { return stepsTaken(); }

KX_EXPORT int Check_File_Format(uint64_t size, Marlowen_File_Reader read, void* context, char* reason,
                                size_t reason_size)
{
    if (!read || size == 0)
        return kBadArguments;
    try {
        Source source(size, [read, context](uint64_t offset, uint8_t* out, size_t length) {
            return length <= UINT32_MAX && read(context, offset, out, static_cast<uint32_t>(length)) != 0;
        });
        const size_t headLength = static_cast<size_t>(std::min<uint64_t>(kHeadBytes, size));
        const uint8_t* at = source.at(0, headLength);
        if (!at)
            return kBadArguments;
        // A cursor keeps a view of the head: a copy of its own, as the source's views move.
        const std::vector<uint8_t> first(at, at + headLength);
        const kx::ByteView head(first.data(), first.size());
        const Signature* s = signatureOfHead(head);
        if (!s)
            return -1;
        // Where the format itself ends: bytes past that end are nothing its check can judge.
        Cursor sizing(source, 0, head, ExtReading::Straight);
        const std::optional<Verdict> v = s->sizer(sizing, head);
        const bool endsAtItsEnd = v && !v->capped && v->size == size;
        Cursor cursor(source, 0, head, ExtReading::Straight);
        const FormatCheck check = checkFormat(v && v->type ? v->type : s->type, cursor, size);
        if (check.outcome == FormatCheck::Outcome::Damaged) {
            if (reason && reason_size) {
                const size_t n = std::min(check.reason.size(), reason_size - 1);
                std::memcpy(reason, check.reason.data(), n);
                reason[n] = '\0';
            }
            return 0;
        }
        return check.outcome == FormatCheck::Outcome::Whole && endsAtItsEnd ? 1 : -1;
    } catch (...) {
        return -1;
    }
}

KX_EXPORT int save_scan_result_fileheader(Partiton_Struct* part, const char* path)
{
    try {
        return saveScan(part, path);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT int check_header_type(const char* path, unsigned* kind)
{
    if (!kind)
        return kBadArguments;
    try {
        *kind = kindOfFile(path);
    } catch (...) {
        *kind = MARLOWEN_KIND_UNKNOWN;
    }
    return *kind == MARLOWEN_KIND_UNKNOWN ? -1 : 0;
}

KX_EXPORT int read_scan_result_fileheader(int, const char* path, save_info* info)
{
    try {
        return loadScan(path, info);
    } catch (...) {
        std::lock_guard<std::mutex> guard(engineLock());
        clearResults();
        return -2;
    }
}

KX_EXPORT int refresh_scan_result_fileheader(Partiton_Struct* part)
{
    if (!part)
        return kBadArguments;
    try {
        return rereadLoadedFinds(part);
    } catch (...) {
        return kBadArguments;
    }
}

}  // extern "C"
