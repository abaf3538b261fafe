/*
 * Dunmarrow's record types: the device and partition records, the list node
 * and the type codes. The other public headers need only these, so they
 * include this one and not Dunmarrow.h.
 */
#ifndef DUNMARROW_RECORDS_H
#define DUNMARROW_RECORDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_EXPORT __attribute__((visibility("default")))

struct Partiton_Struct;
struct Physics_Device_Struct;

/* Staging buffer of one device record: unaligned spans are widened to whole sectors here. */
typedef struct Sector_Buffer_Struct {
    uint8_t state;        /* 0 idle, 1 staged read in progress, 2 staged write in progress */
    uint8_t* buffer;      /* owned; null until first needed */
    uint32_t last_read;   /* bytes delivered by the last staged aligned read, (uint32_t)-1 on failure */
    uint32_t capacity;    /* bytes the buffer holds */
} Sector_Buffer_Struct;

typedef int32_t (*Apple_Write_Fn)(struct Physics_Device_Struct* dev, const void* src, uint32_t length, uint64_t offset);
typedef int32_t (*Apple_Read_Fn)(struct Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset);
typedef int32_t (*Apple_Clean_Fn)(struct Physics_Device_Struct* dev);

/* The device operation table; every record points at Apple_System. */
typedef struct Apple_System_Table {
    Apple_Write_Fn write;  /* slot 1 */
    Apple_Read_Fn read;    /* slot 2: every reader goes through this slot */
    Apple_Clean_Fn clean;  /* slot 3 */
    void* reserved;        /* slot 4: null */
} Apple_System_Table;

/* One opened disk (file image: 211 bytes, DeviceStructSize). */
typedef struct Physics_Device_Struct {
    uint32_t device_number;          /* N of the device path */
    char vendor_model[50];           /* "vendor model", NUL-terminated, at most 49 characters */
    uint64_t size;                   /* bytes */
    uint64_t cylinders;
    uint32_t heads;
    uint32_t sectors_per_track;
    uint32_t open_flags;             /* the open word that succeeded: 0x800 or 0 */
    uint32_t device_kind;            /* 5 optical; left 0 */
    int32_t fd;                      /* -1 once closed */
    int32_t sector_size;
    Sector_Buffer_Struct* staging;   /* owned (shared by private copies) */
    struct Partiton_Struct* partition; /* private copy: the partition it belongs to */
    uint8_t reserved[4];
    const Apple_System_Table* ops;   /* always &Apple_System */
    uint8_t claimed;                 /* 1 once examined for a table or linked to a partition */
    char path[100];                  /* path as opened */
} Physics_Device_Struct;

/* One partition (file image: 124 bytes, PartitonStructSize). */
typedef struct Partiton_Struct {
    uint32_t device_number;
    char label[32];                  /* volume label, NUL-terminated */
    char fs_name[48];                /* "FAT32", "EXT3", "HFS+", ...; empty for NTFS */
    uint8_t* name_block;             /* owned 264-byte block or null */
    uint64_t size;                   /* bytes */
    int32_t type;                    /* File_System_Type */
    uint64_t start;                  /* bytes from the beginning of the disk */
    uint8_t boot;                    /* 1 when the entry's status byte is 0x80 */
    uint8_t reserved1[3];
    Physics_Device_Struct* device;   /* the record to read the partition through */
    uint8_t link;                    /* '?' private copy, '2' the disk's own record, else a listed device */
    uint8_t reserved2[3];
    uint8_t* probe;                  /* owned copy of the bytes the recogniser accepted */
} Partiton_Struct;

/* Node of the device and partition lists. */
typedef struct _Device_List {
    void* record;
    struct _Device_List* prev;  /* the head's points at itself */
    struct _Device_List* next;  /* null at the end */
} _Device_List;

typedef enum File_System_Type {
    FS_UNKNOWN = 0, FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3, FS_NTFS = 4, FS_EXFAT = 5,
    FS_EXT2 = 6, FS_EXT3 = 7, FS_EXT4 = 8, FS_HFS = 9, FS_HFSPLUS = 10, FS_HFSX = 11, FS_ISO9660 = 12
} File_System_Type;

typedef enum SCAN_TYPE {
    SCAN_RAW = 0, SCAN_NTFS = 1, SCAN_NTFS_FORMAT = 2, SCAN_FAT = 3, SCAN_FAT_FORMAT = 4,
    SCAN_EXT2 = 5, SCAN_HFSP = 8
} SCAN_TYPE;

/* How much of a deleted find's data live files, or other deleted finds,
   hold now (filled by a scanner library; all zero when nothing is known). */
typedef struct Live_Taken_Struct {
    uint64_t units;          /* clusters or blocks the find's data lies in, on its volume, with the blocks that map it (ext) */
    uint64_t in_use;         /* of those, used by the live file system */
    uint64_t unknown;        /* of those, whose use could not be read */
    uint64_t claimed;        /* of those, claimed by another deleted find that holds them, or when nothing says which holds them */
    uint8_t record_in_use;   /* the find's own record belongs to a live file again */
    uint8_t block_units;     /* 1: the units are blocks, 0: clusters */
    uint8_t reserved[6];
} Live_Taken_Struct;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(Live_Taken_Struct) == 40, "taken record");
static_assert(offsetof(Live_Taken_Struct, claimed) == 24, "taken record");
static_assert(offsetof(Live_Taken_Struct, record_in_use) == 32, "taken record");
#endif

#endif
