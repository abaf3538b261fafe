// Implementation notes: a folder's entries are the leaf records keyed by its
// ID. The walk descends the index from the root to the leaf where the
// folder's thread record (the smallest key with that parent) would be, then
// follows the leaf chain until the keys pass the folder. Node numbers are
// bounded by the header's node count and every node is visited at most once,
// so a damaged tree ends the walk instead of looping.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "layout.h"
#include "kx/visited.h"
#include "volume.h"

namespace kx::ulbrand {
namespace L = layout;
namespace {

struct Key {
    uint32_t parent = 0;
    uint16_t nameLength = 0;
    size_t dataOffset = 0;  // record byte where the data begins
};

std::optional<Key> parseKey(kx::ByteView r)
{
    const auto keyLength = r.be(L::catkey::kKeyLength);
    if (!keyLength || *keyLength < L::catkey::kMinKeyLength || !r.has(0, size_t{2} + *keyLength))
        return std::nullopt;
    Key k;
    k.parent = *r.be(L::catkey::kParentId);
    k.nameLength = *r.be(L::catkey::kNameLength);
    if (k.nameLength > L::catkey::kMaxNameUnits || L::catkey::kName + 2 * size_t{k.nameLength} > size_t{2} + *keyLength)
        return std::nullopt;
    k.dataOffset = size_t{2} + *keyLength;
    return k;
}

void readForkInto(kx::ByteView fork, UlbrandFork& f)
{
    f.logical_size = *fork.be(L::fork::kLogicalSize);
    f.clump_size = *fork.be(L::fork::kClumpSize);
    f.total_blocks = *fork.be(L::fork::kTotalBlocks);
    for (size_t i = 0; i < L::fork::kExtentCount; ++i) {
        const kx::ByteView e = fork.tail(L::fork::kExtents + L::fork::kExtentSize * i);
        f.extents[i].start_block = *e.be(L::extent::kStartBlock);
        f.extents[i].block_count = *e.be(L::extent::kBlockCount);
    }
}

// One folder or file record as a list entry; null for other record types.
CatalogRecordList* makeEntry(kx::ByteView r, const Key& k)
{
    const kx::ByteView d = r.tail(k.dataOffset);
    const auto type = d.be(L::cat::kType);
    if (!type || (*type != L::cat::kFolder && *type != L::cat::kFile))
        return nullptr;
    if (!d.has(0, *type == L::cat::kFolder ? L::cat::kFolderSize : L::cat::kFileSize))
        return nullptr;
    auto* rec = static_cast<UlbrandCatalogRecord*>(std::calloc(1, sizeof(UlbrandCatalogRecord)));
    auto* e = static_cast<CatalogRecordList*>(std::calloc(1, sizeof(CatalogRecordList)));
    if (!rec || !e) {
        std::free(rec);
        std::free(e);
        return nullptr;
    }
    rec->record_type = static_cast<int16_t>(*type);
    rec->flags = *d.be(L::cat::kFlags);
    rec->valence = *d.be(L::cat::kValence);
    rec->id = *d.be(L::cat::kId);
    rec->create_date = *d.be(L::cat::kCreateDate);
    rec->content_mod_date = *d.be(L::cat::kContentModDate);
    rec->attribute_mod_date = *d.be(L::cat::kAttributeModDate);
    rec->access_date = *d.be(L::cat::kAccessDate);
    rec->backup_date = *d.be(L::cat::kBackupDate);
    d.copyTo(L::cat::kPermissions, rec->permissions, L::cat::kInfoSize);
    d.copyTo(L::cat::kUserInfo, rec->user_info, L::cat::kInfoSize);
    d.copyTo(L::cat::kFinderInfo, rec->finder_info, L::cat::kInfoSize);
    rec->text_encoding = *d.be(L::cat::kTextEncoding);
    if (*type == L::cat::kFile) {
        readForkInto(d.tail(L::cat::kDataFork), rec->data_fork);
        readForkInto(d.tail(L::cat::kResourceFork), rec->resource_fork);
    }
    e->name_length = k.nameLength;
    for (size_t i = 0; i < k.nameLength; ++i)
        e->name[i] = *r.be16(L::catkey::kName + 2 * i);
    e->record = rec;
    return e;
}

// From the root to the leaf that holds the folder's first key.
kx::Expected<uint32_t> findFirstLeaf(const Volume& v, uint32_t folderId, kx::VisitedSet& seen)
{
    const TreeInfo& t = v.catalogTree;
    uint32_t n = t.root;
    for (uint32_t level = 0; level <= t.depth; ++level) {
        if (!seen.visit(n))
            return kx::Status::Corrupt;
        auto node = v.readNode(v.catalog, t, n);
        if (!node)
            return node.status();
        if (node->kind == L::node::kKindLeaf)
            return n;
        if (node->kind != L::node::kKindIndex || node->records.empty())
            return kx::Status::Corrupt;
        std::optional<uint32_t> child;
        for (size_t i = 0; i < node->records.size(); ++i) {
            const kx::ByteView r = node->record(i);
            const auto k = parseKey(r);
            const auto ptr = k ? r.be32(k->dataOffset) : std::nullopt;
            if (!ptr)
                return kx::Status::Corrupt;
            const bool notAfter = k->parent < folderId || (k->parent == folderId && k->nameLength == 0);
            if (i == 0 || notAfter)
                child = *ptr;
            if (!notAfter)
                break;
        }
        n = *child;
    }
    return kx::Status::Corrupt;  // deeper than the header says
}

}  // namespace

kx::Status listFolder(const Volume& v, uint32_t folderId, std::vector<CatalogRecordList*>& out)
{
    const TreeInfo& t = v.catalogTree;
    if (t.totalNodes == 0 || t.root == 0)
        return kx::Status::Ok;  // an empty tree
    kx::VisitedSet seen(t.totalNodes);
    auto leaf = findFirstLeaf(v, folderId, seen);
    if (!leaf)
        return leaf.status();
    kx::VisitedSet leaves(t.totalNodes);
    uint32_t n = *leaf;
    while (n != 0) {
        if (!leaves.visit(n))
            return kx::Status::Corrupt;
        auto node = v.readNode(v.catalog, t, n);
        if (!node)
            return node.status();
        if (node->kind != L::node::kKindLeaf)
            return kx::Status::Corrupt;
        for (size_t i = 0; i < node->records.size(); ++i) {
            const kx::ByteView r = node->record(i);
            const auto k = parseKey(r);
            if (!k)
                continue;  // a damaged record is skipped, its neighbours still count
            if (k->parent > folderId)
                return kx::Status::Ok;
            if (k->parent < folderId)
                continue;
            if (out.size() >= L::kMaxListEntries)
                return kx::Status::Corrupt;
            if (CatalogRecordList* e = makeEntry(r, *k))
                out.push_back(e);
        }
        n = node->fLink;
    }
    return kx::Status::Ok;
}

}  // namespace kx::ulbrand
