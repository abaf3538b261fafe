#pragma once
// What the lost-file window reads of the scanners' found-file records: names,
// extensions, sizes and the time texts of the file table.
#include <QString>

#include <cstdint>

#include "scan_types.h"

struct EXT2_FILE_INFO;

namespace lostfile {

// The file system of a partition type name, by its first letter ("Ext2"
// whole: an ext3 scan finds by signature and keeps no records).
enum class Fs { None, Fat, Ntfs, Hfs, Ext2 };
Fs fsOfTypeName(const QString& typeName);
// Whether the scanner library can save a sweep of this file system.
bool canSave(Fs fs);

QString fatName(const tagStFatInfo* record);
QString ntfsName(const NTFS_DEL_FILEINFO_t* record);
QString hfsName(const hfsp_file_list_Journal* record);
QString ext2Name(const EXT2_FILE_INFO* record);
// The class-tree key of an ext2 find: its names carry no extension.
QString ext2Extension(const EXT2_FILE_INFO* record);
QString recordName(Fs fs, const void* record);
quint64 recordSize(Fs fs, const void* record);

// Text after the last "." in lower case; the whole name when there is none.
QString extensionOf(const QString& name);
// extensionOf(ntfsName(record)) without making the whole name first.
QString ntfsExtension(const NTFS_DEL_FILEINFO_t* record);
bool hasDot(const QString& name);

// "yyyy-MM-dd" keys of the date filter.
QString fatDateKey(const tagStFatInfo* record);
QString hfsDateKey(uint32_t hfsSeconds);
QString ext2DateKey(const EXT2_FILE_INFO* record);

// Table texts.
QString decimalSizeText(quint64 bytes);
QString binarySizeText(quint64 bytes);
QString fatTimeText(const tagStFatInfo* record);
QString ntfsTimeText(uint64_t ntfsTime);
QString hfsTimeText(uint32_t hfsSeconds);
QString ext2TimeText(const EXT2_FILE_INFO* record);
QString recordTimeText(Fs fs, const void* record);

}  // namespace lostfile
