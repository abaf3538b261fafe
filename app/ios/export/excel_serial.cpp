// Implementation notes: the sheet layout puts a node's properties at column
// depth / 2, so an engine's records (depth 2) start in column 1 and column 0
// stays empty. BIFF8 sheets end at row 65,535; instead of letting the row
// number wrap onto the top of the sheet, a full sheet hands over to the next
// one ("Sheet2", ...), which repeats the last header row so each sheet reads
// on its own.
#include "excel_serial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xls_file.h"

namespace {

// Room for any number formatted here: the widest, a negative double near its limit under %lf,
// takes 317 characters (sign, 309 digits, point, 6 decimals).
constexpr size_t kValueText = 1024;

// Reads a property back as T only when the stored byte count is exactly sizeof(T); otherwise out
// keeps what the caller put there and the result is false.
template <typename T>
bool readValue(const PhotoSerialData& p, T& out)
{
    if (!p.value || p.size != static_cast<int>(sizeof(T)))
        return false;
    std::memcpy(&out, p.value, sizeof(T));
    return true;
}

// T and fmt must agree after the usual argument promotion: signed char and short reach snprintf as
// int, hence %d for them. A value readValue refuses gives an empty text, not a zero.
template <typename T>
std::string format(const PhotoSerialData& p, const char* fmt)
{
    T v{};
    if (!readValue(p, v))
        return {};
    char text[kValueText] = {};
    std::snprintf(text, sizeof text, fmt, v);
    return text;
}

}  // namespace

// The root is a nameless holder at depth 0. It never gets properties, because addProperty needs an
// open item, so it produces no row.
CExcelSerialImpl::CExcelSerialImpl() : m_root(new ExcelSerialNode) {}

// The tree owns every node, including items begun but never ended; the write stack only borrows
// pointers.
CExcelSerialImpl::~CExcelSerialImpl() { FreeXlsDoc(m_root); }

// Only for a writer made with new. The local writer in IRecoverBase::Save must not be released
// this way, as its destructor already runs at the end of the scope.
void CExcelSerialImpl::Release() { delete this; }

// Frees the node's value buffers, then its children, then the node itself. A parent's list is not
// updated, so the node passed in must not stay linked in a tree that is freed later.
void CExcelSerialImpl::FreeXlsDoc(ExcelSerialNode* node)
{
    if (!node)
        return;
    for (PhotoSerialData& p : node->properties) {
        if (p.value && p.size)
            std::free(p.value);
        p.value = nullptr;
    }
    for (ExcelSerialNode* child : node->children)
        FreeXlsDoc(child);
    delete node;
}

// Links the new node into the innermost open item, or into the root when none is open, and opens
// it. A null name opens nothing, so a WriteItemEnd is due only after a true result.
bool CExcelSerialImpl::WriteItemBegin(const char* name, int index)
{
    if (!name)
        return false;
    ExcelSerialNode* parent = m_writeStack.empty() ? m_root : m_writeStack.top();
    if (!parent)
        return false;
    auto* node = new ExcelSerialNode;
    node->name = name;
    auto at = parent->children.end();
    // A valid index inserts before that child. Appended nodes are numbered 0, 1, 2 and so on under
    // their parent, and number 0 is what makes SaveXlsDoc lay out a header.
    if (index >= 0 && static_cast<size_t>(index) < parent->children.size()) {
        at = std::next(parent->children.begin(), index);
        node->index = index;
    } else {
        // -1, and any other index that names no existing child: append.
        node->index = static_cast<int>(parent->children.size());
    }
    parent->children.insert(at, node);
    m_writeStack.push(node);
    return true;
}

// Closes the innermost item only; the node stays in the tree until the writer is destroyed.
bool CExcelSerialImpl::WriteItemEnd()
{
    if (m_writeStack.empty())
        return false;
    m_writeStack.pop();
    return true;
}

// Copies size bytes into a buffer of its own, since the typed writers pass the address of a
// parameter that is gone once they return. Outside an open item nothing is stored.
bool CExcelSerialImpl::addProperty(const char* name, const void* value, int size, int tag)
{
    if (!name || !value || m_writeStack.empty() || !m_writeStack.top())
        return false;
    PhotoSerialData p;
    p.name = name;
    p.value = std::malloc(static_cast<size_t>(size));
    if (!p.value)
        return false;
    std::memcpy(p.value, value, static_cast<size_t>(size));
    p.size = size;
    p.type = tag;
    // PhotoSerialData has no destructor, so the buffer passes to the list entry and p's end frees
    // nothing; FreeXlsDoc does that later.
    m_writeStack.top()->properties.push_back(std::move(p));
    return true;
}

