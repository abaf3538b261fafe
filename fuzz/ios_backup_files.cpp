// The backup's own files: the first byte chooses the Manifest.mbdb walks,
// plain and checked (with the content-file name of every record), or the property-list reader
// with the Safari history walk; the rest is the file.
#include <plist/plist.h>

#include "fuzz_support.h"
#include "mbdb_codec.h"
#include "safari_recover.h"

namespace {

int onRecord(quint64 position, quint64 size, const char* domain, const char* path, void* user)
{
    auto* count = static_cast<size_t*>(user);
    MbdbContentName(domain, path);
    ++*count;
    return position > size ? 1 : 0;
}

// The checked walk hands over only whole records, each inside the file.
int onWholeRecord(const MbdbRecord& record, void* user)
{
    auto* count = static_cast<size_t*>(user);
    MbdbContentName(record.domain, record.path);
    ++*count;
    if (record.position > record.fileSize)
        __builtin_trap();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || kx::fuzz::tooLarge(size))
        return -1;
    const uint8_t selector = data[0];
    kx::fuzz::InputFile file(data + 1, size - 1);
    if (!file.ok())
        return 0;
    if ((selector & 1) == 0) {
        size_t records = 0;
        mbdbcodec codec;
        codec.ParseMbdb(file.path().c_str(), &onRecord, &records);
        size_t whole = 0;
        const MbdbWalkResult walk = codec.WalkMbdb(file.path().c_str(), &onWholeRecord, &whole, true);
        if (whole > walk.records)
            __builtin_trap();
        return 0;
    }
    CPlistHandleKeeper root(ParsePList(file.path().c_str()));
    if (root.get() && plist_get_node_type(root.get()) == PLIST_DICT) {
        plist_t dates = plist_dict_get_item(root.get(), "WebHistoryDates");
        if (dates && plist_get_node_type(dates) == PLIST_ARRAY) {
            const uint32_t n = plist_array_get_size(dates);
            for (uint32_t i = 0; i < n; ++i) {
                plist_t e = plist_array_get_item(dates, i);
                if (e && plist_get_node_type(e) == PLIST_DICT)
                    plist_dict_get_item(e, "");
            }
        }
    }
    return 0;
}
