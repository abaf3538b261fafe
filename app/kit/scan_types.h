#pragma once
// Types that the pages hand to each other through the main window, and the
// scanner record types the kit names.
#include <Brisquet/Brisquet.h>
#include <Dunmarrow/Dunmarrow.h>
#include <Orvelle/Orvelle.h>
#include <Torbellin/Torbellin.h>

// The names the pages use for the scanner records.
typedef NTFS_DEL_FILEINFO_t NTFS_DEL_FILEINFO;
typedef NTFS_DEL_FILEINFO_t* PNTFS_DEL_FILEINFO;
typedef tagStFatInfo stFatInFo;
typedef tagStFatInfo* stPFatInFo;

// File class of a scan: item data of the file-class choices.
enum tagScanFileType {
    SCAN_FILE_ALL = 0,
    SCAN_FILE_PHOTO = 1,
    SCAN_FILE_MUSIC = 2,
    SCAN_FILE_VIDEO = 3,
    SCAN_FILE_OTHERS = 4
};

// How a result window was opened.
enum Read_Mode_TYPE {
    READ_MODE_LIVE = 0,
    READ_MODE_SAVED = 1
};
