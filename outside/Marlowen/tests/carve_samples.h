#pragma once
// Builders of small well-formed files of every type the carver knows, for
// planting into test images.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace carve_samples {

using Bytes = std::vector<uint8_t>;

struct Sample {
    std::string type;  // the type name the carver must give
    Bytes bytes;
};

// One sample of every supported type, with content varied by seed.
std::vector<Sample> allSamples(uint32_t seed);

// A PDF of one page padded to `size` bytes (smaller ones are not made).
Bytes pdfOfSize(uint32_t seed, size_t size);

// A ZIP archive of stored (uncompressed) entries.
Bytes storedZip(const std::vector<std::pair<std::string, Bytes>>& entries);

// A progressive (SOF2) JPEG with several scans.
Bytes progressiveJpeg(uint32_t seed);

// A photo-like picture compressed by the system's JPEG library.
struct PhotoShape {
    int width = 640;
    int height = 480;
    bool progressive = false;
    int restartRows = 0;  // restart markers every that many MCU rows; 0 none
    int quality = 90;
    int grain = 0x3F;  // noise bits on each sample
};
Bytes photo(uint32_t seed, const PhotoShape& shape);
// A grey JPEG of width x height whose blocks are all alike, a few bits each:
// a small file that declares a huge picture. Progressive ones carry the
// first (DC) scan only.
Bytes flatGreyJpeg(unsigned width, unsigned height, bool progressive);

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The image of a database the SQLite library writes in memory running `sql`
// (empty when it fails).
Bytes sqliteOf(const std::string& sql);

// A 16-bit stereo PCM wave of `size` bytes in all (at least its 44-byte header).
Bytes waveOfSize(uint32_t seed, size_t size);

// MPEG-1 layer III at 128 kbit/s and 44.1 kHz: an ID3v2 tag, `frames`
// frames of 417 bytes, an ID3v1 tag.
Bytes mp3OfFrames(uint32_t seed, size_t frames);
// An FLV of `tags` audio and video tags of about 300 bytes.
Bytes flvOfTags(uint32_t seed, unsigned tags);
// A transport stream of `packets` packets: a PAT, video packets, a null packet last.
Bytes transportStream(uint32_t seed, unsigned packets);

// A WebM as live recorders write it: segment and clusters of unknown size.
Bytes liveWebm(uint32_t seed);

// A standard MIDI file in the data chunk of a RIFF "RMID" file.
Bytes riffMidi(uint32_t seed);

// 16-bit stereo PCM (little-endian, no header) of two tones with a little
// ripple: what an encoder predicts well. `frames` samples a channel.
Bytes stereoTones(size_t frames);

// Hostile files whose checks would decode far more than their own bytes.
// Deflate data of `in`: raw (windowBits -15), zlib (15) or gzip (31).
Bytes deflated(const Bytes& in, int windowBits, int level = 9, int strategy = 0);
// A ZIP of one deflated member whose directory names it `entries` times.
Bytes zipNamingOneMember(const Bytes& content, int entries);
// A grey TIFF of 256-pixel rows, Deflate, whose strips lie where `strips`
// says (offsets relative to the data that follows the directory).
struct Strip {
    uint32_t at, length;
};
Bytes tiffOfStrips(const Bytes& data, const std::vector<Strip>& strips, uint32_t rowsPerStrip);
// A PDF whose chain of `sections` cross-reference sections, each an object
// of its own with its own /Prev, all reach one Flate cross-reference stream
// (of `freeEntries` free entries of random bytes).
Bytes pdfSharingOneXrefStream(int sections, size_t freeEntries);

}  // namespace carve_samples
