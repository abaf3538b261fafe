/*
 * Gathers the properties of successive items in memory, so that a derived class can work through
 * them once writing is done. WriteItemBegin opens an item; the typed Write methods then pass the
 * address and size of their argument to AddRecord, which appends a heap copy with a type tag to
 * the last item. Those copies belong to this class and go when FreeDocument runs, at the latest in
 * the destructor.
 */
#pragma once
// The typed record list shared by the writers that collect every item before
// writing it (the .txt writer, the media export): the write side of the
// export interface fills it, the read side gives nothing back.
#include <list>
#include <string>

#include "base_serial.h"

class CRecordListSerial : public IBaseSerial {
public:
    using Item = std::list<PhotoSerialData>;
    using Document = std::list<Item>;

    CRecordListSerial() = default;
    // Runs after a derived class's own destructor, so whatever still reads m_items, such as a copy
    // worker, must have ended by then.
    virtual ~CRecordListSerial();
    // Records hold raw pointers that the destructor frees; a second list with the same pointers
    // would free them twice.
    CRecordListSerial(const CRecordListSerial&) = delete;
    CRecordListSerial& operator=(const CRecordListSerial&) = delete;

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

protected:
    // Frees every value of the list; the items themselves stay.
    void FreeDocument();

    Document m_unused;
    // Items stand in the order they were begun, and the last one takes new records.
    // QPhotoSerialThread keeps a pointer to such a list.
    Document m_items;

private:
    bool AddRecord(const char* name, const void* value, int size, int tag);
};
