// Implementation notes: a fixed-width value is rendered with snprintf into a
// std::string sized by a first snprintf, so no value is cut at a fixed buffer
// length. SaveToFile tells its caller whether every byte reached the file; the
// interface's callers may ignore it, the export road does not.
#include "text_serial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kBlockEnd[] = "\r\n\r\n";
constexpr size_t kBlockEndSize = sizeof(kBlockEnd) - 1;

template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), fmt, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

template <typename T>
T valueAs(const PhotoSerialData& rec)
{
    T v{};
    std::memcpy(&v, rec.value, sizeof(T));
    return v;
}

std::string renderFixed(const PhotoSerialData& rec)
{
    using R = PhotoSerialData;
    switch (rec.type) {
    case R::TAG_BOOL:
        return valueAs<bool>(rec) ? "1" : "0";
    case R::TAG_INT8:
        return format("%d", static_cast<int>(valueAs<signed char>(rec)));
    case R::TAG_UINT8:
        return format("%u", static_cast<unsigned>(valueAs<unsigned char>(rec)));
    case R::TAG_INT16:
        return format("%d", static_cast<int>(valueAs<short>(rec)));
    case R::TAG_UINT16:
        return format("%u", static_cast<unsigned>(valueAs<unsigned short>(rec)));
    case R::TAG_INT32:
        return format("%d", valueAs<int>(rec));
    case R::TAG_UINT32:
        return format("%u", valueAs<unsigned int>(rec));
    case R::TAG_INT64:
        return format("%lld", valueAs<long long>(rec));
    case R::TAG_UINT64:
        return format("%llu", valueAs<unsigned long long>(rec));
    case R::TAG_FLOAT:
        return format("%lf", static_cast<double>(valueAs<float>(rec)));
    case R::TAG_DOUBLE:
        return format("%lf", valueAs<double>(rec));
    default:
        return {};
    }
}

// Bytes a fixed-width record must hold for its tag, so a record whose buffer
// is shorter is never read past its end.
int fixedSize(int tag)
{
    static const int kSizes[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    return (tag >= 0 && tag < static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]))) ? kSizes[tag] : 0;
}

bool writeAll(FILE* f, const void* data, size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

}  // namespace

CTextSerialImpl::CTextSerialImpl() = default;

CTextSerialImpl::~CTextSerialImpl()
{
    FreeTxtDoc();
}

void CTextSerialImpl::Release()
{
    delete this;
}

void CTextSerialImpl::LoadFromFile(const char*) {}

void CTextSerialImpl::FreeTxtDoc()
{
    FreeDocument();
}

bool CTextSerialImpl::SaveToFile(const char* path)
{
    if (!path || !*path)
        return false;
    FILE* f = std::fopen(path, "w+");
    if (!f)
        return false;
    bool ok = true;
    for (const Item& item : m_items) {
        for (const PhotoSerialData& rec : item) {
            if (!rec.value || rec.size == 0)
                continue;
            std::string line;
            if (rec.type == PhotoSerialData::TAG_STRING) {
                // The value ends at its zero byte, which is always inside the buffer.
                const char* v = static_cast<const char*>(rec.value);
                line = rec.name + ": " + std::string(v, strnlen(v, static_cast<size_t>(rec.size))) + "; ";
            } else {
                const std::string value = rec.size >= fixedSize(rec.type) ? renderFixed(rec) : std::string();
                line = rec.name + ": " + value + "; ";
            }
            ok = writeAll(f, line.data(), line.size()) && ok;
        }
        ok = writeAll(f, kBlockEnd, kBlockEndSize) && ok;
    }
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}
