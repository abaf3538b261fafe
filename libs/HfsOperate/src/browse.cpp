// Implementation notes: live folders are listed through Ulbrand, which reads
// the volume only through the callbacks installed here. Ulbrand hands the
// catalog record in host order; the record built here stores the extents
// big-endian like a journal find, so reads and saved scans treat both alike.
// The write callback refuses: nothing in this library ever writes to the disk
// it recovers from. Reads see the journal's transactions not yet written home
// laid over the volume: the folders as the file system holds them now.
#include "hfs_layout.h"
#include "module_state.h"

extern "C" {
KX_EXPORT UlbrandVolume* volume = nullptr;
}

namespace kx::torbellin {
namespace L = layout;
namespace {

constexpr uint32_t kDescriptorSectorSize = 512;

void putForkExtents(const UlbrandFork& f, uint8_t (&out)[L::fork::kExtentsBytes])
{
    kx::MutableByteView w(out, sizeof out);
    for (size_t i = 0; i < L::fork::kExtentCount; ++i) {
        w.putBe32(i * L::fork::kExtentSize + L::extent::kStartBlock.offset, f.extents[i].start_block);
        w.putBe32(i * L::fork::kExtentSize + L::extent::kBlockCount.offset, f.extents[i].block_count);
    }
}

bool ensureVolume()
{
    if (volume)
        return true;
    const ModuleState& s = state();
    if (!s.partition)
        return false;
    TestByteOrder();
    UlbrandIO* io = openDiskFileRO(nullptr, ULBRAND_OPEN_READ_ONLY);
    if (!io)
        return false;
    io->disk->device = s.partition->device;
    io->disk->sector_size = kDescriptorSectorSize;
    io->read = read_HFSP;
    io->write = writ_HFSP;
    volume = openVolume(io);
    return volume != nullptr;
}

}  // namespace

void closeBrowse()
{
    if (volume)
        closeVolume(volume);
    volume = nullptr;
}

hfsp_file_list_Journal* showFolder(const hfsp_file_list_Journal* request)
{
    ModuleState& s = state();
    s.mode = kModeJournal;
    if (!ensureVolume() || request->type == 0)
        return nullptr;
    CatalogRecordList* list = getFolderContents(request->id, volume);
    hfsp_file_list_Journal* first = nullptr;
    for (const CatalogRecordList* e = list; e; e = e->next) {
        const UlbrandCatalogRecord* c = e->record;
        if (!c || e->name_length == 0 || e->name_length > L::catkey::kMaxNameUnits)
            continue;
        if (c->record_type != L::cat::kFolder && c->record_type != L::cat::kFile)
            continue;
        RecordData d;
        d.type = static_cast<uint16_t>(c->record_type);
        d.parent = request->id;
        d.id = c->id;
        d.createDate = c->create_date;
        d.modDate = c->content_mod_date;
        d.name.assign(e->name, e->name + e->name_length);
        if (d.type == L::cat::kFile) {
            d.size = c->data_fork.logical_size;
            d.dataTotal = c->data_fork.total_blocks;
            d.rsrcTotal = c->resource_fork.total_blocks;
            putForkExtents(c->data_fork, d.dataExtents);
            putForkExtents(c->resource_fork, d.rsrcExtents);
        }
        hfsp_file_list_Journal* r = buildRecord(d);
        addRecord(r, true);
        if (!first)
            first = r;
    }
    releaseCatalogRecordList(list);
    return first;
}

}  // namespace kx::torbellin

extern "C" {

KX_EXPORT int32_t read_HFSP(UlbrandIO*, uint64_t offset, uint32_t length, void* buffer)
{
    if (!buffer)
        return -1;
    try {
        return kx::torbellin::readVolumeNewest(offset, length, buffer);
    } catch (...) {
        return -1;
    }
}

KX_EXPORT int32_t writ_HFSP(UlbrandIO*, uint64_t, uint32_t, void*)
{
    return -1;
}

}  // extern "C"
