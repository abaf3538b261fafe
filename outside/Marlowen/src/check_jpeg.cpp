// Implementation notes: the JPEG check. The entropy-coded data is decoded by
// the system's JPEG library, fed straight from the Cursor's views in steps,
// so a large photo is never copied whole. A picture of one interleaved scan
// (nearly every camera's) is read by skipping its rows: the library decodes
// the skipped rows' entropy-coded data without the inverse transform and
// keeps only a row's buffers, so a check costs no picture-sized memory. A
// progressive or multi-scan picture is decoded to its coefficients, which
// the library must hold whole: within a budget that leaves the whole carve
// under 200 MB, larger ones are not decoded. The library reports damage
// as warnings ("Corrupt JPEG data: ...") and stops on fatal errors by calling
// back; both hooks here leave the decode through the one jump point, never
// exit the process. Memory is bounded twice: dimensions whose coefficients
// would not fit kMaxCoefficientBytes are refused before anything is
// allocated, and every request the library makes of its memory manager is
// counted and refused past kDecoderBudget.
//
// A picture the library cannot decode (too large for the budget or for the
// library, or of a feature it lacks) is not judged by its pixels, but its
// markers are still walked from segment to segment, through the
// entropy-coded data, to the end-of-image marker: one that ends before it,
// or whose markers break off, is told; only one whole by its markers goes
// unjudged.
//
// Only evidence of damage counts: warnings about unusual but valid files
// (an unknown JFIF revision, an odd colour transform) are not damage, and a
// file the library cannot decode for want of a feature or memory is left
// unchecked rather than called damaged.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>

// jpeglib.h needs size_t and FILE declared before it, and jerror.h its
// configuration (which codes exist) from it.
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on
#include <optional>

#include "format_check.h"

namespace kx::marlowen {
namespace {

constexpr size_t kFeedStep = 256 * kKiB;
// Coefficients kept at most: two bytes per sample, e.g. 128 megapixels at
// 4:2:0 sampling.
// Coefficients kept at most: two bytes per sample, e.g. 32 megapixels at
// 4:2:0 sampling.
constexpr uint64_t kMaxCoefficientBytes = 96 * kMiB;
// The library's own allocations beside the coefficients (tables, buffers).
constexpr uint64_t kLibraryOverhead = 16 * kMiB;
constexpr uint64_t kDecoderBudget = kMaxCoefficientBytes + kLibraryOverhead;
// Stands in for the bytes past the find's end: an end-of-image marker.
constexpr JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
constexpr uint64_t kMarkerBytes = 2;

enum class Stop { None, Damage, CannotCheck };

struct Decode {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr feed{};
    std::jmp_buf jump{};
    Cursor* cursor = nullptr;
    uint64_t size = 0;
    uint64_t fed = 0;  // bytes of the find handed to the library so far
    bool ranOut = false;
    Stop stop = Stop::None;
    uint64_t damageAt = 0;
    JSAMPLE* row = nullptr;  // the last row's buffer, in the library's own pool
    uint64_t asked = 0;      // bytes asked of the library's memory manager
    jpeg_memory_mgr base{};  // the manager's own entries, which do the allocating
};

Decode& decodeOf(j_common_ptr info)
{
    return *static_cast<Decode*>(info->client_data);
}

// Bytes of the find the library has taken out of its buffer.
uint64_t consumed(const Decode& d)
{
    const uint64_t left = d.feed.bytes_in_buffer;
    return d.ranOut ? d.size : d.fed - std::min(left, d.fed);
}

bool isDamageWarning(int code)
{
    switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
        return true;
    default:
        return false;
    }
}

// Fatal errors that say nothing of the file's bytes: what this library or
// this check cannot do.
bool isLimitError(int code)
{
    switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_NOT_COMPILED:
    case JERR_SOF_UNSUPPORTED:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void leave(Decode& d, Stop why)
{
    d.stop = why;
    d.damageAt = consumed(d);
    std::longjmp(d.jump, 1);
}

[[noreturn]] void onError(j_common_ptr info)
{
    Decode& d = decodeOf(info);
    leave(d, isLimitError(info->err->msg_code) ? Stop::CannotCheck : Stop::Damage);
}

void onMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning; higher levels are trace output.
    if (level >= 0 || !isDamageWarning(info->err->msg_code))
        return;
    Decode& d = decodeOf(info);
    d.stop = Stop::Damage;
    d.damageAt = consumed(d);
    // Bytes the decoder passed over to reach a marker lie before where it
    // stands now (the marker's two bytes are read already).
    if (info->err->msg_code == JWRN_EXTRANEOUS_DATA) {
        const auto passed = static_cast<uint64_t>(std::max(info->err->msg_parm.i[0], 0)) + kMarkerBytes;
        d.damageAt -= std::min(d.damageAt, passed);
    }
    std::longjmp(d.jump, 1);
}

void onOutput(j_common_ptr) {}

void onInit(j_decompress_ptr) {}
void onTerm(j_decompress_ptr) {}

boolean onFill(j_decompress_ptr info)
{
    Decode& d = decodeOf(reinterpret_cast<j_common_ptr>(info));
    if (d.fed >= d.size) {
        // The file ends before its data does: the library is given an end
        // marker so it can stop, and the check says the file is cut short.
        d.ranOut = true;
        d.feed.next_input_byte = kEndOfImage;
        d.feed.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kFeedStep, d.size - d.fed));
    std::optional<kx::ByteView> v;
    try {
        v = d.cursor->view(d.fed, step);
    } catch (...) {
        // Nothing may unwind through the library's frames.
    }
    if (!v)
        leave(d, Stop::CannotCheck);
    d.feed.next_input_byte = v->data();
    d.feed.bytes_in_buffer = v->size();
    d.fed += v->size();
    return TRUE;
}