// In this and the following typed writers the tag must name the type whose sizeof is stored:
// CellText picks the type to read by the tag, and readValue rejects another size.
bool CExcelSerialImpl::WriteBool_Property(const char* name, bool value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_BOOL);
}
bool CExcelSerialImpl::WriteInt8_Property(const char* name, signed char value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_INT8);
}
bool CExcelSerialImpl::WriteUInt8_Property(const char* name, unsigned char value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_UINT8);
}
bool CExcelSerialImpl::WriteInt16_Property(const char* name, short value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_INT16);
}
bool CExcelSerialImpl::WriteUInt16_Property(const char* name, unsigned short value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_UINT16);
}
bool CExcelSerialImpl::WriteInt32_Property(const char* name, int value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_INT32);
}
bool CExcelSerialImpl::WriteUInt32_Property(const char* name, unsigned int value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_UINT32);
}
bool CExcelSerialImpl::WriteInt64_Property(const char* name, long long value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_INT64);
}
bool CExcelSerialImpl::WriteUInt64_Property(const char* name, unsigned long long value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_UINT64);
}
bool CExcelSerialImpl::WriteFloat_Property(const char* name, float value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_FLOAT);
}
bool CExcelSerialImpl::WriteDouble_Property(const char* name, double value)
{
    return addProperty(name, &value, sizeof value, PhotoSerialData::TAG_DOUBLE);
}
bool CExcelSerialImpl::WriteString_Property(const char* name, const char* value)
{
    if (!value)
        return false;
    // The terminating zero is stored too: "abc" takes 4 bytes and an empty text 1, so a string
    // property is never zero bytes long.
    return addProperty(name, value, static_cast<int>(std::strlen(value) + 1), PhotoSerialData::TAG_STRING);
}

// The read side is inert: nothing reads a workbook export back.
bool CExcelSerialImpl::ReadItemBegin(const char*, int) { return true; }
bool CExcelSerialImpl::ReadItemEnd() { return true; }
bool CExcelSerialImpl::ReadBool_Property(const char*) { return true; }
signed char CExcelSerialImpl::ReadInt8_Property(const char*) { return 0; }
unsigned char CExcelSerialImpl::ReadUInt8_Property(const char*) { return 0; }
short CExcelSerialImpl::ReadInt16_Property(const char*) { return 0; }
unsigned short CExcelSerialImpl::ReadUInt16_Property(const char*) { return 0; }
int CExcelSerialImpl::ReadInt32_Property(const char*) { return 0; }
unsigned int CExcelSerialImpl::ReadUInt32_Property(const char*) { return 0; }
long long CExcelSerialImpl::ReadInt64_Property(const char*) { return 0; }
unsigned long long CExcelSerialImpl::ReadUInt64_Property(const char*) { return 0; }
float CExcelSerialImpl::ReadFloat_Property(const char*) { return 0.0f; }
double CExcelSerialImpl::ReadDouble_Property(const char*) { return 0.0; }
std::string CExcelSerialImpl::ReadString_Property(const char*) { return {}; }
void CExcelSerialImpl::LoadFromFile(const char*) {}

// Turns the stored bytes into text according to the tag. An unknown tag or a mismatched size gives
// an empty text.
std::string CExcelSerialImpl::CellText(const PhotoSerialData& p)
{
    switch (p.type) {
    case PhotoSerialData::TAG_BOOL: {
        bool v = false;
        return readValue(p, v) ? (v ? "1" : "0") : "";
    }
    case PhotoSerialData::TAG_INT8: return format<signed char>(p, "%d");
    case PhotoSerialData::TAG_UINT8: return format<unsigned char>(p, "%u");
    case PhotoSerialData::TAG_INT16: return format<short>(p, "%d");
    case PhotoSerialData::TAG_UINT16: return format<unsigned short>(p, "%u");
    case PhotoSerialData::TAG_INT32: return format<int>(p, "%d");
    case PhotoSerialData::TAG_UINT32: return format<unsigned int>(p, "%u");
    case PhotoSerialData::TAG_INT64: return format<long long>(p, "%lld");
    case PhotoSerialData::TAG_UINT64: return format<unsigned long long>(p, "%llu");
    // 1.5 shows as "1.500000"; the zeroed buffer yields an empty text when the value cannot be
    // read.
    case PhotoSerialData::TAG_FLOAT: {
        float v = 0;
        char text[kValueText] = {};
        if (readValue(p, v))
            std::snprintf(text, sizeof text, "%lf", static_cast<double>(v));
        return text;
    }
    case PhotoSerialData::TAG_DOUBLE: return format<double>(p, "%lf");
    // strnlen stops at the stored zero and never runs past the buffer.
    case PhotoSerialData::TAG_STRING:
        if (!p.value || p.size <= 0)
            return {};
        return std::string(static_cast<const char*>(p.value), strnlen(static_cast<const char*>(p.value), p.size));
    default: return {};
    }
}

