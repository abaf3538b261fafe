// Implementation notes: the record list both the .txt writer and the media
// export collect before they write: one list of typed, copied values per
// begun item. Values are copied, so the caller's buffers may go at once.
#include "record_list_serial.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Runs before the two lists are destroyed, while the value pointers can still be reached.
CRecordListSerial::~CRecordListSerial()
{
    FreeDocument();
}

// Pointer and size are cleared along the way, so a second call, such as the destructor's after an
// earlier one, finds nothing left to free. Names and type tags remain, so code walking the list
// afterwards meets records with a null value.
void CRecordListSerial::FreeDocument()
{
    for (Document* doc : {&m_unused, &m_items}) {
        for (auto& item : *doc) {
            for (auto& rec : item) {
                if (rec.value && rec.size != 0)
                    std::free(rec.value);
                rec.value = nullptr;
                rec.size = 0;
            }
        }
    }
}

// Appends to the item begun last. `value` must point to at least `size` readable bytes. On false
// the list is as it was: no item begun yet, a null name, a size of zero or less, or no memory. A
// repeated name is not looked for, so both records stay, in the order written.
bool CRecordListSerial::AddRecord(const char* name, const void* value, int size, int tag)
{
    if (m_items.empty() || !name || size <= 0)
        return false;
    // Must stay a malloc block, because FreeDocument hands it to std::free.
    void* buffer = std::malloc(static_cast<size_t>(size));
    if (!buffer)
        return false;
    std::memcpy(buffer, value, static_cast<size_t>(size));
    PhotoSerialData rec;
    rec.name = name;
    rec.value = buffer;
    rec.size = size;
    rec.type = tag;
    m_items.back().push_back(std::move(rec));
    return true;
}

// The new item becomes the target of the following AddRecord calls; name and index are not kept.
// An item that gets no properties stays in the list as an empty one.
bool CRecordListSerial::WriteItemBegin(const char*, int)
{
    m_items.emplace_back();
    return true;
}

// Closes nothing: a property written after this and before the next WriteItemBegin still lands in
// the same item.
bool CRecordListSerial::WriteItemEnd()
{
    return true;
}

// As with the numeric writers below, the argument's in-memory bytes are stored unconverted, so the
// tag is what tells apart types of equal size.
bool CRecordListSerial::WriteBool_Property(const char* name, bool value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_BOOL);
}

bool CRecordListSerial::WriteInt8_Property(const char* name, signed char value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT8);
}

bool CRecordListSerial::WriteUInt8_Property(const char* name, unsigned char value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT8);
}

bool CRecordListSerial::WriteInt16_Property(const char* name, short value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT16);
}

bool CRecordListSerial::WriteUInt16_Property(const char* name, unsigned short value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT16);
}

bool CRecordListSerial::WriteInt32_Property(const char* name, int value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT32);
}

bool CRecordListSerial::WriteUInt32_Property(const char* name, unsigned int value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT32);
}

bool CRecordListSerial::WriteInt64_Property(const char* name, long long value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_INT64);
}

bool CRecordListSerial::WriteUInt64_Property(const char* name, unsigned long long value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_UINT64);
}

bool CRecordListSerial::WriteFloat_Property(const char* name, float value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_FLOAT);
}

bool CRecordListSerial::WriteDouble_Property(const char* name, double value)
{
    return AddRecord(name, &value, sizeof(value), PhotoSerialData::TAG_DOUBLE);
}

// The stored size counts the terminating zero: "abc" takes 4 bytes, and a null or empty string
// takes 1, which gets past AddRecord's refusal of size zero.
bool CRecordListSerial::WriteString_Property(const char* name, const char* value)
{
    if (!value)
        value = "";
    const size_t len = std::strlen(value);
    // Keeps len + 1 within int: a length of 2147483646 gives 2147483647, the largest that fits.
    if (len >= static_cast<size_t>(INT32_MAX))
        return false;
    return AddRecord(name, value, static_cast<int>(len + 1), PhotoSerialData::TAG_STRING);
}

// Answers true whatever m_items holds, so a loop reading until false would not end.
bool CRecordListSerial::ReadItemBegin(const char*, int)
{
    return true;
}
bool CRecordListSerial::ReadItemEnd()
{
    return true;
}
// True for any name, while the number readers give zero; neither tells whether such a property was
// written.
bool CRecordListSerial::ReadBool_Property(const char*)
{
    return true;
}
signed char CRecordListSerial::ReadInt8_Property(const char*)
{
    return 0;
}
unsigned char CRecordListSerial::ReadUInt8_Property(const char*)
{
    return 0;
}
short CRecordListSerial::ReadInt16_Property(const char*)
{
    return 0;
}
unsigned short CRecordListSerial::ReadUInt16_Property(const char*)
{
    return 0;
}
int CRecordListSerial::ReadInt32_Property(const char*)
{
    return 0;
}
unsigned int CRecordListSerial::ReadUInt32_Property(const char*)
{
    return 0;
}
long long CRecordListSerial::ReadInt64_Property(const char*)
{
    return 0;
}
unsigned long long CRecordListSerial::ReadUInt64_Property(const char*)
{
    return 0;
}
float CRecordListSerial::ReadFloat_Property(const char*)
{
    return 0.0f;
}
double CRecordListSerial::ReadDouble_Property(const char*)
{
    return 0.0;
}
std::string CRecordListSerial::ReadString_Property(const char*)
{
    return {};
}

