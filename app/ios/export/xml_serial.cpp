// Implementation notes: the document is printed by our own walk in TinyXML's
// print form (four spaces a level, name="value", " />" for an empty element,
// one LF after each top-level node) instead of TiXmlDocument::SaveFile, whose
// escaping copies any "&#x..." run of a value unchanged: a value holding such
// a text would come back altered, or make the file malformed. Values are also
// cleaned before they enter the document (SanitizeText): character references
// to most control characters are not allowed in XML 1.0 either.
#include "xml_serial.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tinyxml.h>

#include "kx/text.h"

namespace {

constexpr char kIndent[] = "    ";
constexpr size_t kNumberText = 400;  // the longest "%lf" of a double fits

bool isAllowedAscii(unsigned char c) { return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r'; }

// Judges one UTF-16 unit, not a whole character. Surrogate units lie below 0xFFFE and pass, so the
// pairs that encode characters above U+FFFF survive.
bool isXmlChar(char16_t u)
{
    constexpr char16_t kNonCharFirst = 0xFFFE;
    return u >= 0x20 ? u < kNonCharFirst : (u == '\t' || u == '\n' || u == '\r');
}

// Escapes every ampersand, even one that already looks like a reference, so "&#x41;" prints as
// "&amp;#x41;" and reads back as the same text. Bytes from 0x80 up are copied as they are, which
// keeps UTF-8 sequences whole.
void appendEscaped(std::string& out, const std::string& text)
{
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Tab, LF and CR must be written as references, since an XML parser turns the raw
            // characters in an attribute value into spaces. LF becomes "&#x0A;", six characters
            // plus the zero byte, which fits the buffer.
            if (c < 0x20) {
                char ref[8];
                std::snprintf(ref, sizeof ref, "&#x%02X;", c);
                out += ref;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// Declared ahead because printElement and printNode call each other, one level of recursion for
// each level of nesting.
void printNode(std::string& out, const TiXmlNode* node, int depth);

// Writes no line feed after the closing tag; the caller puts it between siblings or after a
// top-level node.
void printElement(std::string& out, const TiXmlElement* e, int depth)
{
    for (int i = 0; i < depth; ++i)
        out += kIndent;
    out += '<';
    out += e->ValueStr();
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        // A value holding a double quote is put in single quotes. Both kinds are escaped inside
        // the value as well, so either choice stays well-formed: say "hi" gives 'say
        // &quot;hi&quot;'.
        const char quote = a->ValueStr().find('"') == std::string::npos ? '"' : '\'';
        out += ' ';
        appendEscaped(out, a->NameTStr());
        out += '=';
        out += quote;
        appendEscaped(out, a->ValueStr());
        out += quote;
    }
    const TiXmlNode* first = e->FirstChild();
    if (!first) {
        out += " />";
        return;
    }
    out += '>';
    // A lone text child stays on the line of its tags, because added line feeds and indentation
    // would become part of the text. For the same reason the loop below starts no new line before
    // a text node among other children.
    if (first == e->LastChild() && first->ToText()) {
        appendEscaped(out, first->ValueStr());
    } else {
        for (const TiXmlNode* c = first; c; c = c->NextSibling()) {
            if (!c->ToText())
                out += '\n';
            printNode(out, c, depth + 1);
        }
        out += '\n';
        for (int i = 0; i < depth; ++i)
            out += kIndent;
    }
    out += "</";
    out += e->ValueStr();
    out += '>';
}

void printNode(std::string& out, const TiXmlNode* node, int depth)
{
    if (const TiXmlElement* e = node->ToElement()) {
        printElement(out, e, depth);
    } else if (const TiXmlText* t = node->ToText()) {
        appendEscaped(out, t->ValueStr());
    } else {
        // Declarations, comments and unknown nodes of a loaded document.
        TiXmlPrinter printer;
        // Indentation and line breaks are switched off because the callers of printNode already
        // supply the line feeds.
        printer.SetIndent("");
        printer.SetLineBreak("");
        node->Accept(&printer);
        out += printer.Str();
    }
}

}  // namespace

// Returns text whose characters XML 1.0 permits, putting U+FFFD in place of forbidden ones; null
// gives an empty string. Plain ASCII without forbidden control characters is copied directly, and
// anything else, including any byte from 0x80 up, takes the route through UTF-16.
std::string CXmlSerialImpl::SanitizeText(const char* utf8)
{
    if (!utf8)
        return {};
    const size_t len = std::strlen(utf8);
    bool clean = true;
    for (size_t i = 0; i < len && clean; ++i)
        clean = isAllowedAscii(static_cast<unsigned char>(utf8[i]));
    if (clean)
        return std::string(utf8, len);
    constexpr char16_t kReplacement = 0xFFFD;
    const std::u16string decoded = kx::utf8ToUtf16(utf8, len + 2);
    std::vector<uint16_t> units;
    units.reserve(decoded.size());
    for (char16_t u : decoded)
        units.push_back(isXmlChar(u) ? u : kReplacement);
    return kx::utf16ToUtf8(units.data(), units.size(), false);
}

CXmlSerialImpl::CXmlSerialImpl() : m_doc(new TiXmlDocument) {}

CXmlSerialImpl::~CXmlSerialImpl() { FreeXmlDoc(); }

void CXmlSerialImpl::Release() { delete this; }

// The stacks hold pointers to nodes the document owns, so they are emptied together with it.
// Afterwards m_doc is null, and the methods that need a document return false or empty text until
// LoadFromFile creates a new one.
void CXmlSerialImpl::FreeXmlDoc()
{
    delete m_doc;
    m_doc = nullptr;
    m_readStack = {};
    m_writeStack = {};
}

// Adds an element under the innermost open one and makes it the new innermost. A false result
// pushes nothing, so it must not be paired with WriteItemEnd, which would close the parent
// instead.
bool CXmlSerialImpl::WriteItemBegin(const char* name, int index)
{
    if (!name || !m_doc)
        return false;
    const TiXmlElement element(SanitizeText(name));
    TiXmlNode* added = nullptr;
    // At the top level the index is ignored and the element goes to the end.
    if (m_writeStack.empty()) {
        added = m_doc->InsertEndChild(element);
    } else {
        TiXmlNode* parent = m_writeStack.top();
        if (!parent)
            return false;
        TiXmlElement* at = nullptr;
        if (index >= 0) {
            // Walks same-named siblings only. With two present, index 1 takes one step and inserts
            // before the second; index 7 runs out, leaves a null pointer and so appends. A
            // negative index skips the search and appends too.
            at = parent->FirstChildElement(element.Value());
            for (int steps = 0; at && steps < index; ++steps)
                at = at->NextSiblingElement(element.Value());
        }
        added = at ? parent->InsertBeforeChild(at, element) : parent->InsertEndChild(element);
    }
    if (!added)
        return false;
    // TinyXML inserts a copy of the element and returns a pointer to it. That copy must go on the
    // stack, as attributes set on the local object would never reach the document.
    m_writeStack.push(added);
    return true;
}

// Only moves the write position back to the parent; the element has been in the document since its
// begin call.
bool CXmlSerialImpl::WriteItemEnd()
{
    if (m_writeStack.empty())
        return false;
    m_writeStack.pop();
    return true;
}

// The numeric and boolean writers all end here, so the checks for a null name and an open element
// hold for them too. A null value is refused, while an empty string is written as an empty
// attribute.
bool CXmlSerialImpl::WriteString_Property(const char* name, const char* value)
{
    if (!name || !value || m_writeStack.empty() || !m_writeStack.top())
        return false;
    TiXmlElement* e = m_writeStack.top()->ToElement();
    if (!e)
        return false;
    // Setting an existing name replaces its value in place: a, b, then a again prints a first,
    // with the later value.
    e->SetAttribute(SanitizeText(name), SanitizeText(value));
    return true;
}

// The compiler does not check the argument against the format here, so each caller must pass
// exactly the type its format names.
bool CXmlSerialImpl::writeFormatted(const char* name, const char* format, ...)
{
    char text[kNumberText] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return WriteString_Property(name, text);
}

bool CXmlSerialImpl::WriteBool_Property(const char* name, bool value)
{
    return WriteString_Property(name, value ? "true" : "false");
}
bool CXmlSerialImpl::WriteInt8_Property(const char* name, signed char value) { return WriteInt32_Property(name, value); }
bool CXmlSerialImpl::WriteUInt8_Property(const char* name, unsigned char value)
{
    return WriteInt32_Property(name, value);
}
bool CXmlSerialImpl::WriteInt16_Property(const char* name, short value) { return WriteInt32_Property(name, value); }
bool CXmlSerialImpl::WriteUInt16_Property(const char* name, unsigned short value)
{
    // An int holds the full range of the narrower types, so 65535 is passed on unchanged.
    return WriteInt32_Property(name, value);
}
bool CXmlSerialImpl::WriteInt32_Property(const char* name, int value) { return writeFormatted(name, "%d", value); }
bool CXmlSerialImpl::WriteUInt32_Property(const char* name, unsigned int value)
{
    return writeFormatted(name, "%u", value);
}
bool CXmlSerialImpl::WriteInt64_Property(const char* name, long long value)
{
    return writeFormatted(name, "%lld", value);
}
bool CXmlSerialImpl::WriteUInt64_Property(const char* name, unsigned long long value)
{
    return writeFormatted(name, "%llu", value);
}
bool CXmlSerialImpl::WriteFloat_Property(const char* name, float value)
{
    return WriteDouble_Property(name, static_cast<double>(value));
}
bool CXmlSerialImpl::WriteDouble_Property(const char* name, double value)
{
    // Six decimals are printed, so 0.1f becomes "0.100000" and anything finer is lost when the
    // value is read back.
    return writeFormatted(name, "%lf", value);
}

// ---- read side ----

bool CXmlSerialImpl::ReadItemBegin(const char* name, int index)
{
    // Reading has its own stack, so moving through the document here does not change where the
    // next write goes.
    if (!name || !m_doc)
        return false;
    TiXmlNode* parent = m_readStack.empty() ? m_doc : m_readStack.top();
    if (!parent)
        return false;
    TiXmlElement* e = parent->FirstChildElement(name);
    if (!e)
        return false;
    // An index past the end stays on the last match: with two items, index 5 selects the second. A
    // negative index selects the first.
    for (int steps = 0; steps < index; ++steps) {
        TiXmlElement* next = e->NextSiblingElement(name);
        if (!next)
            break;
        e = next;
    }
    m_readStack.push(e);
    return true;
}

bool CXmlSerialImpl::ReadItemEnd()
{
    if (m_readStack.empty())
        return false;
    m_readStack.pop();
    return true;
}

// The pointer refers to text held by the document, so it must be used before that attribute
// changes or the document is freed. Null means no open element or no such attribute.
const char* CXmlSerialImpl::readAttribute(const char* name) const
{
    if (!name || m_readStack.empty() || !m_readStack.top())
        return nullptr;
    const TiXmlElement* e = m_readStack.top()->ToElement();
    return e ? e->Attribute(name) : nullptr;
}

std::string CXmlSerialImpl::ReadString_Property(const char* name)
{
    const char* v = readAttribute(name);
    // A missing attribute and an empty one both come back as an empty string.
    return v ? std::string(v) : std::string();
}

// Matches the writer's exact word: "True" and "1" both read as false.
bool CXmlSerialImpl::ReadBool_Property(const char* name) { return name && ReadString_Property(name) == "true"; }
signed char CXmlSerialImpl::ReadInt8_Property(const char* name)
{
    return static_cast<signed char>(ReadInt32_Property(name));
}
unsigned char CXmlSerialImpl::ReadUInt8_Property(const char* name)
{
    // The cast keeps the low eight bits, so a stored "300" reads as 44.
    return static_cast<unsigned char>(ReadInt32_Property(name));
}
short CXmlSerialImpl::ReadInt16_Property(const char* name) { return static_cast<short>(ReadInt32_Property(name)); }
unsigned short CXmlSerialImpl::ReadUInt16_Property(const char* name)
{
    return static_cast<unsigned short>(ReadInt32_Property(name));
}
int CXmlSerialImpl::ReadInt32_Property(const char* name)
{
    const char* v = readAttribute(name);
    // A missing attribute gives 0, and so does text that does not start with a number.
    return v ? std::atoi(v) : 0;
}
unsigned int CXmlSerialImpl::ReadUInt32_Property(const char* name)
{
    const char* v = readAttribute(name);
    unsigned int r = 0;
    // Digits at the start are enough: "12ab" reads as 12.
    return v && std::sscanf(v, "%u", &r) == 1 ? r : 0;
}
long long CXmlSerialImpl::ReadInt64_Property(const char* name)
{
    const char* v = readAttribute(name);
    long long r = 0;
    return v && std::sscanf(v, "%lld", &r) == 1 ? r : 0;
}
// Unsigned, so that the values from 2^63 up that the writer produces come back.
unsigned long long CXmlSerialImpl::ReadUInt64_Property(const char* name)
{
    const char* v = readAttribute(name);
    unsigned long long r = 0;
    return v && std::sscanf(v, "%llu", &r) == 1 ? r : 0;
}
float CXmlSerialImpl::ReadFloat_Property(const char* name) { return static_cast<float>(ReadDouble_Property(name)); }
double CXmlSerialImpl::ReadDouble_Property(const char* name)
{
    const char* v = readAttribute(name);
    return v ? std::atof(v) : 0.0;
}

// ---- files ----

std::string CXmlSerialImpl::PrintForm() const
{
    std::string out;
    if (!m_doc)
        return out;
    for (const TiXmlNode* n = m_doc->FirstChild(); n; n = n->NextSibling()) {
        printNode(out, n, 0);
        out += '\n';
    }
    return out;
}

bool CXmlSerialImpl::SaveToFile(const char* path)
{
    if (!path || !m_doc)
        return false;
    const std::string text = PrintForm();
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close comes first in the expression so that it happens even after a failed write. Its
    // result counts because buffered bytes may reach the file only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void CXmlSerialImpl::LoadFromFile(const char* path)
{
    // A null path leaves the current document and both positions untouched.
    if (!path)
        return;
    // Drops the old document and the stacks into it before loading. If the file cannot be opened,
    // the new document stays empty and ReadItemBegin returns false, which is how a caller can
    // notice.
    FreeXmlDoc();
    m_doc = new TiXmlDocument;
    m_doc->LoadFile(path, TIXML_DEFAULT_ENCODING);
}
