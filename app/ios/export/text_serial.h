#pragma once
// The .txt export: one block per begun item, each property as "name: value; "
// on one line, every block closed by CR LF CR LF. No names of items, no
// nesting, no escaping.
#include <list>
#include <string>

#include "base_serial.h"

class CTextSerialImpl final : public IBaseSerial {
public:
    using Item = std::list<PhotoSerialData>;

    CTextSerialImpl();
    ~CTextSerialImpl();
    CTextSerialImpl(const CTextSerialImpl&) = delete;
    CTextSerialImpl& operator=(const CTextSerialImpl&) = delete;

    bool WriteItemBegin(const char* name, int index) override;
    bool WriteItemEnd() override;
    bool WriteBool_Property(const char* name, bool value) override;
    bool WriteInt8_Property(const char* name, signed char value) override;
    bool WriteUInt8_Property(const char* name, unsigned char value) override;
    bool WriteInt16_Property(const char* name, short value) override;
    bool WriteUInt16_Property(const char* name, unsigned short value) override;
    bool WriteInt32_Property(const char* name, int value) override;
    bool WriteUInt32_Property(const char* name, unsigned int value) override;
    bool WriteInt64_Property(const char* name, long long value) override;
    bool WriteUInt64_Property(const char* name, unsigned long long value) override;
    bool WriteFloat_Property(const char* name, float value) override;
    bool WriteDouble_Property(const char* name, double value) override;
    bool WriteString_Property(const char* name, const char* value) override;
    bool ReadItemBegin(const char* name, int index) override;
    bool ReadItemEnd() override;
    bool ReadBool_Property(const char* name) override;
    signed char ReadInt8_Property(const char* name) override;
    unsigned char ReadUInt8_Property(const char* name) override;
    short ReadInt16_Property(const char* name) override;
    unsigned short ReadUInt16_Property(const char* name) override;
    int ReadInt32_Property(const char* name) override;
    unsigned int ReadUInt32_Property(const char* name) override;
    long long ReadInt64_Property(const char* name) override;
    unsigned long long ReadUInt64_Property(const char* name) override;
    float ReadFloat_Property(const char* name) override;
    double ReadDouble_Property(const char* name) override;
    std::string ReadString_Property(const char* name) override;
    void Release() override;

    // Writes the whole document, replacing a file at the path. False when the
    // file could not be opened or written completely.
    bool SaveToFile(const char* path);
    void LoadFromFile(const char* path);
    void FreeTxtDoc();

private:
    bool addRecord(const char* name, const void* value, int size, int tag);

    std::list<Item> m_unused;
    std::list<Item> m_doc;
};
