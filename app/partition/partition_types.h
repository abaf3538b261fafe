#pragma once
// Records the partition-recovery pages keep in Qt item data, registered once
// so a QVariant tells them apart: a folder item's data changes type when its
// content is listed, and a mismatch must read as "nothing" rather than as a
// pointer of the wrong kind.
#include <QList>
#include <QMetaType>

#include <Crestiva/Crestiva.h>
#include <Halvric/Halvric.h>

#include "scan_types.h"

// The files of one HFS+ folder, in listing order; owned by the browser.
typedef QList<hfsp_file_list_Journal*> HfsFileList;

Q_DECLARE_METATYPE(Physics_Device_Struct*)
Q_DECLARE_METATYPE(Partiton_Struct*)
Q_DECLARE_METATYPE(tagStLinkNode*)
Q_DECLARE_METATYPE(NTFS_DEL_FILEINFO_t*)
Q_DECLARE_METATYPE(EXT2_FILE_INFO*)
Q_DECLARE_METATYPE(tagStDirLinkNode*)
Q_DECLARE_METATYPE(hfsp_file_list_Journal*)
Q_DECLARE_METATYPE(HfsFileList*)
Q_DECLARE_METATYPE(_Partition_Info*)

// Registers the names above with the meta-type system (idempotent).
void RegisterPartitionMetaTypes();
