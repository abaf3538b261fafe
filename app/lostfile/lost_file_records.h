#pragma once
// What the lost-file window reads of the scanners' found-file records: names,
// extensions, sizes and the time texts of the file table.
#include <QString>

#include <cstdint>

#include "scan_types.h"

namespace lostfile {

// The file system of a partition type name, by its first letter.
enum class Fs { None, Fat, Ntfs, Hfs };
Fs fsOfTypeName(const QString& typeName);

QString fatName(const tagStFatInfo* record);
QString ntfsName(const NTFS_DEL_FILEINFO_t* record);
QString hfsName(const hfsp_file_list_Journal* record);
QString recordName(Fs fs, const void* record);
quint64 recordSize(Fs fs, const void* record);

// Text after the last "." in lower case; the whole name when there is none.
QString extensionOf(const QString& name);
bool hasDot(const QString& name);

// "yyyy-MM-dd" keys of the date filter.
QString fatDateKey(const tagStFatInfo* record);
QString hfsDateKey(uint32_t hfsSeconds);

// Table texts.
QString decimalSizeText(quint64 bytes);
QString binarySizeText(quint64 bytes);
QString fatTimeText(const tagStFatInfo* record);
QString ntfsTimeText(uint64_t ntfsTime);
QString hfsTimeText(uint32_t hfsSeconds);
QString recordTimeText(Fs fs, const void* record);

}  // namespace lostfile
