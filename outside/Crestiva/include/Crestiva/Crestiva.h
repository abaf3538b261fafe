/*
 * Crestiva: lost-partition finder. Searches a whole disk for partitions that
 * its current tables list, that were deleted from them, or whose first
 * structures were wiped but a backup copy remains, and hands each find out as
 * a partition record that the scanner libraries open like a listed one.
 *
 * Threads: search_part runs on the caller's thread and follows the progress
 * word; is_ok and bs_exit may be called from another thread once it returned.
 */
#ifndef CRESTIVA_CRESTIVA_H
#define CRESTIVA_CRESTIVA_H

#include <stdbool.h>
#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Search modes. */
#define CRESTIVA_MODE_QUICK 0
#define CRESTIVA_MODE_COMPLETE 1

/* States of a found partition. */
typedef enum Partition_Info_State {
    PARTITION_STATE_NORMAL = 0,   /* listed by a current table, file system valid */
    PARTITION_STATE_DELETED = 1,  /* valid file system at a start no current table lists */
    PARTITION_STATE_DAMAGED = 2,  /* fails validation; record holds its size and type */
    PARTITION_STATE_BACKUP = 3    /* primary structure wiped, found through its backup copy */
} Partition_Info_State;

/* One node of the found-partition list, in start order. */
typedef struct _Partition_Info {
    struct _Partition_Info* next;  /* null ends the list */
    uint32_t state;                /* Partition_Info_State, never above 3 */
    Partiton_Struct* partition;    /* the found partition; never null in a list we hand out */
    Partiton_Struct* fallback;     /* read when partition is null; always null here */
    uint8_t extended;              /* 1 when the partition lies in an extended container */
} _Partition_Info;

/* Blocking search of a disk (mode 0 quick, 1 complete; the third argument is
 * unused). Frees a previous list that was never released. Gives the head of
 * the list, or null when nothing was found. A stop request in the progress
 * word ends the search early with what was found so far. */
KX_EXPORT _Partition_Info* search_part(Physics_Device_Struct* dev, int mode, int reserved);

/* True when the record belongs to the current list and lies in an extended
 * container. No disk access. */
KX_EXPORT bool is_ok(Partiton_Struct* part);

/* Frees every node and record of the current list. The disk's descriptor and
 * the staging buffer its private copies share are left alone. */
KX_EXPORT void bs_exit(void);

#ifdef __cplusplus
}
#endif

#endif
