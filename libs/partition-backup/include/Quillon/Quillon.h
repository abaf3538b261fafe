/*
 * Quillon: partition-table backup file.
 * A backup holds one record (16-byte header, the table bytes) followed by the
 * 14-byte trailer "MACTH-PARTITON":
 *   0  u32 kind (1 Apple partition map, 2 protective MBR with GPT)
 *   4  u32 total length of the record, header included
 *   8  u64 disk byte offset of the table bytes (512 for kind 1, 0 for kind 2)
 *   16 the table bytes
 * All fields little-endian. The restore is the only code that opens a disk
 * for writing.
 */
#ifndef QUILLON_QUILLON_H
#define QUILLON_QUILLON_H

#include <stdbool.h>
#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"

#ifdef __cplusplus
extern "C" {
#endif

extern KX_EXPORT const char kFreeType[];   /* "Apple_Free" */
extern KX_EXPORT const char kMapType[];    /* "Apple_partition_map" */
extern KX_EXPORT const char kUnixType[];   /* "Apple_UNIX_SVR2" */
extern KX_EXPORT const char kHFSType[];    /* "Apple_HFS" */
extern KX_EXPORT const char kPatchType[];  /* "Apple_Patches" */
extern KX_EXPORT const char kFreeName[];   /* "Extra" */
extern KX_EXPORT int ThreadCount;
extern KX_EXPORT int DiskInfo;
extern KX_EXPORT int MacPartition;

/* 0 written; 2 a read or write failed; 4 neither an Apple map nor a GPT. */
KX_EXPORT int Mac_Partition_TabBackup(Physics_Device_Struct* dev, int fd);
/* 0 restored; 2 the file is not a valid backup for this disk (nothing written); 4 the disk write failed. */
KX_EXPORT int Mac_Partition_TabBack(Physics_Device_Struct* dev, int fd);
/* The two writers: disk record, file record (the disk's record copy over the backup file); 0 or 2. */
KX_EXPORT int Store_APP_OriginalData(Physics_Device_Struct* disk, Physics_Device_Struct* file);
KX_EXPORT int Store_EIP_OriginalData(Physics_Device_Struct* disk, Physics_Device_Struct* file);

/* Helpers and stubs without a caller in the system. */
KX_EXPORT int Mac_Partition_Search(void* context);
KX_EXPORT void Mac_Partition_Search_initLock(void);
KX_EXPORT int Mac_Partition_Restoration(void* context);
KX_EXPORT int Mac_CreateInfo(void);
KX_EXPORT void _Error_Info(int type, bool* out);
/* Standard CRC-32 (reflected 0xEDB88320) continued over the buffer from a running value (0 to start). */
KX_EXPORT uint32_t get_crc32(const uint8_t* buffer, uint32_t length, uint32_t running);
/* 1 and *index of the first of 128 GPT entries (128 bytes each) whose first LBA x 512 is the partition's start, else 0. */
KX_EXPORT int _is_used(const uint8_t* entries, const Partiton_Struct* part, int* index);
/* Unlinks a {record, prev, next} node; gives the node, or its successor when it has no predecessor. */
KX_EXPORT _Device_List* Delete_List(_Device_List* node);

#ifdef __cplusplus
}
#endif

#endif
