#pragma once
// The .xml export: every item an element, every property an attribute of the
// innermost open element, printed in TinyXML's indented form. Also the only
// writer with a read side.
#include <stack>
#include <string>

#include "base_serial.h"

class TiXmlDocument;
class TiXmlNode;

class CXmlSerialImpl final : public IBaseSerial {
public:
    CXmlSerialImpl();
    ~CXmlSerialImpl();
    CXmlSerialImpl(const CXmlSerialImpl&) = delete;
    CXmlSerialImpl& operator=(const CXmlSerialImpl&) = delete;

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

    // Writes the document, replacing a file at the path. False when there is
    // no document or the file could not be written completely.
    bool SaveToFile(const char* path);
    // Replaces the document with the one read from the path; load errors leave
    // an empty or partial document.
    void LoadFromFile(const char* path);
    void FreeXmlDoc();

    // The document in its print form, as SaveToFile writes it.
    std::string PrintForm() const;

    // A text as it may stand in an attribute: malformed UTF-8 and the
    // characters XML 1.0 forbids become U+FFFD; tab, LF and CR stay.
    static std::string SanitizeText(const char* utf8);

private:
    bool writeFormatted(const char* name, const char* format, ...);
    const char* readAttribute(const char* name) const;

    TiXmlDocument* m_doc = nullptr;
    std::stack<TiXmlNode*> m_readStack;
    std::stack<TiXmlNode*> m_writeStack;
};
