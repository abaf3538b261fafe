/*
 * File-system recognisers, volume labels and block sizes.
 * A test looks at an already-read block (0 accepts and sets the type code);
 * a check reads the probe block at the record's start offset through the
 * node's device record and, on acceptance, fills texts, label and probe block.
 */
#ifndef DUNMARROW_RECOGNISE_H
#define DUNMARROW_RECOGNISE_H

#include "Dunmarrow/records.h"

#ifdef __cplusplus
extern "C" {
#endif

KX_EXPORT int test_FAT(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part);
KX_EXPORT int test_EXFAT(const uint8_t* boot, Partiton_Struct* part);
KX_EXPORT int test_EXT(const uint8_t* super, Partiton_Struct* part);
KX_EXPORT int test_NTFS(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part);
KX_EXPORT int test_HFS(Physics_Device_Struct* dev, const uint8_t* mdb, Partiton_Struct* part);
KX_EXPORT int test_HFSP(Physics_Device_Struct* dev, const uint8_t* header, Partiton_Struct* part);

KX_EXPORT int check_FAT(_Device_List* node, Partiton_Struct* part);
KX_EXPORT int check_EXFAT(_Device_List* node, Partiton_Struct* part);
KX_EXPORT int check_EXT(_Device_List* node, Partiton_Struct* part);
KX_EXPORT int check_NTFS(_Device_List* node, Partiton_Struct* part);
KX_EXPORT int check_HFS(_Device_List* node, Partiton_Struct* part);
KX_EXPORT int check_HFSP(_Device_List* node, Partiton_Struct* part);
KX_EXPORT int check_ISO(_Device_List* node, Partiton_Struct* part);

/* The caller's block (allocated with MALLOC) becomes the probe block on acceptance. */
KX_EXPORT int __search_FAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int __search_EXFAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int __search_EXT2(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int __search_NTFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int __search_HFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int __search_HFSP(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int search_FAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int search_EXFAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int search_EXT2(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int search_NTFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int search_HFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);
KX_EXPORT int search_HFSP(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part);

KX_EXPORT void set_part_name_chomp(Partiton_Struct* part, const uint8_t* bytes, int n);
KX_EXPORT int check_VFAT_volume_name(const char* text, int n);
KX_EXPORT void fat32_set_part_name(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part);

/* Copy block size: cluster size (FAT, NTFS), block size (ext, HFS, HFS+); 0 otherwise. */
KX_EXPORT int get_blocksize(const Partiton_Struct* part);
KX_EXPORT uint64_t get_partition_free_size(const Partiton_Struct* part);

#ifdef __cplusplus
}
#endif

#endif
