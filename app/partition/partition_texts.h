#pragma once
// Texts of the partition-recovery pages: record names, size, type and date
// columns. Pure functions of the records, so the tables stay testable.
#include <QIcon>
#include <QString>

#include <cstddef>
#include <cstdint>

class QTreeWidgetItem;
struct tagStFatInfo;
struct EXT2_FILE_INFO;
struct hfsp_file_list_Journal;

QString FatRecordName(const tagStFatInfo* record);
// UTF-16LE bytes of an NTFS record's name field, up to its first zero unit.
QString NtfsRecordName(const uint8_t* field, size_t fieldBytes);
QString ExtRecordName(const EXT2_FILE_INFO* record);
QString HfsRecordName(const hfsp_file_list_Journal* record);

// Search page: "%.2fGB" / "MB" / "KB" / "B" of a partition size.
QString PartitionSizeText(uint64_t bytes);
// Search page: the file-system column by type code ("" for codes it does not name).
QString PartitionSystemText(int typeCode);
// Search page: the status column by state; "Unknown" past the four known ones.
QString PartitionStatusText(uint32_t state);

// File table: size in decimal units from single-precision kilobytes.
QString FileSizeText(float bytes);
// File table: the lower-cased text after the name's last dot (the whole name without one).
QString FileTypeText(const QString& name);
QString FatDateText(const tagStFatInfo* record);
// HFS+ creation date (seconds since 1904) in local time as "yyyy-MM-dd hh:mm:ss", day blank-padded.
QString HfsDateText(uint32_t seconds1904);
extern const char* const kNoDateText;

// A folder tree item's place as the tree shows it: the names from the
// partition's down to its own, "/"-separated.
QString FolderPathText(const QTreeWidgetItem* item);

// Icon for a file name, from its suffix alone: no file is touched.
QIcon FileIconForName(const QString& name);
