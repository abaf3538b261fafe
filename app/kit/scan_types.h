#pragma once
// Types that the pages hand to each other through the main window, and the
// scanner record types the kit names. A scanner library that is part of the
// build supplies its own definitions; otherwise the records stay opaque here.
#include <Dunmarrow/Dunmarrow.h>

#include "kx_app_config.h"

#if KX_HAVE_ORVELLE && __has_include(<Orvelle/Orvelle.h>)
#include <Orvelle/Orvelle.h>
#else
struct NTFS_DEL_FILEINFO_t;
#endif
#if KX_HAVE_BRISQUET && __has_include(<Brisquet/Brisquet.h>)
#include <Brisquet/Brisquet.h>
#else
struct tagStFatInfo;
struct tagStLinkNode;
#endif
#if KX_HAVE_TORBELLIN && __has_include(<Torbellin/Torbellin.h>)
#include <Torbellin/Torbellin.h>
#else
struct hfsp_file_list_Journal;
#endif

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
