#pragma once
// Implementation notes: the finder in three steps. (1) The disk's current
// tables are read into entries. (2) A sweep (quick: candidate starts; complete:
// every sector) turns sectors that hold a boot sector, superblock or volume
// header into hits; each hit names the starts it may belong to (as the
// volume's primary structure, or as its backup copy) and the collector
// settles which one is real, reading one confirming structure when no other
// hit vouches for it. (3) Finds are merged by start and type and turned into
// partition records.
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"

namespace kx::crestiva {

// Reads through the disk's own record, at absolute offsets inside the disk.
class DiskReader {
public:
    explicit DiskReader(Physics_Device_Struct* dev);
    // True only when all len bytes arrived and [off, off + len) lies in the disk.
    bool read(uint64_t off, uint8_t* buf, uint32_t len);
    uint64_t size() const { return m_size; }
    uint32_t sectorSize() const { return m_sectorSize; }
    uint64_t reads() const { return m_reads; }
    Physics_Device_Struct* device() const { return m_dev; }

private:
    Physics_Device_Struct* m_dev;
    uint64_t m_size;
    uint32_t m_sectorSize;
    uint64_t m_reads = 0;
};

enum class Kind : uint8_t { Fat, Ntfs, Exfat, Ext, Hfsp };

// Positive evidence that a volume starts where a hypothesis says: a structure
// at start + rel that only a real volume has there.
enum class Confirm : uint8_t { None, FatTable, ExfatTable, MftRecord, CatalogHeader };

// One structure found in a sector.
struct Hit {
    uint64_t offset = 0;     // disk offset of the sector
    Kind kind = Kind::Fat;
    int32_t type = FS_UNKNOWN;
    uint64_t size = 0;       // bytes, from the volume's own fields
    uint64_t serial = 0;     // volume id; a backup agrees with its primary on it
    uint8_t media = 0;       // FAT media byte (confirms the FAT table)
    std::optional<uint64_t> primaryStart;  // start if this sector is the primary structure
    std::optional<uint64_t> backupStart;   // start if it is the backup copy
    Confirm confirm = Confirm::None;
    uint64_t confirmRel = 0;
    uint32_t probeLength = 0;  // bytes the recogniser keeps as probe block
};

// An extended boot record seen by a sweep: its first entry's start.
struct EbrHit {
    uint64_t offset = 0;
    uint64_t target = 0;
};

// Parses one 512-byte-aligned sector (the view may run on past it: ext and
// HFS+ fields lie in its first 512 bytes). Damaged-looking fields refuse.
std::optional<Hit> parseSector(kx::ByteView sector, uint64_t offset, uint64_t diskSize);
std::optional<EbrHit> parseEbr(kx::ByteView sector, uint64_t offset, uint32_t sectorSize);
// Tests every 512-byte sector of buf (at disk offset base).
void sweepBuffer(kx::ByteView buf, uint64_t base, uint64_t diskSize, uint32_t sectorSize,
                 std::vector<Hit>& hits, std::vector<EbrHit>& ebrs, size_t maxHits);
// True when the confirming structure of hit for this start is present.
bool confirmStart(DiskReader& rd, const Hit& hit, uint64_t start);

struct TableEntry {
    uint64_t start = 0;
    uint64_t size = 0;
    bool extended = false;  // a logical partition of an extended container
};
// The disk's current tables: MBR with its EBR chain, GPT (backup header when
// the primary is unreadable), Apple partition map, or a volume at byte 0.
std::vector<TableEntry> readTables(DiskReader& rd);

enum class Origin : uint8_t { Primary = 0, Backup = 1 };

struct Find {
    uint64_t start = 0;
    uint64_t size = 0;
    int32_t type = FS_UNKNOWN;
    Kind kind = Kind::Fat;
    Origin origin = Origin::Primary;
    bool damaged = false;
    bool extended = false;
    bool listed = false;   // a current table lists this start
    uint64_t serial = 0;
    uint64_t structureOffset = 0;  // disk offset of the structure it was found by
    uint32_t probeLength = 0;
};

enum class State : uint32_t { Normal = 0, Deleted = 1, Damaged = 2, Backup = 3 };
State stateOf(const Find& f);

// Settles hits into finds and keeps what the sweeps learned.
class Collector {
public:
    Collector(DiskReader& rd, std::vector<TableEntry> tables);
    // Resolves one hit (reads at most one confirming structure per start it may have).
    // Gives the find it produced or confirmed, if any.
    std::optional<Find> addHit(const Hit& hit);
    void addEbr(const EbrHit& ebr);
    bool knows(uint64_t start, int32_t type) const;
    const std::vector<TableEntry>& tables() const { return m_tables; }
    bool isListed(uint64_t start) const;
    // Merged, de-duplicated finds in start order, with damaged table entries.
    std::vector<Find> finish() const;
    size_t findCount() const { return m_finds.size(); }

private:
    bool seenHit(const Hit& hit);
    Find makeFind(const Hit& hit, uint64_t start, Origin origin) const;

    DiskReader& m_rd;
    std::vector<TableEntry> m_tables;
    std::vector<Find> m_finds;
    std::set<std::pair<uint64_t, uint8_t>> m_seenHits;
    std::set<uint64_t> m_extendedStarts;
    uint64_t m_confirmReads = 0;
};

// Sweeps; both give false when a stop request ended them early.
bool quickSweep(Collector& col, DiskReader& rd);
bool completeSweep(Collector& col, DiskReader& rd);

// Limits on what untrusted input can make the finder hold or do.
constexpr size_t kMaxFinds = 256;
constexpr size_t kMaxHits = 16384;
constexpr size_t kMaxEbrs = 1024;
constexpr size_t kMaxTableEntries = 256;

}  // namespace kx::crestiva
