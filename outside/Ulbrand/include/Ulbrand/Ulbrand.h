/*
 * Ulbrand: HFS+ / HFSX folder reader. Reads a volume only through the read
 * callback its caller installs in the I/O descriptor, follows the catalog
 * file's extents (and the extents-overflow file when the catalog has more
 * than eight), and lists one folder at a time from the catalog's leaf nodes.
 *
 * Ownership: openVolume takes the descriptor over in every case (it is freed
 * on failure or by closeVolume). A list from getFolderContents belongs to the
 * caller until releaseCatalogRecordList.
 */
#ifndef ULBRAND_ULBRAND_H
#define ULBRAND_ULBRAND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULBRAND_EXPORT __attribute__((visibility("default")))

#define ULBRAND_NAME_UNITS 255
#define ULBRAND_OPEN_READ_ONLY 0x8000

/* Where the caller's device lives; Ulbrand never reads these two words. */
typedef struct UlbrandDiskBlock {
    void* device;          /* the caller's device descriptor */
    uint32_t sector_size;  /* 512 */
} UlbrandDiskBlock;

struct UlbrandIO;
/* Both give the byte count of the transfer, or -1. */
typedef int32_t (*UlbrandReadFn)(struct UlbrandIO* io, uint64_t offset, uint32_t length, void* buffer);
typedef int32_t (*UlbrandWriteFn)(struct UlbrandIO* io, uint64_t offset, uint32_t length, void* buffer);

/* The I/O descriptor: first word the disk block, then the read and write callbacks. */
typedef struct UlbrandIO {
    UlbrandDiskBlock* disk;
    UlbrandReadFn read;
    UlbrandWriteFn write;  /* installed by callers; Ulbrand never writes */
} UlbrandIO;

/* One extent in host byte order. */
typedef struct UlbrandExtent {
    uint32_t start_block;
    uint32_t block_count;
} UlbrandExtent;

typedef struct UlbrandFork {
    uint64_t logical_size;
    uint32_t clump_size;
    uint32_t total_blocks;
    UlbrandExtent extents[8];
} UlbrandFork;

/* A catalog folder or file record, in host byte order (folders leave the forks zero). */
typedef struct UlbrandCatalogRecord {
    int16_t record_type;        /* 1 folder, 2 file */
    uint16_t flags;
    uint32_t valence;           /* folders: number of entries */
    uint32_t id;                /* folder or file ID */
    uint32_t create_date;
    uint32_t content_mod_date;
    uint32_t attribute_mod_date;
    uint32_t access_date;
    uint32_t backup_date;
    uint8_t permissions[16];
    uint8_t user_info[16];
    uint8_t finder_info[16];
    uint32_t text_encoding;
    uint32_t reserved;
    UlbrandFork data_fork;
    UlbrandFork resource_fork;
} UlbrandCatalogRecord;

/* One entry of a folder listing. */
typedef struct CatalogRecordList {
    uint16_t name_length;                     /* UTF-16 units */
    uint16_t name[ULBRAND_NAME_UNITS];        /* host byte order */
    UlbrandCatalogRecord* record;
    struct CatalogRecordList* next;
} CatalogRecordList;

typedef struct UlbrandVolume UlbrandVolume;

/* 1 on a little-endian host, 0 on a big-endian one. */
ULBRAND_EXPORT int TestByteOrder(void);
/* A zero-filled descriptor with its disk block; path is not used. */
ULBRAND_EXPORT UlbrandIO* openDiskFileRO(const char* path, int flags);
/* Reads and checks the volume header and the catalog's header node; null on failure. */
ULBRAND_EXPORT UlbrandVolume* openVolume(UlbrandIO* io);
/* Entries whose parent is folderID, in catalog order; null when there are none. */
ULBRAND_EXPORT CatalogRecordList* getFolderContents(uint32_t folderID, UlbrandVolume* volume);
ULBRAND_EXPORT void releaseCatalogRecordList(CatalogRecordList* list);
ULBRAND_EXPORT void closeVolume(UlbrandVolume* volume);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(UlbrandFork) == 80, "fork layout");
static_assert(offsetof(UlbrandCatalogRecord, id) == 8, "record layout");
static_assert(offsetof(UlbrandCatalogRecord, create_date) == 12, "record layout");
static_assert(offsetof(UlbrandCatalogRecord, content_mod_date) == 16, "record layout");
static_assert(offsetof(UlbrandCatalogRecord, data_fork) == 88, "record layout");
static_assert(offsetof(UlbrandCatalogRecord, resource_fork) == 168, "record layout");
static_assert(sizeof(UlbrandCatalogRecord) == 248, "record layout");
static_assert(offsetof(CatalogRecordList, record) == 512, "list layout");
#endif

#endif
