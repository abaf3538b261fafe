#pragma once
// The format of one cell as the wrapper sets and reads it: font, alignment,
// orientation, borders and fill. Colours are colour names (color_name_t);
// the writer turns them into palette indices.
#include <cstdint>
#include <string>

namespace biff8 {

// Colour names, numbered as the wrapper's callers know them; kColourNone
// (59) is what the maps give for a colour they do not know.
enum color_name_t : int {
    CLR_NONE = 0,
    CLR_BLACK = 1, CLR_BROWN, CLR_OLIVE_GREEN, CLR_DARK_GREEN, CLR_DARK_TEAL, CLR_DARK_BLUE, CLR_INDIGO,
    CLR_GRAY80, CLR_DARK_RED, CLR_ORANGE, CLR_DARK_YELLOW, CLR_GREEN, CLR_TEAL, CLR_BLUE, CLR_BLUE_GRAY,
    CLR_GRAY50, CLR_RED, CLR_LITE_ORANGE, CLR_LIME, CLR_SEA_GREEN, CLR_AQUA, CLR_LITE_BLUE, CLR_VIOLET,
    CLR_GRAY40, CLR_PINK, CLR_GOLD, CLR_YELLOW, CLR_BRITE_GREEN, CLR_TURQUOISE, CLR_SKY_BLUE, CLR_PLUM,
    CLR_GRAY25, CLR_ROSE, CLR_TAN, CLR_LITE_YELLOW, CLR_LITE_GREEN, CLR_LITE_TURQUOISE, CLR_PALE_BLUE,
    CLR_LAVENDER, CLR_WHITE, CLR_PERIWINKLE, CLR_PLUM2, CLR_IVORY, CLR_LITE_TURQUOISE2, CLR_DARK_PURPLE,
    CLR_CORAL, CLR_OCEAN_BLUE, CLR_ICE_BLUE, CLR_DARK_BLUE2, CLR_PINK2, CLR_YELLOW2, CLR_TURQUOISE2,
    CLR_VIOLET2, CLR_DARK_RED2, CLR_TEAL2, CLR_BLUE2,
    CLR_SYS_WIND_FG = 57, CLR_SYS_WIND_BG = 58,
    kColourNone = 59,
};
// Palette index (8 to 63) of a colour name 1 to 56; 0 for any other name.
int paletteIndexOf(int name);
// The colour name whose palette index is `index` (8 to 63), else kColourNone.
int colourNameOfIndex(int index);

enum fill_option_t : int { FILL_NONE = 0, FILL_SOLID = 1 };
enum border_side_t : int { BORDER_BOTTOM = 0, BORDER_TOP = 1, BORDER_LEFT = 2, BORDER_RIGHT = 3 };
enum border_style_t : int { BORDER_NONE = 0, BORDER_THIN = 1 };
enum halign_option_t : int { HALIGN_GENERAL = 0, HALIGN_LEFT = 1, HALIGN_CENTER = 2, HALIGN_RIGHT = 3 };
enum valign_option_t : int { VALIGN_TOP = 0, VALIGN_CENTER = 1, VALIGN_BOTTOM = 2 };
enum txtori_option_t : int { ORI_NONE = 0, ORI_TOPBOTTOMTXT = 1, ORI_90_COUNTERCLOCKWISE = 2, ORI_90_CLOCKWISE = 3 };
enum underline_option_t : int { UNDERLINE_NONE = 0, UNDERLINE_SINGLE = 1, UNDERLINE_DOUBLE = 2 };
enum script_option_t : int { SCRIPT_NONE = 0, SCRIPT_SUPER = 1, SCRIPT_SUB = 2 };

struct CellStyle {
    std::string fontName = "Arial";  // UTF-8
    int fontHeight = 200;            // twentieths of a point
    int weight = 400;
    bool italic = false;
    bool strikeout = false;
    bool outline = false;
    bool shadow = false;
    int underline = UNDERLINE_NONE;
    int script = SCRIPT_NONE;
    int fontColour = CLR_NONE;  // a colour name; none: automatic
    int halign = HALIGN_GENERAL;
    int valign = VALIGN_BOTTOM;
    int orientation = ORI_NONE;
    int border[4] = {BORDER_NONE, BORDER_NONE, BORDER_NONE, BORDER_NONE};  // by border_side_t
    int borderColour[4] = {CLR_NONE, CLR_NONE, CLR_NONE, CLR_NONE};
    bool borderSet[4] = {false, false, false, false};  // a style was set on the side
    int fill = FILL_NONE;
    int bgColour = CLR_NONE;

    // A text that is equal for equal styles.
    std::string key() const;
};

}  // namespace biff8