void onSkip(j_decompress_ptr info, long count)
{
    Decode& d = decodeOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0)
        return;
    const auto want = static_cast<uint64_t>(count);
    if (want <= d.feed.bytes_in_buffer) {
        d.feed.next_input_byte += want;
        d.feed.bytes_in_buffer -= static_cast<size_t>(want);
        return;
    }
    // Past the buffer: the next fill starts where the skip ends.
    const uint64_t beyond = want - d.feed.bytes_in_buffer;
    d.feed.bytes_in_buffer = 0;
    d.fed = beyond > d.size - std::min(d.fed, d.size) ? d.size : d.fed + beyond;
}

// Every request of the library's memory manager is counted before it is
// passed on; one past the budget is the library's own out-of-memory error.
void count(j_common_ptr info, uint64_t bytes)
{
    Decode& d = decodeOf(info);
    if (bytes > kDecoderBudget - std::min(d.asked, kDecoderBudget)) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        (*info->err->error_exit)(info);
    }
    d.asked += bytes;
}

void* countedSmall(j_common_ptr info, int pool, size_t bytes)
{
    count(info, bytes);
    return (*decodeOf(info).base.alloc_small)(info, pool, bytes);
}

void* countedLarge(j_common_ptr info, int pool, size_t bytes)
{
    count(info, bytes);
    return (*decodeOf(info).base.alloc_large)(info, pool, bytes);
}

JSAMPARRAY countedSamples(j_common_ptr info, int pool, JDIMENSION perRow, JDIMENSION rows)
{
    count(info, uint64_t{perRow} * rows * sizeof(JSAMPLE) + uint64_t{rows} * sizeof(JSAMPROW));
    return (*decodeOf(info).base.alloc_sarray)(info, pool, perRow, rows);
}

JBLOCKARRAY countedBlocks(j_common_ptr info, int pool, JDIMENSION perRow, JDIMENSION rows)
{
    count(info, uint64_t{perRow} * rows * sizeof(JBLOCK) + uint64_t{rows} * sizeof(JBLOCKROW));
    return (*decodeOf(info).base.alloc_barray)(info, pool, perRow, rows);
}

// A whole-picture array is counted when asked for: the manager makes it
// later, all of it in memory (there is no backing store).
jvirt_sarray_ptr countedSampleArray(j_common_ptr info, int pool, boolean zero, JDIMENSION perRow, JDIMENSION rows,
                                    JDIMENSION access)
{
    count(info, uint64_t{perRow} * rows * sizeof(JSAMPLE) + uint64_t{rows} * sizeof(JSAMPROW));
    return (*decodeOf(info).base.request_virt_sarray)(info, pool, zero, perRow, rows, access);
}

jvirt_barray_ptr countedBlockArray(j_common_ptr info, int pool, boolean zero, JDIMENSION perRow, JDIMENSION rows,
                                   JDIMENSION access)
{
    count(info, uint64_t{perRow} * rows * sizeof(JBLOCK) + uint64_t{rows} * sizeof(JBLOCKROW));
    return (*decodeOf(info).base.request_virt_barray)(info, pool, zero, perRow, rows, access);
}

