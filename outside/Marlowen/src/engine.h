#pragma once
// Implementation notes: the inner parts of the signature-scan engine.
//
// A scan reads the partition in large sequential chunks and tests the first
// bytes of every 512-byte sector against a table of signatures indexed by the
// first byte. A matching signature's sizer then walks the format's own
// structure through a Cursor (random access with a read-ahead window) and
// either gives the file's size or rejects the candidate. Every device read,
// the scan's and the previews', goes through the one engine lock, because the
// device record's staging buffer is shared by every reader of the disk.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"

namespace kx::marlowen {

constexpr uint64_t kSector = 512;
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * kKiB;

// The engine lock: result set, read position and every device read.
std::mutex& engineLock();

// Reads partition-relative bytes through the partition's device record under
// the engine lock. Bytes the device could not deliver are zero. False when
// not every byte could be read.
bool readPartition(Partiton_Struct* part, uint64_t offset, uint8_t* out, size_t length);

// Bytes of a candidate that the scan hands to a sizer without a device read.
constexpr size_t kHeadBytes = 4096;

// Blocks of a find that are not its bytes: the file system's own pointer
// blocks between its data blocks, at partition offsets.
struct Skip {
    uint64_t at = 0;
    uint64_t length = 0;
};

// What the scan knows of an ext2/ext3 volume whose files are mapped through
// pointer blocks (no extents): block size 0 when the partition is not one.
struct ExtLayout {
    uint32_t blockSize = 0;
    uint64_t blockCount = 0;
};
ExtLayout readExtLayout(Partiton_Struct* part);
// Pointer blocks that ext puts in front of data block `index` of a file laid
// out in order (12 direct blocks, then indirect, double and triple indirect).
unsigned pointerBlocksBefore(uint64_t index, uint64_t perBlock);
// The next data block after `index` that has pointer blocks in front of it;
// nothing past the triple-indirect range.
std::optional<uint64_t> nextPointerPoint(uint64_t index, uint64_t perBlock);
// True when the block at `number` holds the block numbers of a file laid out
// in order: the first is the block right after it, they rise, stay inside
// the volume, and only zeros follow the last.
bool holdsBlockNumbers(kx::ByteView block, uint64_t number, uint64_t blockCount);

// The partition as the sweep and the sizers read it: aligned blocks of
// kBlock bytes (each with the next kHeadBytes, so a sector near a block's end
// still sees its whole head), read once and kept from the sweep's block up to
// a horizon of kKeptBlocks blocks. A sizer's search for an end marker reads
// blocks the sweep will scan later; kept, they are not read again. Reads past
// the horizon go through a small window of their own.
class Source {
public:
    explicit Source(Partiton_Struct* part);
    uint64_t size() const { return m_size; }
    const ExtLayout& ext() const { return m_ext; }
    static constexpr size_t kBlock = 4 * kMiB;
    // The sweep's block at pos (a multiple of kBlock), with its length;
    // blocks before it are done with. Valid until the next call of block().
    kx::ByteView block(uint64_t pos);
    // Pointer to [off, off + len), valid until the next call; null past the end
    // or for a length above kMaxView.
    const uint8_t* at(uint64_t off, size_t len);
    static constexpr size_t kMaxView = 4 * kMiB;
    // First occurrence of pat in [from, to) (whole pattern inside), absolute.
    // Remembers what it has searched, per pattern, so bytes already searched
    // for one candidate are not read again for the next one.
    std::optional<uint64_t> find(uint64_t from, uint64_t to, std::string_view pat);
    // Blocks kept at most (the sweep's own included).
    static constexpr size_t kKeptBlocks = 16;

private:
    struct FreeBuffer {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using BlockBuffer = std::unique_ptr<uint8_t[], FreeBuffer>;
    static BlockBuffer newBlockBuffer(size_t bytes);
    struct Block {
        uint64_t start = 0;
        size_t length = 0;
        BlockBuffer data;
    };
    struct Window {
        uint64_t start = 0;
        size_t length = 0;
        std::vector<uint8_t> data;
    };
    Block& load(uint64_t start);
    Block& slotFor();
    bool withinHorizon(uint64_t off, size_t len) const;
    const uint8_t* far(uint64_t off, size_t len);
    std::optional<uint64_t> scan(uint64_t from, uint64_t to, std::string_view pat);
    // Positions [lo, hi) were tested for pat; hits holds those that matched, in order.
    struct Searched {
        std::string pat;
        uint64_t lo = 0;
        uint64_t hi = 0;
        std::vector<uint64_t> hits;
    };
    std::vector<Searched> m_searched;
    Partiton_Struct* m_part;
    uint64_t m_size;
    ExtLayout m_ext;
    uint64_t m_front = 0;  // start of the sweep's block
    // Blocks from the sweep's on, up to kKeptBlocks of them (the horizon).
    std::vector<Block> m_blocks;
    Window m_far;  // reads beyond the horizon
    size_t m_nextFill = 0;
    std::vector<uint8_t> m_window;  // views across a block boundary
};

// Offsets relative to one candidate's start. On an ext volume a candidate
// that starts a block is read as ext lays a file out: where a pointer block
// would sit between its data blocks and one does, it is skipped, so offsets
// are the file's own (logical) ones. Elsewhere they are partition bytes.
class Cursor {
public:
    // head: the candidate's first bytes, already in memory.
    Cursor(Source& src, uint64_t start, kx::ByteView head);
    // Bytes from the start to the end of the partition, less the pointer
    // blocks met so far, or to where pointer blocks send the file elsewhere.
    uint64_t avail() const { return std::min(m_src.size() - m_start - m_skipped, m_cutAt); }
    uint64_t start() const { return m_start; }
    std::optional<kx::ByteView> view(uint64_t rel, size_t len);
    std::optional<uint8_t> u8(uint64_t rel);
    std::optional<uint16_t> le16(uint64_t rel);
    std::optional<uint32_t> le32(uint64_t rel);
    std::optional<uint64_t> le64(uint64_t rel);
    std::optional<uint16_t> be16(uint64_t rel);
    std::optional<uint32_t> be32(uint64_t rel);
    std::optional<uint64_t> be64(uint64_t rel);
    bool equals(uint64_t rel, std::string_view bytes);
    // First occurrence of pat in [from, to), relative; nothing when absent.
    std::optional<uint64_t> find(uint64_t from, uint64_t to, std::string_view pat);
    // Last occurrence of pat in [from, to), relative.
    std::optional<uint64_t> findLast(uint64_t from, uint64_t to, std::string_view pat);
    // First sector start in [from, to), relative, whose bytes begin with pat.
    std::optional<uint64_t> findAtSector(uint64_t from, uint64_t to, std::string_view pat);
    // The pointer blocks inside the first `size` bytes of the candidate.
    std::vector<Skip> skipsWithin(uint64_t size);
    // Where the candidate's own bytes end because its pointer blocks lead
    // elsewhere, when that is inside its first `size` bytes.
    std::optional<uint64_t> cutWithin(uint64_t size);
    // The first sector start strictly inside (from, to), relative, where a
    // file of a known type begins that runs on past `to`: a walked stream's
    // frame or pack that runs over it was cut there. Not asked inside such
    // a probe, nor where pointer blocks may lie.
    std::optional<uint64_t> newFileWithin(uint64_t from, uint64_t to);

private:
    struct Hole {
        uint64_t logical;   // the candidate's bytes before it
        uint64_t physical;  // its offset from the start
        uint64_t length;
    };
    bool mapped() const { return m_blockSize != 0; }
    void settle(uint64_t upto);
    uint64_t physical(uint64_t rel) const;
    uint64_t segmentEnd(uint64_t rel) const;
    std::optional<kx::ByteView> viewPlain(uint64_t phys, size_t len);
    std::optional<uint64_t> findPlain(uint64_t from, uint64_t to, std::string_view pat);
    std::optional<uint64_t> findAtSectorPlain(uint64_t from, uint64_t to, std::string_view pat);
    std::optional<uint64_t> findMapped(uint64_t from, uint64_t to, std::string_view pat, bool atSectors);
    std::optional<uint64_t> findAcross(uint64_t from, uint64_t end, uint64_t to, std::string_view pat);

