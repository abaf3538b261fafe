/*
 * Gives the record pointer types run-time names, so that queued signals can carry them as
 * arguments.
 */
#include "partition_types.h"

void RegisterPartitionMetaTypes()
{
    qRegisterMetaType<Physics_Device_Struct*>("Physics_Device_Struct*");
    qRegisterMetaType<Partiton_Struct*>("Partiton_Struct*");
    // The text must match how signals spell the parameter, so the alias is used here.
    qRegisterMetaType<tagStLinkNode*>("StLinkNode *");
    qRegisterMetaType<NTFS_DEL_FILEINFO_t*>("PNTFS_DEL_FILEINFO");
    qRegisterMetaType<EXT2_FILE_INFO*>("EXT2_FILE_INFO *");
    qRegisterMetaType<tagStDirLinkNode*>("tagStDirLinkNode*");
    qRegisterMetaType<hfsp_file_list_Journal*>("hfsp_file_list_Journal *");
    qRegisterMetaType<HfsFileList*>("QList<PHFS_DEL_FILEINFO>*");
    qRegisterMetaType<_Partition_Info*>("_Partition_Info*");
}
