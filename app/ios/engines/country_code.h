#pragma once
// Telephone country codes: removing the international prefix of a number so
// the same subscriber reads the same with or without it, and the country
// table with its look-ups by ISO code and mobile country code.
#include <string>

class CCountryCode {
public:
    CCountryCode() = delete;
    // Cuts everything up to and including "+" and a recognised country code,
    // keeping what follows the code; any other text stays as it is.
    static void EraseArea(std::string& number);
    // Dial code ("+86") of an upper-case ISO 3166 alpha-2 code (first two
    // bytes), or "" for null, short or unknown texts.
    static std::string Country2Area(const char* code);
    // Dial code of a mobile country code (first three bytes); the first row
    // wins where two countries share one. "" for anything unknown.
    static std::string MCC2Area(const char* mcc);
};

struct CountryCodeRow {
    std::string mcc;
    std::string iso;
    std::string area;
    std::string chinese;
    std::string english;
};

constexpr int kCountryCodeRows = 255;
extern const CountryCodeRow g_CountryCode[kCountryCodeRows];

// Self-test of the table against the look-ups: writes the rows that disagree
// into "country.txt", "mcc.txt" and "area.txt" in the working folder.
void test_country_code();
