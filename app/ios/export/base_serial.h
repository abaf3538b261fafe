#pragma once
// The export writer interface: an engine walks its ticked records and hands
// them over as a tree of named items carrying named properties; the concrete
// writer decides what the tree becomes (text, XML, workbook, copied media).
#include <string>

// One written property: the value's machine bytes in a malloc'd buffer owned
// by whoever holds the record (a string carries its terminating zero).
struct PhotoSerialData {
    enum Tag {
        TAG_BOOL = 0,
        TAG_INT8 = 1,
        TAG_UINT8 = 2,
        TAG_INT16 = 3,
        TAG_UINT16 = 4,
        TAG_INT32 = 5,
        TAG_UINT32 = 6,
        TAG_INT64 = 7,
        TAG_UINT64 = 8,
        TAG_FLOAT = 9,
        TAG_DOUBLE = 10,
        TAG_STRING = 11,
    };

    std::string name;
    void* value = nullptr;
    int size = 0;
    int type = 0;
};

// Texts are zero-terminated UTF-8 byte strings; an index of -1 means "after the
// existing children". Callers ignore every result.
class IBaseSerial {
public:
    virtual bool WriteItemBegin(const char* name, int index) = 0;
    virtual bool WriteItemEnd() = 0;
    virtual bool WriteBool_Property(const char* name, bool value) = 0;
    virtual bool WriteInt8_Property(const char* name, signed char value) = 0;
    virtual bool WriteUInt8_Property(const char* name, unsigned char value) = 0;
    virtual bool WriteInt16_Property(const char* name, short value) = 0;
    virtual bool WriteUInt16_Property(const char* name, unsigned short value) = 0;
    virtual bool WriteInt32_Property(const char* name, int value) = 0;
    virtual bool WriteUInt32_Property(const char* name, unsigned int value) = 0;
    virtual bool WriteInt64_Property(const char* name, long long value) = 0;
    virtual bool WriteUInt64_Property(const char* name, unsigned long long value) = 0;
    virtual bool WriteFloat_Property(const char* name, float value) = 0;
    virtual bool WriteDouble_Property(const char* name, double value) = 0;
    virtual bool WriteString_Property(const char* name, const char* value) = 0;
    virtual bool ReadItemBegin(const char* name, int index) = 0;
    virtual bool ReadItemEnd() = 0;
    virtual bool ReadBool_Property(const char* name) = 0;
    virtual signed char ReadInt8_Property(const char* name) = 0;
    virtual unsigned char ReadUInt8_Property(const char* name) = 0;
    virtual short ReadInt16_Property(const char* name) = 0;
    virtual unsigned short ReadUInt16_Property(const char* name) = 0;
    virtual int ReadInt32_Property(const char* name) = 0;
    virtual unsigned int ReadUInt32_Property(const char* name) = 0;
    virtual long long ReadInt64_Property(const char* name) = 0;
    virtual unsigned long long ReadUInt64_Property(const char* name) = 0;
    virtual float ReadFloat_Property(const char* name) = 0;
    virtual double ReadDouble_Property(const char* name) = 0;
    virtual std::string ReadString_Property(const char* name) = 0;
    // Destroys a writer made with new; local writers are simply destroyed.
    virtual void Release() = 0;

protected:
    // Never deleted through the interface: Release is the way.
    ~IBaseSerial() = default;
};
