// Implementation notes: the two global doubly linked lists and the zero-filling
// allocator. The lists are filled on the GUI thread before any worker exists and
// only read afterwards, so nothing here locks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Dunmarrow/Dunmarrow.h"

extern "C" {

// Keeps disks and partitions in two lists, each reached through a global head pointer, and
// supplies the zeroed memory that their nodes are built from. Adding a record first compares it
// with those already listed: a duplicate is freed, a new one goes to the tail. Lookups go by field
// values and return the node, which can then be unlinked. Unlinking and freeing are separate
// steps, so a node must leave its list before it or its record is released.
const int DeviceStructSize = 211;
const int PartitonStructSize = 124;
KX_EXPORT int Part_Head = -1;
KX_EXPORT _Device_List* GlobPointer = nullptr;
KX_EXPORT _Device_List* GlobPointerPartiton = nullptr;

}

namespace {

// Exit status of the process when memory can't be supplied; the allocators end the program instead
// of returning null, so callers use the result unchecked.
constexpr int kAllocFailureStatus = 1;

_Device_List* newNode(void* record)
{
    auto* node = reinterpret_cast<_Device_List*>(MALLOC(sizeof(_Device_List)));
    node->record = record;
    // A lone node is its own prev, which is also how a list head is marked; append overwrites this
    // when the node lands behind another.
    node->prev = node;
    node->next = nullptr;
    return node;
}

void append(_Device_List*& head, void* record)
{
    _Device_List* node = newNode(record);
    if (!head) {
        head = node;
        return;
    }
    _Device_List* tail = head;
    while (tail->next)
        tail = tail->next;
    tail->next = node;
    node->prev = tail;
}

bool listHolds(const _Device_List* head, const _Device_List* node)
{
    for (const _Device_List* n = head; n; n = n->next)
        if (n == node)
            return true;
    return false;
}

void unlink(_Device_List*& head, _Device_List* node)
{
    // The head has no predecessor to patch, since its prev is itself; its successor becomes the
    // new head and takes over the self-link.
    if (node == head) {
        head = node->next;
        if (head)
            head->prev = head;
    } else {
        node->prev->next = node->next;
        if (node->next)
            node->next->prev = node->prev;
    }
    // Back to the state newNode gives, so the removed node no longer points into the list.
    node->prev = node;
    node->next = nullptr;
}

// Two image files are the same disk only when they are the same file; two real
// disks are the same when size and vendor-model text agree (a disk seen twice).
bool sameDisk(const Physics_Device_Struct* a, const Physics_Device_Struct* b)
{
    struct stat sa {}, sb {};
    const bool haveA = a->fd >= 0 && fstat(a->fd, &sa) == 0;
    const bool haveB = b->fd >= 0 && fstat(b->fd, &sb) == 0;
    if (haveA && haveB && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode))
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // An image file never equals a real disk, even when size and model text agree.
    if ((haveA && S_ISREG(sa.st_mode)) != (haveB && S_ISREG(sb.st_mode)))
        return false;
    return a->size == b->size && std::strncmp(a->vendor_model, b->vendor_model, sizeof a->vendor_model) == 0;
}

}  // namespace

extern "C" {

KX_EXPORT uint8_t* MALLOC(unsigned long size)
{
    if (size == 0)
        std::exit(kAllocFailureStatus);
    void* p = std::calloc(1, size);
    if (!p)
        std::exit(kAllocFailureStatus);
    return static_cast<uint8_t*>(p);
}

KX_EXPORT uint8_t* RE_MALLOC(void* block, unsigned long old_size, unsigned long added_size)
{
    // The second test catches wrap-around of the sum, which would otherwise shrink the block.
    if (added_size == 0 || old_size + added_size < old_size)
        std::exit(kAllocFailureStatus);
    void* p = std::realloc(block, old_size + added_size);
    if (!p)
        std::exit(kAllocFailureStatus);
    // realloc leaves the new tail undefined. With old_size 100 and added_size 28, bytes 100 to 127
    // are cleared.
    std::memset(static_cast<uint8_t*>(p) + old_size, 0, added_size);
    return static_cast<uint8_t*>(p);
}

// Takes ownership of dev. A duplicate is freed and its descriptor closed, so the caller must not
// use the pointer afterwards without looking it up.
KX_EXPORT void Add_Dev_List(Physics_Device_Struct* dev)
{
    if (!dev)
        return;
    for (_Device_List* n = GlobPointer; n; n = n->next) {
        if (sameDisk(static_cast<Physics_Device_Struct*>(n->record), dev)) {
            Free_Dev(dev);
            return;
        }
    }
    append(GlobPointer, dev);
}

KX_EXPORT bool Add_Partition_List(Partiton_Struct* part)
{
    if (!part)
        return false;
    // Only the first three characters count, so "EFI System" is refused too. On false the record
    // is neither listed nor freed and stays with the caller.
    if (std::strncmp(part->label, "EFI", 3) == 0)
        return false;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        auto* p = static_cast<Partiton_Struct*>(n->record);
        if (p->start == part->start && p->type == part->type && p->size == part->size && p->link == part->link
            && p->device_number == part->device_number) {
            // True also covers this case, so it does not promise that part is still valid.
            Free_Par(part);
            return true;
        }
    }
    append(GlobPointerPartiton, part);
    return true;
}

