// Implementation notes: the 56 colour names stand for the 56 entries of the
// BIFF8 default palette (indices 8 to 63); the table gives each name's index.
#include "biff_style.h"

namespace biff8 {
namespace {

constexpr int kFirstName = CLR_BLACK, kLastName = CLR_BLUE2;
constexpr int kFirstPalette = 8, kLastPalette = 63;

// Palette index of each colour name 1 to 56.
constexpr int kPaletteOfName[kLastName + 1] = {
    0,
    8,  60, 59, 58, 56, 18, 62, 63,  // black, brown, olive green, dark green, dark teal, dark blue, indigo, gray 80
    16, 53, 19, 17, 21, 12, 54, 23,  // dark red, orange, dark yellow, green, teal, blue, blue gray, gray 50
    10, 52, 50, 57, 49, 48, 20, 55,  // red, light orange, lime, sea green, aqua, light blue, violet, gray 40
    14, 51, 13, 11, 15, 40, 61, 22,  // pink, gold, yellow, bright green, turquoise, sky blue, plum, gray 25
    45, 47, 43, 42, 41, 44, 46, 9,   // rose, tan, light yellow, light green, light turquoise, pale blue, lavender, white
    24, 25, 26, 27, 28, 29, 30, 31,  // periwinkle, plum 2, ivory, light turquoise 2, dark purple, coral, ocean, ice blue
    32, 33, 34, 35, 36, 37, 38, 39,  // dark blue 2, pink 2, yellow 2, turquoise 2, violet 2, dark red 2, teal 2, blue 2
};

}  // namespace

int paletteIndexOf(int name)
{
    return name >= kFirstName && name <= kLastName ? kPaletteOfName[name] : 0;
}

int colourNameOfIndex(int index)
{
    if (index < kFirstPalette || index > kLastPalette)
        return kColourNone;
    for (int name = kFirstName; name <= kLastName; ++name)
        if (kPaletteOfName[name] == index)
            return name;
    return kColourNone;
}

std::string CellStyle::key() const
{
    std::string k = fontName;
    k += '\x01';
    for (int v : {fontHeight, weight, int(italic), int(strikeout), int(outline), int(shadow), underline, script,
                  fontColour, halign, valign, orientation, border[0], border[1], border[2], border[3],
                  borderColour[0], borderColour[1], borderColour[2], borderColour[3], int(borderSet[0]),
                  int(borderSet[1]), int(borderSet[2]), int(borderSet[3]), fill, bgColour}) {
        k += std::to_string(v);
        k += ',';
    }
    return k;
}

}  // namespace biff8
