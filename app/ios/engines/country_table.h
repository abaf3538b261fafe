#pragma once
// The telephone country table as constant data: one row per country and
// mobile country code, sorted by the ISO 3166 alpha-2 code. Constant-
// initialised, so it can be read before any static constructor has run.

struct CountryRowData {
    const char* mcc;      // E.212 mobile country code, "---" when none
    const char* iso;      // ISO 3166-1 alpha-2, upper case
    const char* area;     // dial code with its "+"
    const char* chinese;  // UTF-8
    const char* english;
};

constexpr int kCountryRowCount = 255;
extern const CountryRowData kCountryRows[kCountryRowCount];
