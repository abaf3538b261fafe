// Implementation notes: records are filled by the same recognisers that fill
// the partition list, so the scanner libraries find the type code, texts,
// label and probe block they expect. The recognisers read through a list node
// whose record is the disk itself (absolute offsets plus the record's start).
// A find whose primary structure is gone is recognised over the backup copy
// with the search twin of the recogniser; its probe block is that copy.
#include <cstdlib>
#include <cstring>

#include "kx/checked.h"
#include "records.h"

namespace kx::crestiva {
namespace {

using CheckFn = int (*)(_Device_List*, Partiton_Struct*);
using SearchFn = int (*)(Physics_Device_Struct*, uint8_t*, Partiton_Struct*);

CheckFn checkFor(Kind k)
{
    switch (k) {
    case Kind::Fat:
        return check_FAT;
    case Kind::Ntfs:
        return check_NTFS;
    case Kind::Exfat:
        return check_EXFAT;
    case Kind::Ext:
        return check_EXT;
    case Kind::Hfsp:
        return check_HFSP;
    }
    return nullptr;
}

SearchFn searchFor(Kind k)
{
    switch (k) {
    case Kind::Fat:
        return __search_FAT;
    case Kind::Ntfs:
        return __search_NTFS;
    case Kind::Exfat:
        return __search_EXFAT;
    case Kind::Ext:
        return __search_EXT2;
    case Kind::Hfsp:
        return __search_HFSP;
    }
    return nullptr;
}

bool recogniseBackup(DiskReader& rd, const Find& f, Partiton_Struct* part)
{
    if (f.probeLength == 0)
        return false;
    uint8_t* block = MALLOC(f.probeLength);
    if (!rd.read(f.structureOffset, block, f.probeLength)) {
        std::free(block);
        return false;
    }
    if (searchFor(f.kind)(rd.device(), block, part) != 0) {
        std::free(block);  // refused: the search left the block to us
        part->probe = nullptr;
        return false;
    }
    return true;
}

bool recognise(DiskReader& rd, const Find& f, Partiton_Struct* part)
{
    if (f.type == FS_UNKNOWN)
        return false;
    _Device_List node{rd.device(), nullptr, nullptr};
    node.prev = &node;
    if (f.origin == Origin::Primary && checkFor(f.kind)(&node, part) == 0)
        return true;
    return recogniseBackup(rd, f, part);
}

}  // namespace

Partiton_Struct* buildRecord(DiskReader& rd, const Find& f)
{
    Physics_Device_Struct* disk = rd.device();
    auto* part = reinterpret_cast<Partiton_Struct*>(MALLOC(sizeof(Partiton_Struct)));
    part->device_number = disk->device_number;
    part->start = f.start;
    // The recognisers compare against a size already set; the volume's own
    // fields give it afterwards.
    part->size = 0;
    if (!recognise(rd, f, part))
        part->type = f.type;
    part->size = f.size;
    auto* copy = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    std::memcpy(copy, disk, sizeof *copy);
    copy->partition = part;
    copy->claimed = 1;
    part->device = copy;
    part->link = PARTITION_LINK_PRIVATE;
    return part;
}

void freeRecord(Partiton_Struct* part)
{
    if (!part)
        return;
    // Only the copy itself: its descriptor and staging buffer are the disk's.
    if (part->link == PARTITION_LINK_PRIVATE)
        std::free(part->device);
    part->device = nullptr;
    Free_Par(part);
}

}  // namespace kx::crestiva