void countRequests(Decode& d)
{
    jpeg_memory_mgr& mem = *d.info.mem;
    d.base = mem;
    mem.alloc_small = countedSmall;
    mem.alloc_large = countedLarge;
    mem.alloc_sarray = countedSamples;
    mem.alloc_barray = countedBlocks;
    mem.request_virt_sarray = countedSampleArray;
    mem.request_virt_barray = countedBlockArray;
    mem.max_memory_to_use = static_cast<long>(kDecoderBudget);
}

// Coefficient bytes the decode would hold, from the frame's components.
uint64_t coefficientBytes(const jpeg_decompress_struct& info)
{
    uint64_t total = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& comp = info.comp_info[i];
        total += uint64_t{comp.width_in_blocks} * comp.height_in_blocks * sizeof(JBLOCK);
    }
    return total;
}

// One scan: every row but the last is skipped (entropy-decoded only); the
// last is read, since skipping to the very end would skip the decoding too;
// finishing reads on to the end marker. Colours are not converted.
void readBySkipping(Decode& d)
{
    d.info.out_color_space = d.info.jpeg_color_space;
    jpeg_start_decompress(&d.info);
    jpeg_skip_scanlines(&d.info, d.info.output_height - 1);
    d.row = static_cast<JSAMPLE*>((*d.info.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
        static_cast<size_t>(d.info.output_width) * static_cast<size_t>(d.info.output_components)));
    JSAMPROW rows[1] = {d.row};
    jpeg_read_scanlines(&d.info, rows, 1);
    jpeg_finish_decompress(&d.info);
}

// The decode itself, kept apart so nothing with a destructor lives in the
// frame that the error hooks jump back to.
void runDecode(Decode& d)
{
    if (setjmp(d.jump) != 0)
        return;
    jpeg_create_decompress(&d.info);
    d.info.client_data = &d;
    countRequests(d);
    d.info.src = &d.feed;
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) {
        d.stop = Stop::CannotCheck;
        return;
    }
    if (d.info.progressive_mode || jpeg_has_multiple_scans(&d.info)) {
        if (coefficientBytes(d.info) > kMaxCoefficientBytes) {
            d.stop = Stop::CannotCheck;
            return;
        }
        jpeg_read_coefficients(&d.info);
    } else {
        readBySkipping(d);
    }
    if (d.ranOut) {
        d.stop = Stop::Damage;
        d.damageAt = d.size;
    }
}

// The find's bytes one at a time, read through the Cursor in steps.
class ByteReader {
public:
    ByteReader(Cursor& c, uint64_t size) : m_cursor(c), m_size(size) {}
    uint64_t pos() const { return m_pos; }
    bool unreadable() const { return m_unreadable; }
    // The next byte; nothing at the find's end or where it cannot be read.
    std::optional<uint8_t> next()
    {
        if (m_pos >= m_size)
            return std::nullopt;
        if (m_pos < m_at || m_pos - m_at >= m_view.size()) {
            const auto v = m_cursor.view(m_pos, static_cast<size_t>(std::min<uint64_t>(kFeedStep, m_size - m_pos)));
            if (!v || v->size() == 0) {
                m_unreadable = true;
                return std::nullopt;
            }
            m_view = *v;
            m_at = m_pos;
        }
        return m_view.data()[m_pos++ - m_at];
    }
    void skip(uint64_t n) { m_pos = n > m_size - m_pos ? m_size : m_pos + n; }

private:
    Cursor& m_cursor;
    uint64_t m_size;
    uint64_t m_pos = 0;
    uint64_t m_at = 0;
    kx::ByteView m_view;
    bool m_unreadable = false;
};

// What the markers alone say of a picture that was not decoded.
struct MarkerWalk {
    enum class End { Whole, Cut, Broken, Unreadable };
    End end = End::Unreadable;
    uint64_t at = 0;  // Broken: where the markers break off
};

constexpr uint8_t kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA, kMarkerTem = 0x01;
constexpr uint8_t kFirstRestart = 0xD0, kLastRestart = 0xD7;

bool isRestart(uint8_t m) { return m >= kFirstRestart && m <= kLastRestart; }

