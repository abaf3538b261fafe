#pragma once
// Small HFS+ / HFSX image writer for the tests (no Debian tool formats HFS+).
// It lays out a volume header (and its alternate copy), the allocation file,
// the extents-overflow and catalog B-trees, file data in as many extents as
// asked (the ninth and later in the extents-overflow file), and optionally a
// journal info block and a journal whose transactions carry copies of the
// catalog's nodes as they were when journalCatalog() was called (and of the
// extents-overflow nodes when journalExtentsOverflow() was). Removing a
// file afterwards takes it out of the live catalog and frees its blocks while
// its data and the journal's older node copies stay on the image. The journal
// is circular: a transaction that reaches its last byte goes on at the first
// byte after its header, over the oldest transactions, as a file system's
// journal does once it has wrapped.
#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace kx::test {

struct HfsExtent {
    uint32_t start = 0;
    uint32_t count = 0;
};

struct HfsWriterOptions {
    bool hfsx = false;
    bool journaled = false;
    uint32_t blockSize = 4096;
    uint32_t nodeSize = 4096;           // catalog and extents-overflow nodes
    uint64_t volumeBytes = 8u << 20;
    uint32_t journalBytes = 1u << 20;   // whole journal, header included
    uint32_t catalogNodes = 64;         // catalog capacity in nodes
    uint32_t catalogFragments = 1;      // fragments of the catalog file (past 8: overflow records)
    uint32_t extentsNodes = 8;
    std::string volumeName = "KXTEST";
};

struct HfsEntry {
    uint32_t id = 0;
    uint32_t parent = 0;
    bool folder = false;
    std::string name;                   // UTF-8
    std::vector<uint8_t> data;
    std::vector<uint8_t> rsrc;
    std::vector<HfsExtent> dataExtents;
    std::vector<HfsExtent> rsrcExtents;
    uint32_t createDate = 0;
    uint32_t modDate = 0;
    bool live = true;
};

class HfsImageWriter {
public:
    static constexpr uint32_t kRootId = 2;

    explicit HfsImageWriter(HfsWriterOptions options = {});

    uint32_t addFolder(uint32_t parent, const std::string& name);
    // The data goes into `fragments` extents separated by one free block each.
    uint32_t addFile(uint32_t parent, const std::string& name, const std::vector<uint8_t>& data,
                     uint32_t fragments = 1, const std::vector<uint8_t>& rsrc = {});
    // The same in the blocks given (free ones, such as a removed file's): a
    // later file written where an older one lay.
    uint32_t addFileAt(uint32_t parent, const std::string& name, const std::vector<uint8_t>& data,
                       const std::vector<HfsExtent>& extents);
    // New contents for a file: its old blocks are freed (their bytes stay)
    // and the data goes into new ones, in `fragments` extents.
    void rewrite(uint32_t id, const std::vector<uint8_t>& data, uint32_t fragments = 1);
    void setDates(uint32_t id, uint32_t createDate, uint32_t modDate);
    // Takes an entry out of the live catalog and frees its blocks; its bytes stay.
    void remove(uint32_t id);
    // Appends one journal transaction holding the catalog's current nodes.
    void journalCatalog();
    // Appends one journal transaction holding the extents-overflow tree's current nodes.
    void journalExtentsOverflow();
    // Appends one journal transaction holding the allocation file's current blocks.
    void journalAllocation();
    // From here on nothing is written home: the catalog, extents tree,
    // allocation file and volume header build() writes stay as they are now,
    // and the journal header lists the transactions appended after this as
    // not yet written home (a volume unplugged before its journal was
    // flushed). Files' data still goes to its blocks at once.
    void holdHome();
    // Points a data extent elsewhere in the catalog and overflow records only
    // (a damaged record); the bytes already written stay where they are.
    void setDataExtent(uint32_t id, size_t index, HfsExtent extent);
    // A data-fork logical size that later journal copies of the file's record
    // carry instead of its own (a record damaged in the journal only); the
    // live catalog keeps the true size.
    void setJournaledSize(uint32_t id, uint64_t size);
    // Leaves out of the extents-overflow tree (live, and in later journal
    // copies of it) the data-fork record of a file that starts at that fork
    // block: a chain missing one of its records.
    void dropOverflowRecord(uint32_t id, uint32_t forkBlock);

