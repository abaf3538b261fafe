#pragma once
// The file a device record was opened from. The record's path field holds at
// most 99 characters, so a long image path comes back cut; the open
// descriptor names the file whole.
#include <QString>

#include <Dunmarrow/Dunmarrow.h>

QString DeviceFilePath(const Physics_Device_Struct* device);
// The last component of it: "sda" for a disk, the file name of an image.
QString DeviceFileName(const Physics_Device_Struct* device);

class QTreeWidgetItem;
// Under a disk's row of a disk picker: a row that cannot be chosen telling
// why the disk's partitions are not listed (its table is in larger sectors
// than the disk is read in), when the base has such a note; null otherwise.
QTreeWidgetItem* AddTableNoteRow(QTreeWidgetItem* diskRow, const Physics_Device_Struct* device);
