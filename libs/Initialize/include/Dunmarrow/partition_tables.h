/*
 * Partition tables: MBR with its EBR chain, GPT, Apple partition map,
 * superfloppies and Windows dynamic disks. FullPartitionBlock fills
 * GlobPointerPartiton once, right after FullDevStruct.
 */
#ifndef DUNMARROW_PARTITION_TABLES_H
#define DUNMARROW_PARTITION_TABLES_H

#include "Dunmarrow/Dunmarrow.h"

#ifdef __cplusplus
extern "C" {
#endif

KX_EXPORT void FullPartitionBlock(void);
/* 1 Apple partition map, 2 GPT, 3 dynamic disk, 0 plain MBR, 255 none or unreadable. */
KX_EXPORT int _Is_DiskParType(Physics_Device_Struct* dev, int* error, uint8_t* buffer1024);

#ifdef __cplusplus
}
#endif

#endif
