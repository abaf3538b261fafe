// Implementation notes: the JPEG check. The entropy-coded data is decoded by
// the system's JPEG library, fed straight from the Cursor's views in steps,
// so a large photo is never copied whole. A picture of one interleaved scan
// (nearly every camera's) is read by skipping its rows: the library decodes
// the skipped rows' entropy-coded data without the inverse transform and
// keeps only a row's buffers, so a check costs no picture-sized memory. A
// progressive or multi-scan picture is decoded to its coefficients, which
// the library must hold whole. The library reports damage
// as warnings ("Corrupt JPEG data: ...") and stops on fatal errors by calling
// back; both hooks here leave the decode through the one jump point, never
// exit the process. Memory is bounded twice: dimensions whose coefficients
// would not fit kMaxCoefficientBytes are refused before anything is
// allocated, and the library itself is held to a budget.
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
constexpr uint64_t kMaxCoefficientBytes = 384 * kMiB;
// The library's own allocations beside the coefficients (tables, buffers).
constexpr uint64_t kLibraryOverhead = 16 * kMiB;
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
    d.info.mem->max_memory_to_use = static_cast<long>(kMaxCoefficientBytes + kLibraryOverhead);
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

}  // namespace

FormatCheck checkJpeg(Cursor& c, uint64_t size)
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
        break;
    }
    return out;
}

}  // namespace kx::marlowen
