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
#include <functional>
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

// A piece of a find's bytes on the partition: where it lies and how long it
// is. A find's pieces, in the order of its bytes, hold all of its own bytes.
struct Extent {
    uint64_t at = 0;
    uint64_t length = 0;
};

// A run of blocks.
struct BlockSpan {
    uint64_t first = 0;
    uint64_t count = 0;
};

// What the scan knows of an ext2/ext3 volume whose files are mapped through
// pointer blocks (no extents): block size 0 when the partition is not one.
struct ExtLayout {
    uint32_t blockSize = 0;
    uint64_t blockCount = 0;
    // Blocks of the volume's own structures (superblock copies, descriptor
    // tables, bitmaps, inode tables), in order: never a file's.
    std::vector<BlockSpan> reserved;
};
ExtLayout readExtLayout(Partiton_Struct* part);
// Pointer blocks that ext puts in front of data block `index` of a file laid
// out in order (12 direct blocks, then indirect, double and triple indirect).
unsigned pointerBlocksBefore(uint64_t index, uint64_t perBlock);
// The next data block after `index` that has pointer blocks in front of it;
// nothing past the triple-indirect range.
std::optional<uint64_t> nextPointerPoint(uint64_t index, uint64_t perBlock);

// How a candidate that starts a block of an ext volume is read past its
// first twelve blocks.
enum class ExtReading {
    Pointers,        // where its pointer blocks say; a block that is none is data
    Straight,        // as the partition's bytes lie
    ZeroedPointers,  // in ext's order, all-zero blocks taken for the pointer blocks there
};
class ExtFileMap;

// What one walk of a chain of units (program-stream packs) found, kept so a
// walk from a later unit of the same chain is not made again: from any unit
// of the chain the walk goes the same way to the same end. Only units that
// start a sector are marked (candidates start there); memory is a bit a
// sector of the chain.
struct WalkedChain {
    uint64_t first = 0;  // partition offset of the chain's first unit (a sector start)
    uint64_t end = 0;    // partition offset where the walk ended
    bool probing = false;  // walked inside another file's probe (no cut at new files)
    // Units at or before this offset still had enough of the chain after
    // them to be taken; UINT64_MAX: none had.
    uint64_t takenUpTo = UINT64_MAX;
    std::vector<uint64_t> unitSectors;  // bit i: a unit starts at sector first / kSector + i
    bool unitAt(uint64_t at) const
    {
        if (at < first || at >= end || (at - first) % kSector)
            return false;
        const uint64_t i = (at - first) / kSector;
        return i / 64 < unitSectors.size() && (unitSectors[i / 64] >> (i % 64) & 1);
    }
    void markUnit(uint64_t at)
    {
        const uint64_t i = (at - first) / kSector;
        if (i / 64 >= unitSectors.size())
            unitSectors.resize(i / 64 + 1, 0);
        unitSectors[i / 64] |= uint64_t{1} << (i % 64);
    }
};

// Steps the stream walks took (units walked, sectors probed for a new file)
// since the count was last reset: what a scan's streams cost.
void countSteps(uint64_t n);
uint64_t stepsTaken();
void resetSteps();

// The partition as the sweep and the sizers read it: aligned blocks of
// kBlock bytes (each with the next kHeadBytes, so a sector near a block's end
// still sees its whole head), read once and kept from the sweep's block up to
// a horizon of kKeptBlocks blocks. A sizer's search for an end marker reads
// blocks the sweep will scan later; kept, they are not read again. Reads past
// the horizon go through a small window of their own.
class Source {
public:
    explicit Source(Partiton_Struct* part);
    // The bytes of one file, read by the caller's own reader (false where they
    // could not be read; those bytes are zeros): no partition, no ext layout.
    using Reader = std::function<bool(uint64_t offset, uint8_t* out, size_t length)>;
    Source(uint64_t size, Reader read);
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
    // [off, off + len) for a look at one small structure (a pointer block)
    // that leaves the window of reads past the horizon as it is. Valid until
    // the next call; null past the end or for a length above kMaxProbe.
    const uint8_t* probe(uint64_t off, size_t len);
    static constexpr size_t kMaxProbe = 64 * kKiB;
    // First occurrence of pat in [from, to) (whole pattern inside), absolute.
    // Remembers what it has searched, per pattern, so bytes already searched
    // for one candidate are not read again for the next one.
    std::optional<uint64_t> find(uint64_t from, uint64_t to, std::string_view pat);
    // Blocks kept at most (the sweep's own included).
    static constexpr size_t kKeptBlocks = 16;
    // The blocks of an ext volume that read as pointer blocks, outside its
    // own structures: where a file's pointer blocks may lie apart from its
    // data. Read once a scan, when first asked; at most kMaxPointerBlocks.
    struct PointerBlock {
        uint32_t first;  // its first entry
        uint32_t block;
    };
    // By first entry, then block.
    const std::vector<PointerBlock>& pointerBlocks();
    static constexpr size_t kMaxPointerBlocks = size_t{4} << 20;
    // The last chains of packs walked, newest last (a few: a probe inside
    // one chain may walk another).
    std::vector<WalkedChain>& walkedChains() { return m_chains; }
    static constexpr size_t kKeptChains = 4;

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
    bool readAt(uint64_t off, uint8_t* out, size_t length);
    // Positions [lo, hi) were tested for pat; hits holds those that matched, in order.
    struct Searched {
        std::string pat;
        uint64_t lo = 0;
        uint64_t hi = 0;
        std::vector<uint64_t> hits;
    };
    std::vector<Searched> m_searched;
    Partiton_Struct* m_part;
    Reader m_read;  // set for a file's own bytes instead of a partition
    uint64_t m_size;
    ExtLayout m_ext;
    uint64_t m_front = 0;  // start of the sweep's block
    // Blocks from the sweep's on, up to kKeptBlocks of them (the horizon).
    std::vector<Block> m_blocks;
    Window m_far;  // reads beyond the horizon
    size_t m_nextFill = 0;
    std::vector<uint8_t> m_window;  // views across a block boundary
    std::vector<uint8_t> m_probe;   // probes beyond the horizon
    void indexPointerBlocks();
    bool m_indexed = false;
    std::vector<PointerBlock> m_pointerBlocks;
    std::vector<WalkedChain> m_chains;
};