// Writes at m_row and steps past it, so the caller must have made sure of a free row.
void CExcelSerialImpl::writeHeader(XLSSheet* sheet, unsigned long column, const std::vector<std::string>& names)
{
    for (const std::string& n : names) {
        const bool ok = sheet->setText(m_row, column, n) && sheet->setFontBold(m_row, column, biff8::BoldnessBold);
        // The flag only ever gets set during a save: one refused cell does not stop the layout,
        // but makes SaveToFile return false.
        m_cellRefused |= !ok;
        ++column;
    }
    ++m_row;
}

bool CExcelSerialImpl::roomForRow(XLSSheet*& sheet, bool header)
{
    if (m_row < biff8::kMaxRows)
        return true;
    const std::string name = "Sheet" + std::to_string(m_file->getNbSheet() + 1);
    // A std::list keeps its elements in place, so the sheet pointer stays valid as further sheets
    // are added.
    m_moreSheets.push_back(m_file->newSheet(name));
    sheet = &m_moreSheets.back();
    m_row = 0;
    // A data row gets the last header repeated above it and lands on row 1. Before a header row
    // this is skipped, as the caller is about to write a new one.
    if (!header && !m_header.second.empty())
        writeHeader(sheet, m_header.first, m_header.second);
    return true;
}

// Writes a node's own row before its children's. The sheet pointer is passed by reference, so when
// a child moves to a new sheet, its later siblings continue there.
void CExcelSerialImpl::SaveXlsDoc(ExcelSerialNode* node, XLSSheet*& sheet)
{
    if (!node || !sheet)
        return;
    if (!node->properties.empty()) {
        const unsigned long firstColumn = static_cast<unsigned long>(m_depth / 2);
        // Three ticked Safari records give a header on row 0 with Title, Type and Url in columns 1
        // to 3, then data on rows 1 to 3.
        if (node->index == 0) {
            roomForRow(sheet, true);
            m_header.first = firstColumn;
            m_header.second.clear();
            for (const PhotoSerialData& p : node->properties)
                m_header.second.push_back(p.name);
            writeHeader(sheet, firstColumn, m_header.second);
        }
        // Checked again because the header may have taken the last row.
        roomForRow(sheet, false);
        unsigned long column = firstColumn;
        // Cells match the header by position, not by name, so items under one parent must write
        // the same properties in the same order. An unknown tag leaves its cell blank but still
        // uses up the column.
        for (const PhotoSerialData& p : node->properties) {
            if (p.type >= PhotoSerialData::TAG_BOOL && p.type <= PhotoSerialData::TAG_STRING)
                m_cellRefused |= !sheet->setText(m_row, column, CellText(p));
            ++column;
        }
        ++m_row;
    }
    ++m_depth;
    for (ExcelSerialNode* child : node->children)
        SaveXlsDoc(child, sheet);
    --m_depth;
}

// Resets the layout state first and leaves the tree untouched, so each call lays it out from the
// top.
bool CExcelSerialImpl::SaveToFile(const char* path)
{
    if (!path)
        return false;
    xlsFile::XLSFile file(path, xlsFile::USE_NEW);
    XLSSheet first = file.newSheet("Sheet1");
    XLSSheet* sheet = &first;
    m_file = &file;
    m_row = 0;
    m_depth = 0;
    m_header = {};
    m_cellRefused = false;
    SaveXlsDoc(m_root, sheet);
    const bool written = file.save() == biff8::DumpOk;
    // The overflow sheets and m_file belong to the local workbook, so they are dropped after
    // saving and before it goes out of scope.
    m_moreSheets.clear();
    m_file = nullptr;
    // False can also mean that the file was saved but lacks a refused cell or its bold header
    // style.
    return written && !m_cellRefused;
}
