/*
 * Collects in memory what an engine writes through IBaseSerial, so that a test can compare it with
 * an exported file. An engine opens the category, opens an item inside it, writes the item's texts
 * and closes both; the nesting depth tells a category from an item, and a text goes to the item
 * opened last. A test reads the category and the items once the engine is done. The reading half
 * of the interface answers with false, zero or an empty string.
 */
#pragma once
// What an engine hands to a writer, kept as text: the category's name and
// each item below it as (property, text) pairs. Engines write text
// properties only; anything else is refused.
#include <string>
#include <utility>
#include <vector>

#include "base_serial.h"

class CaptureSerial final : public IBaseSerial {
public:
    std::string category;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Items keep the order of writing, and so do the fields inside them; the tests derive row and
    // column numbers from these positions.
    std::vector<Fields> items;

    bool WriteItemBegin(const char* name, int) override
    {
        // The outer begin raises the depth to 1 and names the category. An item's begin makes it 2
        // and its end brings it back to 1, so the next begin is an item again.
        if (++m_depth == 1)
            category = name ? name : "";
        else
            items.emplace_back();
        return true;
    }
    bool WriteItemEnd() override
    {
        --m_depth;
        return true;
    }
    bool WriteString_Property(const char* name, const char* value) override
    {
        // With no item opened yet, back() would be undefined, so a text written straight into the
        // category is refused.
        if (items.empty())
            return false;
        items.back().emplace_back(name, value);
        return true;
    }
    bool WriteBool_Property(const char*, bool) override { return false; }
    bool WriteInt8_Property(const char*, signed char) override { return false; }
    bool WriteUInt8_Property(const char*, unsigned char) override { return false; }
    bool WriteInt16_Property(const char*, short) override { return false; }
    bool WriteUInt16_Property(const char*, unsigned short) override { return false; }
    bool WriteInt32_Property(const char*, int) override { return false; }
    bool WriteUInt32_Property(const char*, unsigned int) override { return false; }
    bool WriteInt64_Property(const char*, long long) override { return false; }
    bool WriteUInt64_Property(const char*, unsigned long long) override { return false; }
    bool WriteFloat_Property(const char*, float) override { return false; }
    bool WriteDouble_Property(const char*, double) override { return false; }
    bool ReadItemBegin(const char*, int) override { return false; }
    bool ReadItemEnd() override { return false; }
    bool ReadBool_Property(const char*) override { return false; }
    signed char ReadInt8_Property(const char*) override { return 0; }
    unsigned char ReadUInt8_Property(const char*) override { return 0; }
    short ReadInt16_Property(const char*) override { return 0; }
    unsigned short ReadUInt16_Property(const char*) override { return 0; }
    int ReadInt32_Property(const char*) override { return 0; }
    unsigned int ReadUInt32_Property(const char*) override { return 0; }
    long long ReadInt64_Property(const char*) override { return 0; }
    unsigned long long ReadUInt64_Property(const char*) override { return 0; }
    float ReadFloat_Property(const char*) override { return 0; }
    double ReadDouble_Property(const char*) override { return 0; }
    std::string ReadString_Property(const char*) override { return {}; }
    void Release() override {}

private:
    int m_depth = 0;
};
