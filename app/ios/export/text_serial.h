#pragma once
// The .txt export: one block per begun item, each property as "name: value; "
// on one line, every block closed by CR LF CR LF. No names of items, no
// nesting, no escaping.
#include <list>
#include <string>

#include "record_list_serial.h"

class CTextSerialImpl final : public CRecordListSerial {
public:
    CTextSerialImpl();
    ~CTextSerialImpl();
    CTextSerialImpl(const CTextSerialImpl&) = delete;
    CTextSerialImpl& operator=(const CTextSerialImpl&) = delete;

    void Release() override;

    // Writes the whole document, replacing a file at the path. False when the
    // file could not be opened or written completely.
    bool SaveToFile(const char* path);
    void LoadFromFile(const char* path);
    void FreeTxtDoc();

};