    Source& m_src;
    uint64_t m_start;
    kx::ByteView m_head;
    uint64_t m_blockSize = 0;  // 0: read the partition's bytes as they lie
    uint64_t m_nextPoint = 0;  // next data block that may have pointer blocks before it
    bool m_laidOut = true;     // false once a pointer block was missing where ext puts one
    uint64_t m_cutAt = UINT64_MAX;  // the file's own bytes end here: its pointer blocks lead elsewhere
    uint64_t m_skipped = 0;
    std::vector<Hole> m_holes;
    std::vector<uint8_t> m_gather;
    bool m_probing = false;  // this cursor sizes a file that may begin inside another
};

// What a sizer says of a candidate. A capped size is a guess (the format
// carries no length): the scan shortens it at the next find.
struct Verdict {
    uint64_t size = 0;
    const char* type = nullptr;  // overrides the signature's type when set
    bool capped = false;
};
using Sizer = std::optional<Verdict> (*)(Cursor& c, kx::ByteView head);

struct Signature {
    std::string_view magic;
    size_t magicOffset;
    uint8_t key;  // the candidate's first byte
    const char* type;
    Sizer sizer;
};

const std::vector<Signature>& signatures();

// Bytes from a find's start that hold every signature of the table.
size_t headBytesNeeded();
// True when head (a find's first bytes) begins with a signature of its type.
bool headCarriesType(kx::ByteView head, std::string_view type);

// Sizers, by family.
std::optional<Verdict> sizeJpeg(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizePng(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeGif(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeBmp(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeTiff(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizePsd(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeRiff(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeAiff(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeIsoBmff(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeAsf(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeOgg(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeFlac(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeMp3(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeMidi(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeMkv(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeFlv(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizePdf(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeZip(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeOle2(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeRtf(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeRar(Cursor& c, kx::ByteView head);
std::optional<Verdict> size7z(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeGzip(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeSqlite(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeExe(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeMpegPs(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeMpegTs(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeIco(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeAmr(Cursor& c, kx::ByteView head);
std::optional<Verdict> sizeAu(Cursor& c, kx::ByteView head);

}  // namespace kx::marlowen
