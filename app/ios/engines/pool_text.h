#pragma once
// A record's UTF-8 text held in its engine's record pool: one pointer to a
// NUL-terminated copy in pooled storage that never moves (the texts come from
// C strings, so they hold no NUL; one pointer keeps records small). It stays
// valid exactly as long as the record that holds it (until the engine's next
// run, Reset or end); copy it out with str() to keep it longer.
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

class PoolText {
public:
    PoolText() = default;

    // A text whose storage outlives every record that holds it: a literal, or
    // a text its engine keeps unchanged while its records live.
    static PoolText Unowned(const char* text) { return PoolText(text); }

    const char* c_str() const { return m_data; }
    const char* data() const { return m_data; }
    size_t size() const { return std::strlen(m_data); }
    size_t length() const { return size(); }
    bool empty() const { return m_data[0] == '\0'; }
    std::string str() const { return std::string(m_data); }
    operator std::string() const { return str(); }

    friend bool operator==(const PoolText& a, const PoolText& b) { return std::strcmp(a.m_data, b.m_data) == 0; }
    friend bool operator==(const PoolText& a, const char* b) { return b && std::strcmp(a.m_data, b) == 0; }
    friend bool operator==(const PoolText& a, const std::string& b)
    {
        return a.size() == b.size() && std::memcmp(a.m_data, b.data(), b.size()) == 0;
    }
    friend bool operator==(const char* a, const PoolText& b) { return b == a; }
    friend bool operator==(const std::string& a, const PoolText& b) { return b == a; }
    template <class T>
    friend bool operator!=(const PoolText& a, const T& b)
    {
        return !(a == b);
    }
    friend std::string operator+(const std::string& a, const PoolText& b) { return a + b.str(); }
    friend std::string operator+(const PoolText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const char* a, const PoolText& b) { return a + b.str(); }
    friend std::string operator+(const PoolText& a, const char* b) { return a.str() + b; }
    friend std::ostream& operator<<(std::ostream& out, const PoolText& text)
    {
        return out << text.m_data;
    }

private:
    template <class>
    friend class TChunkPool;
    explicit PoolText(const char* data) : m_data(data) {}

    const char* m_data = "";
};