KX_EXPORT _Device_List* Inquiry_Device_List(const Physics_Device_Struct* dev)
{
    if (!dev)
        return nullptr;
    for (_Device_List* n = GlobPointer; n; n = n->next)
        if (static_cast<Physics_Device_Struct*>(n->record)->fd == dev->fd)
            return n;
    return nullptr;
}

// Unlike the duplicate test on adding, link is not compared: of two entries differing only there,
// the first is returned.
KX_EXPORT _Device_List* Inquiry_Partiton_List(const Partiton_Struct* part)
{
    if (!part)
        return nullptr;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        auto* p = static_cast<Partiton_Struct*>(n->record);
        if (p->start == part->start && p->type == part->type && p->size == part->size
            && p->device_number == part->device_number)
            return n;
    }
    return nullptr;
}

// Membership is tested by node address before any link is followed, so an unlisted node just gives
// false. The node and its record remain for the caller to free.
KX_EXPORT bool RemoveList(_Device_List* node)
{
    if (!node)
        return false;
    if (listHolds(GlobPointer, node)) {
        unlink(GlobPointer, node);
        return true;
    }
    if (listHolds(GlobPointerPartiton, node)) {
        unlink(GlobPointerPartiton, node);
        return true;
    }
    return false;
}

KX_EXPORT _Device_List* Insert_DevOrPartiton_List(_Device_List* node, _Device_List* second)
{
    if (!second)
        return reinterpret_cast<_Device_List*>(MALLOC(sizeof(_Device_List)));
    if (!node)
        return node;
    // The new node's links are set before node->next is overwritten, as the old successor is
    // reached through it.
    second->next = node->next;
    second->prev = node;
    if (node->next)
        node->next->prev = second;
    node->next = second;
    return node;
}

KX_EXPORT void Free_Dev(Physics_Device_Struct* dev)
{
    if (!dev)
        return;
    // The staging buffer goes before the structure holding its pointer.
    if (dev->staging) {
        std::free(dev->staging->buffer);
        std::free(dev->staging);
    }
    if (dev->fd != -1)
        close(dev->fd);
    std::free(dev);
}

KX_EXPORT void Free_Par(Partiton_Struct* part)
{
    if (!part)
        return;
    std::free(part->name_block);
    std::free(part->probe);
    std::free(part);
}

KX_EXPORT void Free_List(void* record)
{
    if (!record)
        return;
    if (_Device_List* n = Inquiry_Device_List(static_cast<Physics_Device_Struct*>(record))) {
        // The record is fetched before its node is freed; being matched by value, it may be a
        // different object from the one passed in.
        void* listed = n->record;
        RemoveList(n);
        std::free(n);
        Free_Dev(static_cast<Physics_Device_Struct*>(listed));
        return;
    }
    if (_Device_List* n = Inquiry_Partiton_List(static_cast<Partiton_Struct*>(record))) {
        void* listed = n->record;
        RemoveList(n);
        std::free(n);
        Free_Par(static_cast<Partiton_Struct*>(listed));
    }
}

KX_EXPORT void FreeDiskOpera_Partition(void* block)
{
    std::free(block);
}

KX_EXPORT void FullDevStruct_exit(void)
{
    // Unlink the head each time rather than look it up again: a lookup by
    // descriptor could miss and loop forever.
    while (_Device_List* head = GlobPointer) {
        auto* dev = static_cast<Physics_Device_Struct*>(head->record);
        // Moves GlobPointer to the next node, which is what brings the loop to its end.
        RemoveList(head);
        std::free(head);
        Free_Dev(dev);
    }
}

KX_EXPORT void FullPartitionBlock_exit(void) {}

}  // extern "C"
