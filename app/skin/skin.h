#pragma once
// The program's pictures, drawn at build time from one table. Each row names
// a picture file under Resources/, its size (for a button strip: one frame;
// the file holds four frames side by side), what kind of picture it is and
// the words painted into it.
#include <QSize>
#include <QString>

#include <vector>

namespace skin {

enum class Kind {
    Page,         // 800 x 477 page: header caption, panels
    HomePage,     // the start page
    ScanPage,     // result window while scanning (header left clear)
    DoneScanPage, // result window after the scan
    Dialog,       // plain dialog with an optional heading
    Notice,       // dialog whose wording is painted: heading + body + glyph
    About,        // the about dialog
    Card,         // big feature button strip
    Button,       // text button strip
    TopIcon,      // round icon button strip on the dark header
    Tab,          // small tab button strip
    View,         // view-mode button strip with a glyph
    Icon,         // single icon
    Placeholder,  // preview stand-in with a glyph and words
    Band          // dark strip behind white words (control panels)
};

enum class Tone { Neutral, Primary, Secondary, Danger, Selected, Success, Warning };

enum class Glyph {
    None, Logo, Drive, Folder, Files, SaveFile, Warn, Phone, PhoneLock, Lock, Search, Home, Help, Info,
    Grid, List, ListPreview, Play, Mic, Picture, Check, Partition, Raw, Resume, Eye, Broken, Trash, Filter
};

struct Label {
    int x;
    int y;
    const char* text;
};

struct Row {
    const char* path;  // below Resources/
    int width;
    int height;
    Kind kind;
    Tone tone;
    Glyph glyph;
    const char* caption;
    const char* detail;
    std::vector<Label> labels;
};

const std::vector<Row>& table();

// Draws one row into its final picture (a strip for the button kinds).
QImage render(const Row& row);

constexpr int kStripFrames = 4;

// A painted text that needed more room than its box: it would show cut.
struct Overflow {
    QString text;
    QSize box;
    QSize needed;
};
// Every overflow met by render() since the program started.
std::vector<Overflow>& overflowList();

}  // namespace skin
