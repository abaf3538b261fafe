// Implementation notes: folder nodes, their null-ended entry arrays and the
// found-entry records. Arrays grow in steps of 512 pointers; the count and
// capacity of each array are kept beside it in the module state, so appending
// never walks the array. Everything is allocated with MALLOC (zero-filled) and
// registered, so fat_exit can free it whichever list it ended up in.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr size_t kArrayStep = 512;
constexpr size_t kFirstArray = 16;
constexpr uint64_t kFirstCluster = 2;  // clusters 0 and 1 have no data sectors

tagStFatInfo** newArray(size_t capacity)
{
    return reinterpret_cast<tagStFatInfo**>(MALLOC(capacity * sizeof(tagStFatInfo*)));
}

}  // namespace

tagStLinkNode* newNode(bool first, bool deleted, uint32_t start)
{
    ModuleState& st = state();
    auto* node = reinterpret_cast<tagStLinkNode*>(MALLOC(sizeof(tagStLinkNode)));
    if (first) {
        node->first = 1;
        node->parent = node;
        st.linkNode = node;
    } else {
        node->deleted = deleted ? 1 : 0;
        node->prev = st.head;
        if (st.head)
            st.head->next = node;
        node->parent = st.current;
    }
    node->entries = newArray(kFirstArray);
    node->start_cluster = start;
    st.arrays[node] = ArrayInfo{0, kFirstArray};
    st.nodes.push_back(node);
    ++st.dirCount;
    st.head = node;
    return node;
}

void freeNode(tagStLinkNode* node)
{
    ModuleState& st = state();
    if (node->entries) {
        for (tagStFatInfo** e = node->entries; *e; ++e) {
            forgetRecord(*e);
            std::free(*e);
        }
        std::free(node->entries);
    }
    st.arrays.erase(node);
    const auto it = std::find(st.nodes.rbegin(), st.nodes.rend(), node);
    if (it != st.nodes.rend())
        st.nodes.erase(std::next(it).base());
    std::free(node);
}

void adoptNode(tagStLinkNode* node, size_t count, size_t capacity)
{
    ModuleState& st = state();
    st.arrays[node] = ArrayInfo{count, capacity};
    st.nodes.push_back(node);
}

tagStFatInfo* newRecord(const uint16_t* name, size_t units, kx::ByteView e, bool isDir)
{
    const uint32_t start = dirent::startCluster(e);
    if (start > state().geo.allClusters)
        return nullptr;
    // A file larger than the whole data area never lived on this volume; such
    // a damaged size would make a copy write gigabytes of zeros.
    const Geometry& g = state().geo;
    const uint64_t dataBytes = (g.lastCluster + 1 - kFirstCluster) * g.bytesPerCluster;
    if (!isDir && *e.le(dirent::kFileSize) > dataBytes)
        return nullptr;
    units = std::min(units, kMaxNameUnits);
    const size_t nameBytes = units * recimg::kUnitSize;
    auto* rec = reinterpret_cast<tagStFatInfo*>(MALLOC(recimg::kMinSize + nameBytes));
    std::memcpy(rec->name, name, nameBytes);
    rec->name_length = static_cast<uint8_t>(nameBytes);
    const dirent::DosTime time = dirent::decodeTime(*e.le(dirent::kCreateTime));
    const dirent::DosDate date = dirent::decodeDate(*e.le(dirent::kCreateDate));
    rec->seconds2 = time.seconds2;
    rec->minutes = time.minutes;
    rec->hours = time.hours;
    rec->day = date.day;
    rec->month = date.month;
    rec->year = date.year;
    rec->is_dir = isDir ? 1 : 0;
    rec->start_cluster = start;
    rec->size = *e.le(dirent::kFileSize);
    state().entryTimes[rec] = entryTimesOf(e);
    return rec;
}

std::u16string recordName(const tagStFatInfo* rec)
{
    const size_t units = std::min<size_t>(rec->name_length / recimg::kUnitSize, kMaxNameUnits);
    return std::u16string(reinterpret_cast<const char16_t*>(rec->name), units);
}

EntryTimes entryTimesOf(kx::ByteView e)
{
    return {dirent::timeStamp(*e.le(dirent::kWriteDate), *e.le(dirent::kWriteTime)), *e.le(dirent::kCreateFine)};
}

void forgetRecord(const tagStFatInfo* record)
{
    ModuleState& st = state();
    st.liveRecords.erase(record);
    st.liveSlots.erase(record);
    st.entryTimes.erase(record);
    st.owners.erase(record);
}

void appendRecord(tagStLinkNode* node, tagStFatInfo* record)
{
    ArrayInfo& a = state().arrays[node];
    node->entries[a.count++] = record;
    if (a.count + 1 >= a.capacity) {
        const size_t capacity = a.capacity < kArrayStep ? kArrayStep : a.capacity + kArrayStep;
        tagStFatInfo** grown = newArray(capacity);
        std::memcpy(grown, node->entries, a.count * sizeof(tagStFatInfo*));
        std::free(node->entries);
        node->entries = grown;
        a.capacity = capacity;
    }
}

void dropLastRecord(tagStLinkNode* node)
{
    ModuleState& st = state();
    ArrayInfo& a = st.arrays[node];
    if (a.count == 0)
        return;
    tagStFatInfo* rec = node->entries[--a.count];
    node->entries[a.count] = nullptr;
    forgetRecord(rec);
    std::free(rec);
}

size_t recordCount(const tagStLinkNode* node)
{
    const auto& arrays = state().arrays;
    const auto it = arrays.find(const_cast<tagStLinkNode*>(node));
    return it == arrays.end() ? 0 : it->second.count;
}

}  // namespace kx::brisquet
