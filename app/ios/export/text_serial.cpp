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

void freeItems(std::list<CTextSerialImpl::Item>& items)
{
    for (auto& item : items) {
        for (auto& rec : item) {
            if (rec.value && rec.size != 0)
                std::free(rec.value);
            rec.value = nullptr;
            rec.size = 0;
        }
    }
}

}  // namespace

CTextSerialImpl::CTextSerialImpl() = default;

CTextSerialImpl::~CTextSerialImpl()
{
    FreeTxtDoc();
}

bool CTextSerialImpl::addRecord(const char* name, const void* value, int size, int tag)
{
    if (m_doc.empty() || !name || size <= 0)
        return false;
    void* buffer = std::malloc(static_cast<size_t>(size));
    if (!buffer)
        return false;
    std::memcpy(buffer, value, static_cast<size_t>(size));
    PhotoSerialData rec;
    rec.name = name;
    rec.value = buffer;
    rec.size = size;
    rec.type = tag;
    m_doc.back().push_back(std::move(rec));
    return true;
}

bool CTextSerialImpl::WriteItemBegin(const char*, int)
{
    m_doc.emplace_back();
    return true;
}

bool CTextSerialImpl::WriteItemEnd()
{
    return true;
}

bool CTextSerialImpl::WriteBool_Property(const char* name, bool value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_BOOL);
}

bool CTextSerialImpl::WriteInt8_Property(const char* name, signed char value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT8);
}

bool CTextSerialImpl::WriteUInt8_Property(const char* name, unsigned char value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT8);
}

bool CTextSerialImpl::WriteInt16_Property(const char* name, short value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT16);
}

bool CTextSerialImpl::WriteUInt16_Property(const char* name, unsigned short value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT16);
}

bool CTextSerialImpl::WriteInt32_Property(const char* name, int value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT32);
}

bool CTextSerialImpl::WriteUInt32_Property(const char* name, unsigned int value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT32);
}

bool CTextSerialImpl::WriteInt64_Property(const char* name, long long value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT64);
}

bool CTextSerialImpl::WriteUInt64_Property(const char* name, unsigned long long value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT64);
}

bool CTextSerialImpl::WriteFloat_Property(const char* name, float value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_FLOAT);
}

bool CTextSerialImpl::WriteDouble_Property(const char* name, double value)
{
    return addRecord(name, &value, sizeof(value), PhotoSerialData::TAG_DOUBLE);
}

bool CTextSerialImpl::WriteString_Property(const char* name, const char* value)
{
    if (!value)
        value = "";
    const size_t len = std::strlen(value);
    if (len >= static_cast<size_t>(INT32_MAX))
        return false;
    return addRecord(name, value, static_cast<int>(len + 1), PhotoSerialData::TAG_STRING);
}

bool CTextSerialImpl::ReadItemBegin(const char*, int)
{
    return true;
}
bool CTextSerialImpl::ReadItemEnd()
{
    return true;
}
bool CTextSerialImpl::ReadBool_Property(const char*)
{
    return true;
}
signed char CTextSerialImpl::ReadInt8_Property(const char*)
{
    return 0;
}
unsigned char CTextSerialImpl::ReadUInt8_Property(const char*)
{
    return 0;
}
short CTextSerialImpl::ReadInt16_Property(const char*)
{
    return 0;
}
unsigned short CTextSerialImpl::ReadUInt16_Property(const char*)
{
    return 0;
}
int CTextSerialImpl::ReadInt32_Property(const char*)
{
    return 0;
}
unsigned int CTextSerialImpl::ReadUInt32_Property(const char*)
{
    return 0;
}
long long CTextSerialImpl::ReadInt64_Property(const char*)
{
    return 0;
}
unsigned long long CTextSerialImpl::ReadUInt64_Property(const char*)
{
    return 0;
}
float CTextSerialImpl::ReadFloat_Property(const char*)
{
    return 0.0f;
}
double CTextSerialImpl::ReadDouble_Property(const char*)
{
    return 0.0;
}
std::string CTextSerialImpl::ReadString_Property(const char*)
{
    return {};
}

void CTextSerialImpl::Release()
{
    delete this;
}

void CTextSerialImpl::LoadFromFile(const char*) {}

void CTextSerialImpl::FreeTxtDoc()
{
    freeItems(m_unused);
    freeItems(m_doc);
}

bool CTextSerialImpl::SaveToFile(const char* path)
{
    if (!path || !*path)
        return false;
    FILE* f = std::fopen(path, "w+");
    if (!f)
        return false;
    bool ok = true;
    for (const Item& item : m_doc) {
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
