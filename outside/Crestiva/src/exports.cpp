// Implementation notes: the exported C interface over one module state: the
// list handed out by the last search, kept until bs_exit or the next search.
// Thin wrappers: argument checks, the module lock, no exception crossing.
#include <cstdlib>
#include <mutex>

#include "Crestiva/Crestiva.h"
#include "records.h"

using namespace kx::crestiva;

namespace {

constexpr uint32_t kReservedDeviceNumber = 16;

// The lock guards the head pointer and the walk over the list in is_ok; a search runs without
// holding it.
struct ModuleState {
    std::mutex lock;
    _Partition_Info* head = nullptr;
};

ModuleState& module()
{
    static ModuleState state;
    return state;
}

// The next pointer is saved before its node is freed. A null partition or fallback is fine, since
// freeRecord ignores null.
void releaseList(_Partition_Info* head)
{
    while (head) {
        _Partition_Info* next = head->next;
        freeRecord(head->partition);
        freeRecord(head->fallback);
        std::free(head);
        head = next;
    }
}

// Taking the list and clearing the head under one lock gives each list to a single caller, so it
// is freed once and outside the lock.
_Partition_Info* detachList()
{
    std::lock_guard<std::mutex> guard(module().lock);
    _Partition_Info* head = module().head;
    module().head = nullptr;
    return head;
}

_Partition_Info* buildList(DiskReader& rd, const std::vector<Find>& finds)
{
    _Partition_Info* head = nullptr;
    // tail points at the link to fill next, so nodes keep the start order of finish() and the
    // first needs no special case.
    _Partition_Info** tail = &head;
    for (const Find& f : finds) {
        auto* node = reinterpret_cast<_Partition_Info*>(MALLOC(sizeof(_Partition_Info)));
        node->state = static_cast<uint32_t>(stateOf(f));
        node->partition = buildRecord(rd, f);
        node->extended = f.extended ? 1 : 0;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

bool searchable(const Physics_Device_Struct* dev)
{
    return dev && dev->device_number != kReservedDeviceNumber && dev->ops && dev->ops->read && dev->size != 0;
}

_Partition_Info* runSearch(Physics_Device_Struct* dev, int mode)
{
    // The old list goes first, so records from an earlier search are invalid even when this disk
    // is refused.
    releaseList(detachList());
    ExportsData_Reset();
    if (!searchable(dev)) {
        ExportsData_Finish();
        return nullptr;
    }
    DiskReader rd(dev);
    Collector col(rd, readTables(rd));
    // Any other mode value runs the quick sweep. The sweep's result is ignored, so a stopped
    // search still returns what it found so far.
    if (mode == CRESTIVA_MODE_COMPLETE)
        completeSweep(col, rd);
    else
        quickSweep(col, rd);
    _Partition_Info* head = buildList(rd, col.finish());
    {
        std::lock_guard<std::mutex> guard(module().lock);
        module().head = head;
    }
    ExportsData_Finish();  // leaves a pending stop request in place
    return head;
}

}  // namespace

extern "C" {

KX_EXPORT _Partition_Info* search_part(Physics_Device_Struct* dev, int mode, int)
{
    try {
        return runSearch(dev, mode);
    } catch (...) {
        ExportsData_Finish();
        return nullptr;
    }
}

// Tells whether the record is a logical partition of an extended container. The pointer is only
// compared, so an unknown one gives false, just as a non-logical one does.
KX_EXPORT bool is_ok(Partiton_Struct* part)
{
    if (!part)
        return false;
    std::lock_guard<std::mutex> guard(module().lock);
    for (const _Partition_Info* n = module().head; n; n = n->next)
        if (n->partition == part || n->fallback == part)
            return n->extended != 0;
    return false;
}

KX_EXPORT void bs_exit(void)
{
    try {
        releaseList(detachList());
    } catch (...) {
    }
}

}  // extern "C"
