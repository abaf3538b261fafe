// The table of every picture the program loads. Sizes follow the places the
// pages put their controls: pages are 800 x 477, the about dialog 440 x 330,
// each dialog as large as its controls' positions need; button frames are
// sized so that neighbouring buttons never overlap.
#include <QImage>

#include "skin.h"

namespace skin {

namespace {

// Width in pixels of the full-page pictures. All twelve rows of the pages section take it from
// here, so a change at this one place reaches them together, while dialogs, buttons and icons
// spell out their own sizes and do not follow. The label positions on the deleted-files page, x 35
// and 45, are fixed numbers too and are not derived from this width.
constexpr int kPageW = 800;
// Height in pixels of the same twelve pictures. Page labels carry absolute positions that nothing
// here scales: the three numbered steps stand 22 pixels apart, at y 70, 92 and 114, and the lowest
// label, "Look for:", is at y 360. A height of 360 or less would therefore put that label outside
// the picture, and a taller page leaves the labels where they are.
constexpr int kPageH = 477;

}  // namespace

// Gives the one shared list of rows, in the order written below. The list is a local static, so it
// is built on the first call, and since C++11 that first build is safe even when several threads
// call at once. Later calls cost only the check that it exists. It stays alive until the program
// ends and is const, so references to its rows stay valid until then. The reference must not be
// used by destructors of static objects that may run after the list itself is gone.
const std::vector<Row>& table()
{
    // Each row is filled by position: path, width, height, kind, tone, glyph, two optional
    // strings, then a list of labels given as x, y and text. Swapping the two sizes or the two
    // strings still compiles, so check the order when adding a row. A missing string is nullptr
    // and a missing label list is {}. Paths must stay distinct including their folder:
    // image/btn_continue.png is an 80 x 30 button, progress/btn_continue.png a 40 x 40 icon.
    // On-off pairs, such as btn_mid and btn_mid_deep, differ only in path and tone; BBBB.png pairs
    // with btn_list_deep.png.
    static const std::vector<Row> rows = {
        // ---- pages ----
        {"image/main_bg.png", kPageW, kPageH, Kind::HomePage, Tone::Neutral, Glyph::None, "Kestrix",
         "Get back deleted files, lost partitions and iPhone backups.", {}},
        {"image/bg_lost_disk.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Drive,
         "Deleted files: choose a partition", nullptr,
         {{35, 70, "1. Pick the partition."},
          {35, 92, "2. Choose the kinds of files."},
          {35, 114, "3. Press Scan."},
          {45, 192, "Selected partition"},
          {35, 360, "Look for:"}}},
        {"image/bg_raw_disk.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Raw,
         "Raw recovery: choose a volume", "Finds files by their content, even when the file system is damaged.", {}},
        {"image/bg_partition.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Partition,
         "Partition recovery: choose a disk", "Then pick a quick or a complete search.", {}},
        {"image/bg_part.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Partition, "Lost partitions", nullptr,
         {}},
        {"image/bg_partition_recovery.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Folder,
         "Files on the found partition", nullptr, {}},
        {"image/bg_resume.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Resume, "Saved scans",
         "Open a scan you saved earlier to recover its files without scanning again.", {}},
        {"image/bg_itunes.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Phone,
         "iPhone backups: choose a backup", nullptr, {}},
        {"image/bg_itunes_recovery.png", kPageW, kPageH, Kind::Page, Tone::Neutral, Glyph::Phone, "Backup contents",
         nullptr, {}},
        {"image/m_RawScanningDlg.png", kPageW, kPageH, Kind::ScanPage, Tone::Neutral, Glyph::None, nullptr, nullptr,
         {}},
        {"image/LostScanOver.png", kPageW, kPageH, Kind::DoneScanPage, Tone::Success, Glyph::Check, "Scan complete",
         nullptr, {}},
        {"image/RawScanOver.png", kPageW, kPageH, Kind::DoneScanPage, Tone::Success, Glyph::Check, "Scan complete",
         nullptr, {}},

        // ---- dialogs ----
        {"image/aboutDlg.png", 440, 330, Kind::About, Tone::Neutral, Glyph::Logo, "Kestrix",
         "Data recovery for deleted files, lost partitions and iPhone backups.", {}},
        {"image/bg_message.png", 460, 130, Kind::Dialog, Tone::Warning, Glyph::Warn, nullptr, nullptr, {}},
        {"image/bg_return.png", 413, 200, Kind::Notice, Tone::Primary, Glyph::SaveFile,
         "Save the scan first?",
         "Yes saves the results, so you can open them later without scanning again. No discards them. "
         "Cancel keeps you here.",
         {}},
        {"image/bg_openfile.png", 480, 200, Kind::Notice, Tone::Success, Glyph::Check, "Recovery finished",
         "Your files were copied. Open the folder that holds them?", {}},
        {"image/bg_scanover.png", 450, 190, Kind::Notice, Tone::Success, Glyph::Check, "Scan complete",
         "Tick the files you want back, then press Recover.", {}},
        {"image/bg_save_error.png", 420, 190, Kind::Notice, Tone::Warning, Glyph::Warn,
         "Choose a folder on another disk",
         "This folder is on the disk you are recovering from. Saving there could overwrite the very files "
         "you want back.",
         {}},
        {"image/bg_filter.png", 437, 355, Kind::Dialog, Tone::Primary, Glyph::Filter, "Filter results", nullptr,
         {{30, 66, "Type:"},
          {55, 132, "Size"},
          {188, 132, "to"},
          {55, 162, "Date"},
          {122, 201, "Last"},
          {292, 201, "month(s)"},
          {122, 231, "Last"},
          {292, 231, "day(s)"},
          {122, 258, "From"},
          {288, 258, "to"}}},
        {"image/m_progressbardlg.png", 550, 115, Kind::Dialog, Tone::Primary, Glyph::None, nullptr, nullptr, {}},
        {"image/bg_message_lockload.png", 470, 186, Kind::Notice, Tone::Warning, Glyph::Lock, "Encrypted backup",
         nullptr, {}},

        // ---- home page buttons ----
        {"image/btnlost.png", 290, 140, Kind::Card, Tone::Primary, Glyph::Trash, "Deleted Files",
         "Recover files deleted from FAT, NTFS, HFS+ and ext2 partitions.", {}},
        {"image/btn_par.png", 290, 140, Kind::Card, Tone::Primary, Glyph::Partition, "Lost Partitions",
         "Search a whole disk for partitions that were lost or removed.", {}},
        {"image/btn_raw.png", 290, 140, Kind::Card, Tone::Primary, Glyph::Raw, "Raw Recovery",
         "Find files by their content when nothing else works.", {}},
        {"image/btn_iTunes.png", 290, 140, Kind::Card, Tone::Primary, Glyph::Phone, "iPhone Backups",
         "Extract messages, contacts, photos and more from a backup.", {}},
        {"image/btn_resume.png", 150, 30, Kind::Button, Tone::Secondary, Glyph::Resume, "Saved scans", nullptr, {}},
        {"image/top/btn_home.png", 40, 40, Kind::TopIcon, Tone::Neutral, Glyph::Home, nullptr, nullptr, {}},
        {"image/top/btn_help.png", 40, 40, Kind::TopIcon, Tone::Neutral, Glyph::Help, nullptr, nullptr, {}},
        {"image/top/btn_about.png", 40, 40, Kind::TopIcon, Tone::Neutral, Glyph::Info, nullptr, nullptr, {}},

        // ---- page buttons ----
        {"image/button_home.png", 120, 34, Kind::Button, Tone::Secondary, Glyph::Home, "Home", nullptr, {}},
        {"image/button_scan.png", 120, 34, Kind::Button, Tone::Primary, Glyph::Search, "Scan", nullptr, {}},
        {"image/btn_back.png", 110, 34, Kind::Button, Tone::Secondary, Glyph::None, "Back", nullptr, {}},
        {"image/btn_next.png", 110, 34, Kind::Button, Tone::Primary, Glyph::None, "Next", nullptr, {}},
        {"image/btn_recovery.png", 130, 34, Kind::Button, Tone::Primary, Glyph::None, "Recover", nullptr, {}},
        {"image/button_pause.png", 80, 30, Kind::Button, Tone::Secondary, Glyph::None, "Pause", nullptr, {}},
        {"image/btn_continue.png", 80, 30, Kind::Button, Tone::Primary, Glyph::None, "Continue", nullptr, {}},
        {"image/button_stop.png", 80, 30, Kind::Button, Tone::Danger, Glyph::None, "Stop", nullptr, {}},
        {"image/btn_backup.png", 110, 34, Kind::Button, Tone::Secondary, Glyph::None, "Back up", nullptr, {}},
        {"image/button_restore.png", 110, 34, Kind::Button, Tone::Secondary, Glyph::None, "Restore", nullptr, {}},
        {"image/stop_btn.png", 90, 30, Kind::Button, Tone::Danger, Glyph::None, "Stop", nullptr, {}},
        {"image/btn_class.png", 66, 22, Kind::Tab, Tone::Neutral, Glyph::None, "Type", nullptr, {}},
        {"image/btn_class_deep.png", 66, 22, Kind::Tab, Tone::Selected, Glyph::None, "Type", nullptr, {}},
        {"image/BBBB.png", 66, 22, Kind::Tab, Tone::Neutral, Glyph::None, "Folder", nullptr, {}},
        {"image/btn_list_deep.png", 66, 22, Kind::Tab, Tone::Selected, Glyph::None, "Folder", nullptr, {}},
        {"image/btn_fliter.png", 66, 22, Kind::Tab, Tone::Neutral, Glyph::Filter, "Filter", nullptr, {}},
        {"image/btn_left.png", 28, 22, Kind::View, Tone::Neutral, Glyph::Grid, nullptr, nullptr, {}},
        {"image/btn_left_deep.png", 28, 22, Kind::View, Tone::Selected, Glyph::Grid, nullptr, nullptr, {}},
        {"image/btn_mid.png", 28, 22, Kind::View, Tone::Neutral, Glyph::List, nullptr, nullptr, {}},
        {"image/btn_mid_deep.png", 28, 22, Kind::View, Tone::Selected, Glyph::List, nullptr, nullptr, {}},
        {"image/btn_right.png", 28, 22, Kind::View, Tone::Neutral, Glyph::ListPreview, nullptr, nullptr, {}},
        {"image/btn_right_deep.png", 28, 22, Kind::View, Tone::Selected, Glyph::ListPreview, nullptr, nullptr, {}},

        // ---- dialog buttons ----
        {"image/msg_btn_ok.png", 90, 30, Kind::Button, Tone::Primary, Glyph::None, "OK", nullptr, {}},
        {"image/msg_btn_stop.png", 90, 30, Kind::Button, Tone::Danger, Glyph::None, "Stop", nullptr, {}},
        {"image/msg_btn_back.png", 90, 30, Kind::Button, Tone::Secondary, Glyph::None, "Back", nullptr, {}},
        {"image/msg_btn_exit.png", 90, 30, Kind::Button, Tone::Danger, Glyph::None, "Exit", nullptr, {}},
        {"image/btn_cancel.png", 90, 30, Kind::Button, Tone::Secondary, Glyph::None, "Cancel", nullptr, {}},
        {"image/BTN_NO.png", 90, 30, Kind::Button, Tone::Secondary, Glyph::None, "No", nullptr, {}},
        {"image/BTN_YES.png", 90, 30, Kind::Button, Tone::Primary, Glyph::None, "Yes", nullptr, {}},
        {"image/btn_ok.png", 90, 30, Kind::Button, Tone::Primary, Glyph::None, "OK", nullptr, {}},
        {"image/btn_openfile.png", 120, 32, Kind::Button, Tone::Primary, Glyph::Folder, "Open folder", nullptr, {}},

        // ---- icons ----
        {"image/logo.png", 128, 128, Kind::Icon, Tone::Primary, Glyph::Logo, nullptr, nullptr, {}},
        {"image/diskIcon.png", 16, 16, Kind::Icon, Tone::Neutral, Glyph::Drive, nullptr, nullptr, {}},
        {"image/icon_file.png", 16, 16, Kind::Icon, Tone::Neutral, Glyph::Folder, nullptr, nullptr, {}},
        {"image/pic_all_files.png", 16, 16, Kind::Icon, Tone::Neutral, Glyph::Files, nullptr, nullptr, {}},
        {"image/save_file_icon.png", 16, 16, Kind::Icon, Tone::Neutral, Glyph::SaveFile, nullptr, nullptr, {}},
        {"image/message_warn.png", 32, 32, Kind::Icon, Tone::Warning, Glyph::Warn, nullptr, nullptr, {}},
        {"image/device_enable.png", 48, 48, Kind::Icon, Tone::Primary, Glyph::Phone, nullptr, nullptr, {}},
        {"image/device_encrypt.png", 48, 48, Kind::Icon, Tone::Warning, Glyph::PhoneLock, nullptr, nullptr, {}},
        {"image/Search_btn_lineEdit.png", 16, 16, Kind::Icon, Tone::Neutral, Glyph::Search, nullptr, nullptr, {}},
        // Category icons of the backup details tree, compiled into the program's resources.
        {"icon/call.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Phone, nullptr, nullptr, {}},
        {"icon/contacts.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Info, nullptr, nullptr, {}},
        {"icon/message.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::List, nullptr, nullptr, {}},
        {"icon/message_attachment.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Files, nullptr, nullptr, {}},
        {"icon/note.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::SaveFile, nullptr, nullptr, {}},
        {"icon/safari.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Search, nullptr, nullptr, {}},
        {"icon/date.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Grid, nullptr, nullptr, {}},
        {"icon/reminder.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Check, nullptr, nullptr, {}},
        {"icon/recording.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Mic, nullptr, nullptr, {}},
        {"icon/camera.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Picture, nullptr, nullptr, {}},
        {"icon/photo.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Picture, nullptr, nullptr, {}},
        {"icon/video.png", 36, 36, Kind::Icon, Tone::Primary, Glyph::Play, nullptr, nullptr, {}},
        // The copy worker's control panel, compiled into the program's resources.
        {"image/bg_thread_control.png", 804, 75, Kind::Band, Tone::Primary, Glyph::None, nullptr, nullptr, {}},
        {"progress/btn_start.png", 75, 23, Kind::Button, Tone::Primary, Glyph::None, "Start", nullptr, {}},
        {"progress/btn_pause.png", 61, 23, Kind::Button, Tone::Secondary, Glyph::None, "Pause", nullptr, {}},
        {"progress/btn_continue.png", 40, 40, Kind::TopIcon, Tone::Neutral, Glyph::Play, nullptr, nullptr, {}},
        {"progress/btn_stop.png", 40, 40, Kind::Button, Tone::Danger, Glyph::None, "Stop", nullptr, {}},

        // ---- preview stand-ins ----
        {"image/OperationTip.png", 420, 160, Kind::Placeholder, Tone::Primary, Glyph::Eye,
         "Select a file to preview it here", "Tick the files you want, then press Recover.", {}},
        {"image/nopreview.png", 320, 160, Kind::Placeholder, Tone::Neutral, Glyph::Files, "No preview",
         "This kind of file cannot be shown here; it can still be recovered.", {}},
        {"image/FileCorrupt.png", 320, 160, Kind::Placeholder, Tone::Warning, Glyph::Broken, "Cannot show this file",
         "It may be damaged or only partly recoverable.", {}},
        {"image/preview_recording.png", 120, 120, Kind::Placeholder, Tone::Primary, Glyph::Mic, nullptr, nullptr, {}},
        {"image/preview_video.png", 120, 120, Kind::Placeholder, Tone::Primary, Glyph::Play, nullptr, nullptr, {}},
    };
    // Hands out the static list itself, not a copy. A caller that writes "const auto& rows =
    // table()" shares it, while "auto rows = table()" copies every row and gets a separate list,
    // whose row addresses differ from those of the shared one.
    return rows;
}

}  // namespace skin