    std::vector<uint8_t> build() const;

    const HfsEntry& entry(uint32_t id) const { return m_entries.at(id); }
    const std::map<uint32_t, HfsEntry>& entries() const { return m_entries; }
    const HfsWriterOptions& options() const { return m_opt; }
    uint32_t totalBlocks() const { return m_totalBlocks; }
    // Byte offset of the journal inside the volume (0 when not journaled).
    uint64_t journalOffset() const { return m_journalOffset; }
    // Offset inside the journal where the next transaction goes.
    uint64_t journalEnd() const { return m_journalEnd; }
    // Offset inside the journal of the first transaction not written home
    // (journalEnd() when every one was).
    uint64_t journalStart() const { return m_holding ? m_homeStart : m_journalEnd; }
    // Journal offsets of the node copies the last journal transaction wrote.
    const std::vector<uint64_t>& lastJournalCopies() const { return m_lastCopies; }
    // Catalog node images as build() would write them (node 0 is the header node).
    std::vector<std::vector<uint8_t>> catalogNodeImages() const;
    // Volume byte offset of catalog node n.
    uint64_t catalogNodeOffset(uint32_t n) const;

private:
    HfsExtent allocate(uint32_t blocks);
    std::vector<HfsExtent> allocateFragments(uint32_t blocks, uint32_t fragments);
    void writeFork(const std::vector<uint8_t>& bytes, const std::vector<HfsExtent>& extents);
    void markBlocks(const HfsExtent& e, bool used);
    using Entries = std::map<uint32_t, HfsEntry>;
    std::vector<std::vector<uint8_t>> catalogNodes(bool forJournal, const Entries& entries) const;
    std::vector<std::vector<uint8_t>> extentsNodeImages(const Entries& entries) const;
    void writeVolumeHeader(std::vector<uint8_t>& img, uint64_t offset, const Entries& entries,
                           const std::vector<bool>& used) const;
    // The state build() writes home: now, or as it was at holdHome().
    const Entries& homeEntries() const { return m_holding ? m_homeEntries : m_entries; }
    const std::vector<bool>& homeUsed() const { return m_holding ? m_homeUsed : m_used; }
    void writeJournalHeader(std::vector<uint8_t>& img) const;
    // One journal transaction: each node image with its volume byte offset.
    void journalNodes(const std::vector<std::vector<uint8_t>>& nodes, const std::vector<uint64_t>& offsets);
    // Writes bytes at a journal offset, wrapping past its last byte.
    void writeJournalBytes(uint64_t at, const std::vector<uint8_t>& bytes);

    HfsWriterOptions m_opt;
    std::vector<uint8_t> m_image;
    std::vector<bool> m_used;
    uint32_t m_totalBlocks = 0;
    uint32_t m_nextBlock = 0;
    uint32_t m_nextId = 16;
    std::map<uint32_t, HfsEntry> m_entries;
    HfsExtent m_allocation;
    HfsExtent m_extentsFile;
    std::vector<HfsExtent> m_catalog;
    uint32_t m_journalInfoBlock = 0;
    uint64_t m_journalOffset = 0;
    uint64_t m_journalEnd = 0;  // offset inside the journal after the last transaction
    std::vector<uint64_t> m_lastCopies;
    std::vector<std::pair<uint32_t, uint32_t>> m_droppedOverflow;  // (file, fork block)
    std::map<uint32_t, uint64_t> m_journaledSizes;
    bool m_holding = false;
    Entries m_homeEntries;
    std::vector<bool> m_homeUsed;
    uint64_t m_homeStart = 0;
};

// A journaled volume whose journal copy of big.bin states 0x00E5000000014064
// bytes for its 82,020 (three blocks), with gone.bin deleted after that copy;
// with keepTaken, the live keep.bin was then written over gone.bin's blocks.
// The files' bytes come from seed, seed + 1 and seed + 2.
struct HfsOwnersVolume {
    std::vector<uint8_t> image;
    std::vector<uint8_t> big, gone, keep;
};
HfsOwnersVolume makeHfsOwnersVolume(bool keepTaken, uint32_t seed);

}  // namespace kx::test
