/*
 * Partition tables: MBR with its EBR chain, GPT, Apple partition map,
 * superfloppies and Windows dynamic disks. FullPartitionBlock fills
 * GlobPointerPartiton once, right after FullDevStruct.
 */
#ifndef DUNMARROW_PARTITION_TABLES_H
#define DUNMARROW_PARTITION_TABLES_H

#include "Dunmarrow/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One partition-table entry in memory. The 16-byte on-disk form (status, CHS,
 * kind, CHS, u32 start, u32 count) is parsed field by field; start_sector64
 * carries the start of GPT and Apple-map partitions beyond 2^32 sectors and,
 * when non-zero, is the start that counts. */
typedef struct InFoDisk {
    uint8_t status;         /* 0x80 marks the boot partition */
    uint8_t chs_start[3];
    uint8_t kind;
    uint8_t chs_end[3];
    uint32_t start_sector;
    uint32_t sector_count;
    uint64_t start_sector64;
} InFoDisk;

/* One member disk of a dynamic-disk group (file image: 84 bytes). */
typedef struct GPT_INFO {
    char disk_guid[64];      /* GUID text from the disk's private header */
    _Device_List* node;      /* the member's device node */
    uint64_t data_offset;    /* byte offset of the disk's data area */
    uint64_t ldm_offset;     /* byte offset of its database */
} GPT_INFO;

#define KX_GLOB_OFFSET_DEVICES 16
#define KX_GLOB_OFFSET_LINKS 128
#define KX_LDM_MAX_VOLUMES 16
#define KX_LDM_MAX_DISKS 16
#define KX_LDM_TYPE_COUNT 16

KX_EXPORT void FullPartitionBlock(void);
/* 1 Apple partition map, 2 GPT, 3 dynamic disk, 0 plain MBR, 255 none or unreadable. */
KX_EXPORT int _Is_DiskParType(Physics_Device_Struct* dev, int* error, uint8_t* buffer1024);

KX_EXPORT int Get_Partiton_Data(_Device_List* node, int unused);
KX_EXPORT void Init_Part_i386(_Device_List* node, uint8_t* sector);
KX_EXPORT void EBR_info(_Device_List* node, uint64_t offset);
KX_EXPORT Partiton_Struct* Full_Part_Struct(_Device_List* node, const InFoDisk* entry);
/* 0 when a recogniser accepted the partition. */
KX_EXPORT int Get_Part_Type(_Device_List* node, const InFoDisk* entry, Partiton_Struct* part);
KX_EXPORT void Init_Part_mac(_Device_List* node);
KX_EXPORT bool Init_GTP_DataOffset(_Device_List* node, GPT_INFO* info);
KX_EXPORT bool Get_MAC_Type(_Device_List* node, Partiton_Struct* scratch, uint64_t offset, Partiton_Struct** out);
KX_EXPORT uint8_t Judge_GTP(_Device_List* node);
KX_EXPORT int check_removable_tab(_Device_List* node, uint8_t* sector, const uint8_t* boot, bool makeTable);
KX_EXPORT void __Full_Boot(uint8_t* sector, uint8_t kind);
KX_EXPORT int check_cdrom(_Device_List* node, uint8_t* sector);
KX_EXPORT uint64_t (*Get_GlobOffset(void))[KX_GLOB_OFFSET_LINKS];
/* Why the partitions of a disk (by device number) are not listed although its
 * table holds some, as a sentence for the user; null when nothing is to be
 * said. Set by FullPartitionBlock: a table written in sectors larger than
 * those the disk is read in, which Lost Partitions still searches. */
KX_EXPORT const char* Get_Table_Note(uint32_t deviceNumber);

/* Windows dynamic disks. */
KX_EXPORT int News_Disk(_Device_List* node, const InFoDisk* entry, bool gpt);
KX_EXPORT uint64_t Get_NewsPartition_Offset(void);
KX_EXPORT bool Get_GPT_GUID(_Device_List* node, GPT_INFO* info);
KX_EXPORT uint32_t CONVERSION32(uint32_t value);
KX_EXPORT uint16_t CONVERSION16(uint16_t value);

extern KX_EXPORT uint8_t* LDMaddr;
extern KX_EXPORT uint64_t OffsetArry[KX_LDM_MAX_VOLUMES];
extern KX_EXPORT int _Gindx;
extern KX_EXPORT const uint8_t* DiskGUID[KX_LDM_MAX_DISKS];
extern KX_EXPORT const uint8_t LDM_Data[KX_LDM_TYPE_COUNT][16];
extern KX_EXPORT uint64_t GlobOffset[KX_GLOB_OFFSET_DEVICES][KX_GLOB_OFFSET_LINKS];

#ifdef __cplusplus
}
#endif

#endif
