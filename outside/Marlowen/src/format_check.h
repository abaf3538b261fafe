#pragma once
// Implementation notes: a find is called whole only after its own format has
// had its say. A sizer finds where a file ends from its markers and lengths;
// the check reads what lies between them (entropy-coded data, CRCs, chains
// of records) the way the format's own readers do, so a file whose pieces
// were split by other bytes is told instead of written whole in silence.
// Formats that carry nothing to check (raw samples, pixels) stay Unchecked.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine.h"

namespace kx::marlowen {

// What a find's own format says of its bytes.
struct FormatCheck {
    enum class Outcome { Whole, Damaged, Unchecked };
    Outcome outcome = Outcome::Unchecked;
    // Whole: the find's size. Damaged: the bytes from its start that the
    // format still accepts (the damage shows at or after this offset).
    uint64_t validBytes = 0;
    // Damaged only: why, in words the user reads after the file's name.
    std::string reason;
    // Damaged only: the format shows that the file's own bytes end at
    // validBytes (what follows is another file's, or nothing of it).
    bool cutThere = false;
};

// `c` reads the find's logical bytes; `size` is the size the sizer gave.
// What a check decodes is bounded by the find's own bytes: a find whose
// data would expand past its budget is Unchecked (written as found).
FormatCheck checkFormat(std::string_view type, Cursor& c, uint64_t size);

// A check may decode kDecodeRatio times the find's own bytes, and never
// more than kDecodeCap in all.
constexpr uint64_t kDecodeRatio = 32;
constexpr uint64_t kDecodeCap = 256 * kMiB;
// Counts n more decoded bytes against the running check's budget; false once
// the budget is spent (the decoder stops there). Outside a check, unbounded.
bool spendDecoded(uint64_t n);
// Bytes the checks and decoders on this thread have decoded in all (what a
// test of their cost counts).
uint64_t decodedInAll();

// The two outcomes a check gives: the find whole, or damaged from a byte on.
FormatCheck wholeFind(uint64_t size);
FormatCheck damagedFrom(uint64_t at, std::string reason);

// Per-format checks, used by checkFormat.
FormatCheck checkJpeg(Cursor& c, uint64_t size);
// The JPEG check, also giving the bytes its decoder asked for.
FormatCheck checkJpegCounted(Cursor& c, uint64_t size, uint64_t* askedBytes);
FormatCheck checkPng(Cursor& c, uint64_t size);
FormatCheck checkIco(Cursor& c, uint64_t size);
FormatCheck checkTiff(Cursor& c, uint64_t size);
FormatCheck checkZip(Cursor& c, uint64_t size);
FormatCheck checkGzip(Cursor& c, uint64_t size);
FormatCheck checkRar(Cursor& c, uint64_t size);
FormatCheck check7z(Cursor& c, uint64_t size);
FormatCheck checkPdf(Cursor& c, uint64_t size);
FormatCheck checkSqlite(Cursor& c, uint64_t size);
FormatCheck checkExe(Cursor& c, uint64_t size);
FormatCheck checkOgg(Cursor& c, uint64_t size);
FormatCheck checkMidi(Cursor& c, uint64_t size);
FormatCheck checkMkv(Cursor& c, uint64_t size);
FormatCheck checkAsf(Cursor& c, uint64_t size);
FormatCheck checkMpegPs(Cursor& c, uint64_t size);
FormatCheck checkMp3(Cursor& c, uint64_t size);
FormatCheck checkMpegTs(Cursor& c, uint64_t size);

// Stretches of a find that its parts (members, strips) take, by start: true
// when [from, to) meets one already taken, else [from, to) is taken now.
bool overlapsTaken(std::map<uint64_t, uint64_t>& taken, uint64_t from, uint64_t to);

// CRC-32 (as zlib sums it) of [from, from + length) of the find.
std::optional<uint32_t> crcOfRange(Cursor& c, uint64_t from, uint64_t length);
// Inflates the raw deflate data that starts at `from`, reading no further
// than `to`, and hands each piece of output to `sink` (which may be empty);
// where the deflate stream ends, or nothing when it does not end there (then
// `brokeAt`, when given, says how far its data was read).
using ByteSink = std::function<void(const uint8_t* data, size_t length)>;
std::optional<uint64_t> inflateRaw(Cursor& c, uint64_t from, uint64_t to, const ByteSink& sink,
                                   uint64_t* brokeAt = nullptr);
// Where the raw deflate stream that starts at `from` ends, reading no further
// than `to`: its codes are walked and its output only counted, so it costs
// what its own bytes cost, whatever they expand to. Nothing when it does
// not end there (then `brokeAt`, when given, says how far it was read).
std::optional<uint64_t> deflateEnd(Cursor& c, uint64_t from, uint64_t to, uint64_t* brokeAt = nullptr);
// Where the Matroska segment elements from `from` stop being valid (IDs of
// the segment's level, sizes that fit), clusters of unknown size walked
// inside; no further than `limit`. Their CRC-32 elements are not summed.
uint64_t mkvElementsEnd(Cursor& c, uint64_t from, uint64_t limit);
// Where the deflate data of the gzip member at `member` starts (past its
// header's optional fields), within `limit`; nothing when no member header is there.
std::optional<uint64_t> gzipDataStart(Cursor& c, uint64_t member, uint64_t limit);
// RAR 5's variable-length number at pos (seven bits a byte, low first); pos
// moves past it.
std::optional<uint64_t> readRarVint(Cursor& c, uint64_t& pos);
// Length of the MPEG audio frame whose header starts v; 0 when it is none.
uint32_t mpegAudioFrameLength(kx::ByteView v);
// The audio bytes (from this frame to the end of the last) that a VBR
// header (Xing, Info or VBRI) in the MPEG audio frame at `frameAt` states;
// nothing when the frame carries none.
std::optional<uint64_t> mp3StatedBytes(Cursor& c, uint64_t frameAt);
// Bytes of the tags that follow an MPEG audio stream's last frame at `pos`
// (an APEv2 or APEv1 tag, then an ID3v1 tag), within `limit`; 0 for none.
uint64_t mp3TagsAt(Cursor& c, uint64_t pos, uint64_t limit);

}  // namespace kx::marlowen
