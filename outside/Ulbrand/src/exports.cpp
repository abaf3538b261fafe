// Implementation notes: thin C wrappers; no exception leaves the library.
#include <cstdlib>
#include <new>
#include <vector>

#include "volume.h"

extern "C" {

// Wraps the reader for C callers. A caller takes a descriptor from openDiskFileRO, installs its
// read callback, passes it to openVolume, lists folders by ID and ends with closeVolume.
// Descriptors, lists and records come from calloc and go back through free, while the volume
// handle comes from new and goes back through delete, so the two kinds must not be mixed.
ULBRAND_EXPORT int TestByteOrder(void)
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1 ? 1 : 0;
}

ULBRAND_EXPORT UlbrandIO* openDiskFileRO(const char*, int)
{
    auto* io = static_cast<UlbrandIO*>(std::calloc(1, sizeof(UlbrandIO)));
    auto* disk = static_cast<UlbrandDiskBlock*>(std::calloc(1, sizeof(UlbrandDiskBlock)));
    if (!io || !disk) {
        std::free(io);
        std::free(disk);
        return nullptr;
    }
    io->disk = disk;
    return io;
}

static void freeIo(UlbrandIO* io)
{
    if (!io)
        return;
    // The disk block goes with the descriptor, but the device it points to stays the caller's.
    std::free(io->disk);
    std::free(io);
}

ULBRAND_EXPORT UlbrandVolume* openVolume(UlbrandIO* io)
{
    if (!io)
        return nullptr;
    if (!io->read) {
        freeIo(io);
        return nullptr;
    }
    try {
        auto v = kx::ulbrand::openVolumeImpl(io);
        if (!v) {
            freeIo(io);
            return nullptr;
        }
        return new UlbrandVolume{std::move(*v)};
    } catch (...) {
        // The volume holds io as a plain pointer, so unwinding has not freed it yet.
        freeIo(io);
        return nullptr;
    }
}

ULBRAND_EXPORT void releaseCatalogRecordList(CatalogRecordList* list)
{
    while (list) {
        CatalogRecordList* next = list->next;
        std::free(list->record);
        std::free(list);
        list = next;
    }
}

ULBRAND_EXPORT CatalogRecordList* getFolderContents(uint32_t folderID, UlbrandVolume* volume)
{
    if (!volume)
        return nullptr;
    std::vector<CatalogRecordList*> entries;
    try {
        // A damaged tree still gives the entries read before the damage.
        (void)kx::ulbrand::listFolder(volume->v, folderID, entries);
    } catch (...) {
    }
    CatalogRecordList* head = nullptr;
    // Linking from the last entry to the first keeps catalog order without a tail pointer.
    for (size_t i = entries.size(); i-- > 0;) {
        entries[i]->next = head;
        head = entries[i];
    }
    return head;
}

ULBRAND_EXPORT void closeVolume(UlbrandVolume* volume)
{
    if (!volume)
        return;
    freeIo(volume->v.io);
    delete volume;
}

}  // extern "C"
