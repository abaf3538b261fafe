#pragma once
// Telephone country codes: removing the international prefix of a number so
// the same subscriber reads the same with or without it.
#include <string>

class CCountryCode {
public:
    CCountryCode() = delete;
    // Cuts everything up to and including "+" and a recognised country code,
    // keeping what follows the code; any other text stays as it is.
    static void EraseArea(std::string& number);
};