// Offsets relative to one candidate's start. On an ext volume a candidate
// that starts a block is read as ext maps a file (ExtReading): its first
// twelve blocks follow its first one, the rest lie where its pointer blocks
// say, so offsets are the file's own (logical) ones. Elsewhere they are
// partition bytes.
class Cursor {
public:
    // head: the candidate's first bytes, already in memory.
    Cursor(Source& src, uint64_t start, kx::ByteView head, ExtReading reading = ExtReading::Pointers);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    // Bytes the candidate can have: to the end of the partition, or to the
    // end of what its pointer blocks map.
    uint64_t avail();
    uint64_t start() const { return m_start; }
    Source& source() { return m_src; }
    // True when offsets are partition bytes from the start (no pointer
    // blocks are followed).
    bool straight() const { return !mapped(); }
    // True inside another file's probe for a file that begins in it.
    bool probing() const { return m_probing; }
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
    // Where the first `size` bytes of the candidate lie, in pieces; empty
    // when they lie in one piece from its start.
    std::vector<Extent> piecesWithin(uint64_t size);
    // Where the candidate's own bytes end inside its first `size` bytes:
    // past there its pointer blocks cannot be read, lead outside the volume
    // or map no more blocks.
    std::optional<uint64_t> cutWithin(uint64_t size);
    // True when a block was taken for the candidate's indirect block, and
    // when that block's first entry is the block right after it (as ext
    // allocates a pointer block with the data it maps).
    bool tookIndirectBlock() const;
    bool indirectBlockInLine() const;
    // True unless the block taken for the indirect block numbers other
    // than the blocks a file of `size` bytes still needs after its twelfth.
    bool indirectBlockAgreesWith(uint64_t size) const;
    // True when, read through its pointer blocks, the candidate's first
    // `size` bytes hold an all-zero block at the indirect block's place.
    bool zeroedIndirectWithin(uint64_t size);
    // Where the indirect block's place falls among the candidate's bytes.
    uint64_t indirectOffset() const;
    // True when the candidate's first `size` bytes run past its twelfth
    // block and no pointer block maps them there: they are read as they lie.
    bool readStraightWithin(uint64_t size);
    // The first sector start strictly inside (from, to), relative, where a
    // file of a known type begins that runs on past `to`: a walked stream's
    // frame or pack that runs over it was cut there. Not asked inside such
    // a probe, nor where pointer blocks may lie.
    std::optional<uint64_t> newFileWithin(uint64_t from, uint64_t to);

private:
    bool mapped() const { return m_map != nullptr; }
    std::optional<kx::ByteView> viewAbsolute(uint64_t at, size_t len);
    std::optional<kx::ByteView> viewPlain(uint64_t rel, size_t len);
    std::optional<uint64_t> findPlain(uint64_t from, uint64_t to, std::string_view pat);
    std::optional<uint64_t> findAtSectorPlain(uint64_t from, uint64_t to, std::string_view pat);
    std::optional<uint64_t> findAtSectorAbsolute(uint64_t from, uint64_t to, std::string_view pat);
    std::optional<uint64_t> findMapped(uint64_t from, uint64_t to, std::string_view pat, bool atSectors);
    std::optional<uint64_t> findAcross(uint64_t from, uint64_t end, uint64_t to, std::string_view pat);
    // The straight run of partition bytes that holds logical offset rel:
    // where it lies and how many bytes of it follow rel.
    struct Run {
        uint64_t at;
        uint64_t length;
    };
    std::optional<Run> runAt(uint64_t rel);

    Source& m_src;
    uint64_t m_start;
    kx::ByteView m_head;
    std::unique_ptr<ExtFileMap> m_map;  // null: read the partition's bytes as they lie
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
// The signature a file's first bytes carry, for its format's check; null
// when none does, or only a signature of a byte or two (most files begin so
// by chance).
const Signature* signatureOfHead(kx::ByteView head);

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
