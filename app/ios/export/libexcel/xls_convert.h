#pragma once
// The converters' support routines: colour and orientation maps between the
// workbook reader's values and the writer's names, and the HTML style of a
// cell format.
#include <string>

#include "biff_reader.h"
#include "biff_style.h"

// A reader colour (palette index or pattern colour word) as a colour name;
// kColourNone (59) when it names no known colour.
biff8::color_name_t libxlsColor2xlsLibColor(int colour);
// A colour name as a pattern colour word (background << 7 | colour); 0 for
// names outside 1 to 56.
int xlsLibColor2libXlsColor(biff8::color_name_t name);
// A rotation byte (90, 180, 255 stacked) as a text orientation option.
biff8::txtori_option_t libxlsOrient2xlsLibOrient(int rotation);
// The HTML attribute text of a cell format (height, width and style).
std::string xls_getCellStyle(const biff8::XlsBook* book, const biff8::XlsXf* xf);
// RGB of a palette index: indices up to 7 use index + 8; past the palette
// `fallback` is returned.
unsigned paletteRgb(int index, unsigned fallback);
// Text of a number as a default-formatted stream gives it, with a decimal comma.
std::string numberWithComma(double value);
// A text escaped for HTML content or attribute values.
std::string htmlEscape(const std::string& text);