// From the start-of-image marker, segment by segment (each marker's length),
// through each scan's entropy-coded data (stuffed bytes and restart markers
// in their order) to the end-of-image marker.
MarkerWalk walkMarkers(Cursor& c, uint64_t size)
{
    ByteReader r(c, size);
    const auto ran = [&r] { return MarkerWalk{r.unreadable() ? MarkerWalk::End::Unreadable : MarkerWalk::End::Cut, 0}; };
    const auto broken = [](uint64_t at) { return MarkerWalk{MarkerWalk::End::Broken, at}; };
    auto b0 = r.next(), b1 = r.next();
    if (!b0 || !b1)
        return ran();
    if (*b0 != 0xFF || *b1 != kMarkerSoi)
        return broken(0);
    // The marker after the entropy-coded data, once it was read there.
    std::optional<uint8_t> pending;
    while (true) {
        uint8_t marker = 0;
        uint64_t markerAt = 0;
        if (pending) {
            marker = *pending;
            markerAt = r.pos() - 2;
            pending.reset();
        } else {
            const auto ff = r.next();
            if (!ff)
                return ran();
            if (*ff != 0xFF)
                return broken(r.pos() - 1);
            auto m = r.next();
            while (m && *m == 0xFF)  // fill bytes
                m = r.next();
            if (!m)
                return ran();
            marker = *m;
            markerAt = r.pos() - 2;
        }
        if (marker == kMarkerEoi)
            return MarkerWalk{MarkerWalk::End::Whole, r.pos()};
        if (marker == kMarkerTem || isRestart(marker))
            continue;
        if (marker == 0 || marker == kMarkerSoi || marker < 0xC0)
            return broken(markerAt);
        const auto hi = r.next(), lo = r.next();
        if (!hi || !lo)
            return ran();
        const uint16_t length = static_cast<uint16_t>((*hi << 8) | *lo);
        if (length < 2)
            return broken(markerAt);
        r.skip(length - 2u);
        if (marker != kMarkerSos)
            continue;
        // Entropy-coded data: 0xFF is followed by a stuffed zero, a restart
        // marker of the next number, or the marker that ends the scan.
        uint8_t nextRestart = kFirstRestart;
        while (!pending) {
            const auto b = r.next();
            if (!b)
                return ran();
            if (*b != 0xFF)
                continue;
            auto m = r.next();
            while (m && *m == 0xFF)
                m = r.next();
            if (!m)
                return ran();
            if (*m == 0)
                continue;
            if (isRestart(*m)) {
                if (*m != nextRestart)
                    return broken(r.pos() - 2);
                nextRestart = *m == kLastRestart ? kFirstRestart : static_cast<uint8_t>(*m + 1);
                continue;
            }
            pending = *m;
        }
    }
}

// A picture left undecoded is judged by its markers: whole by them it stays
// unjudged; cut or broken off, it is told.
FormatCheck judgeByMarkers(Cursor& c, uint64_t size)
{
    const MarkerWalk walk = walkMarkers(c, size);
    switch (walk.end) {
    case MarkerWalk::End::Whole:
    case MarkerWalk::End::Unreadable:
        return FormatCheck{};
    case MarkerWalk::End::Cut:
        return damagedFrom(size, "it ends before its JPEG data does");
    case MarkerWalk::End::Broken:
        return damagedFrom(walk.at, "its JPEG data is corrupt from byte " + std::to_string(walk.at));
    }
    return FormatCheck{};
}

}  // namespace

FormatCheck checkJpegCounted(Cursor& c, uint64_t size, uint64_t* askedBytes)
{
    Decode d;
    d.cursor = &c;
    d.size = size;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = onError;
    d.errors.emit_message = onMessage;
    d.errors.output_message = onOutput;
    d.feed.init_source = onInit;
    d.feed.fill_input_buffer = onFill;
    d.feed.skip_input_data = onSkip;
    d.feed.resync_to_restart = jpeg_resync_to_restart;
    d.feed.term_source = onTerm;
    runDecode(d);
    jpeg_destroy_decompress(&d.info);
    if (askedBytes)
        *askedBytes = d.asked;

    FormatCheck out;
    switch (d.stop) {
    case Stop::None:
        out.outcome = FormatCheck::Outcome::Whole;
        out.validBytes = size;
        break;
    case Stop::Damage:
        out.outcome = FormatCheck::Outcome::Damaged;
        out.validBytes = std::min(d.damageAt, size);
        out.reason = d.ranOut ? "it ends before its JPEG data does"
                              : "its JPEG data is corrupt from byte " + std::to_string(out.validBytes);
        break;
    case Stop::CannotCheck:
        return judgeByMarkers(c, size);
    }
    return out;
}

FormatCheck checkJpeg(Cursor& c, uint64_t size)
{
    return checkJpegCounted(c, size, nullptr);
}

}  // namespace kx::marlowen
