#pragma once
// The .xls export: the written items kept as a tree, laid out when saving as
// a bold header row of property names and one row of texts per item. A sheet
// that is full (65,536 rows) continues on "Sheet2", "Sheet3", ..., each
// starting with the header row again.
#include <cstdint>
#include <list>
#include <stack>
#include <string>
#include <utility>
#include <vector>

#include "base_serial.h"

class XLSSheet;
namespace xlsFile {
class XLSFile;
}

struct ExcelSerialNode {
    int index = 0;  // position among the parent's children when made; 0 lays out the header
    std::string name;
    std::list<PhotoSerialData> properties;  // value buffers owned by the node
    std::list<ExcelSerialNode*> children;   // owned
};

class CExcelSerialImpl final : public IBaseSerial {
public:
    CExcelSerialImpl();
    ~CExcelSerialImpl();
    CExcelSerialImpl(const CExcelSerialImpl&) = delete;
    CExcelSerialImpl& operator=(const CExcelSerialImpl&) = delete;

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

    // Lays the tree out and writes the workbook, replacing a file at the path.
    // False when the workbook could not be written completely.
    bool SaveToFile(const char* path);
    void LoadFromFile(const char* path);
    void FreeXlsDoc(ExcelSerialNode* node);

    // The text a property's cell shows.
    static std::string CellText(const PhotoSerialData& p);

private:
    bool addProperty(const char* name, const void* value, int size, int tag);
    void SaveXlsDoc(ExcelSerialNode* node, XLSSheet*& sheet);
    // Moves to a new sheet when the current one is full; false when it could
    // not. `header` tells that the row about to be written is a header.
    bool roomForRow(XLSSheet*& sheet, bool header);
    void writeHeader(XLSSheet* sheet, unsigned long column, const std::vector<std::string>& names);

    uint32_t m_row = 0;
    int m_depth = 0;
    ExcelSerialNode* m_root;
    std::stack<ExcelSerialNode*> m_unused;
    std::stack<ExcelSerialNode*> m_writeStack;

    // Only while saving: the workbook, the sheets made for overflow, the last
    // header (its first column and names) and whether a cell was refused.
    xlsFile::XLSFile* m_file = nullptr;
    std::list<XLSSheet> m_moreSheets;
    std::pair<unsigned long, std::vector<std::string>> m_header;
    bool m_cellRefused = false;
};
