#pragma once
// The open volume and the checked B-tree node of the folder reader.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Ulbrand/Ulbrand.h"
#include "kx/byte_view.h"
#include "kx/status.h"

namespace kx::ulbrand {

struct Extent {
    uint64_t start = 0;
    uint64_t count = 0;
};

// A fork as a list of extents (the overflow ones appended).
struct Fork {
    uint64_t logicalSize = 0;
    std::vector<Extent> extents;
};

struct TreeInfo {
    uint32_t nodeSize = 0;
    uint32_t totalNodes = 0;
    uint32_t root = 0;
    uint32_t firstLeaf = 0;
    uint32_t depth = 0;
    bool binaryCompare = false;
};

// A node whose record offsets were checked against its size.
struct Node {
    std::vector<uint8_t> bytes;
    int8_t kind = 0;
    uint32_t fLink = 0;
    std::vector<std::pair<uint16_t, uint16_t>> records;  // offset, length
    kx::ByteView record(size_t i) const { return kx::ByteView(bytes.data() + records[i].first, records[i].second); }
};

// Validates descriptor, record count and offsets: 14 <= off[0] < off[1] < ... <= table start.
kx::Expected<Node> checkNode(std::vector<uint8_t> bytes);

struct Volume {
    UlbrandIO* io = nullptr;
    uint32_t blockSize = 0;
    uint64_t totalBlocks = 0;
    Fork catalog;
    Fork extents;
    TreeInfo catalogTree;
    TreeInfo extentsTree;

    kx::Status readBytes(uint64_t offset, uint32_t length, uint8_t* out) const;
    kx::Status readFork(const Fork& f, uint64_t offset, uint32_t length, uint8_t* out) const;
    kx::Expected<Node> readNode(const Fork& f, const TreeInfo& t, uint32_t number) const;
};

kx::Expected<Volume> openVolumeImpl(UlbrandIO* io);
// Catalog entries of one folder, in catalog order.
kx::Status listFolder(const Volume& v, uint32_t folderId, std::vector<CatalogRecordList*>& out);

}  // namespace kx::ulbrand

struct UlbrandVolume {
    kx::ulbrand::Volume v;
};
