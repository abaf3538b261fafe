/*
 * Pavrel: the disk identity that a saved scan carries, and the comparisons
 * that match a reopened scan to a live disk and partition.
 */
#ifndef PAVREL_PAVREL_H
#define PAVREL_PAVREL_H

#include <stdio.h>

#include "Dunmarrow/Dunmarrow.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISK_IDENTITY_SIZE 260
/* Bytes of the disk's own text; the volume identity may follow it from DISK_IDENTITY_VOLUME_AT. */
#define DISK_IDENTITY_TEXT_MAX 223
#define DISK_IDENTITY_VOLUME_AT 224

typedef struct disk_sequence_info {
    char text[DISK_IDENTITY_SIZE];   /* "vendor model" or "image NAME SIZE", NUL-filled; the last byte stays 0 */
    Physics_Device_Struct* device;   /* the disk it describes */
} disk_sequence_info;

/* One pointer to a partition record. */
typedef Partiton_Struct* save_partition_info;

/* Saved-scan descriptor in memory; in a file only the extra length is written. */
typedef struct save_info {
    uint32_t extra_length;
    void* extra;
    uint32_t reserved;
    disk_sequence_info* identity;
    save_partition_info partition;
    uint32_t refused;                /* records a reload refused (out of the volume's bounds) */
} save_info;

KX_EXPORT void get_disk_sequence(disk_sequence_info* info);
/* 1 when the disk text built now for dev equals the saved one (the volume
   identity after it is compared by the reopen, which knows the partition). */
KX_EXPORT int save_cmp_disk(Physics_Device_Struct* dev, const char* saved_identity);
/* 1 when the partition starts where the saved record did. */
KX_EXPORT int save_cmp_partition(const Partiton_Struct* part, const save_partition_info* saved);
KX_EXPORT save_info* save_data_info(FILE* file, save_info* info);

#ifdef __cplusplus
}
#endif

#endif
