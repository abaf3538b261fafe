// kx-mutation-hfs OUT: writes a small journaled HFS+ volume (a few folders,
// live and removed files, catalog copies in the journal) to OUT and prints its
// metadata areas, one "<offset> <length>" line each, relative to the volume:
// the volume headers, the allocation, extents-overflow and catalog files, the
// journal info block and the journal's used part.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "kx/hfs_image_writer.h"

namespace {

constexpr uint64_t kVolumeHeaderOffset = 1024;
constexpr uint64_t kVolumeHeaderSize = 512;
constexpr uint64_t kJournalUsedBytes = 64 * 1024;  // header and the transactions written
constexpr uint32_t kCatalogNodesUsed = 4;         // header node, index and leaves

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

void printArea(uint64_t offset, uint64_t length)
{
    std::printf("%llu %llu\n", static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    try {
        using kx::test::HfsImageWriter;
        kx::test::HfsWriterOptions o;
        o.journaled = true;
        o.volumeBytes = 8u << 20;
        o.journalBytes = 512u << 10;
        o.catalogNodes = 32;
        HfsImageWriter w(o);
        const uint32_t docs = w.addFolder(HfsImageWriter::kRootId, "docs");
        const uint32_t deep = w.addFolder(docs, "deep");
        std::vector<uint32_t> gone;
        for (uint32_t i = 0; i < 12; ++i) {
            const uint32_t parent = i % 3 == 0 ? HfsImageWriter::kRootId : (i % 3 == 1 ? docs : deep);
            const uint32_t id = w.addFile(parent, "file" + std::to_string(i) + ".bin", pattern(3000 + 1500 * i, i),
                                          1 + i % 10);
            if (i % 2 == 0)
                gone.push_back(id);
        }
        w.journalCatalog();
        for (uint32_t id : gone)
            w.remove(id);
        w.journalCatalog();
        const std::vector<uint8_t> img = w.build();
        FILE* f = std::fopen(argv[1], "wb");
        if (!f || std::fwrite(img.data(), 1, img.size(), f) != img.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        const uint64_t bs = o.blockSize;
        printArea(kVolumeHeaderOffset, kVolumeHeaderSize);
        printArea(o.volumeBytes - kVolumeHeaderOffset, kVolumeHeaderSize);
        // Allocation and extents-overflow files sit right after the header
        // block, the catalog after them; only its first nodes are in use.
        const uint64_t catalogStart = w.catalogNodeOffset(0);
        printArea(bs, catalogStart - bs);
        printArea(catalogStart, uint64_t{kCatalogNodesUsed} * o.nodeSize);
        if (w.journalOffset() != 0) {
            // The journal info block sits just before the journal.
            printArea(w.journalOffset() - bs, bs);
            printArea(w.journalOffset(), kJournalUsedBytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
