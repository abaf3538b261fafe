/*
 * Torbellin: HFS+ / HFSX scanner. Sweeps a volume's journal for catalog leaf
 * records of files and folders (deleted ones among them), reads a found
 * file's data through its extents, lists a live folder through Ulbrand, and
 * saves a sweep to a file and reloads it. One volume at a time; the caller's
 * thread does the work.
 *
 * Records stay valid until hfsp_exit, also those a later journal copy has
 * replaced in the list. The saved-scan file holds each record's 32-bit packed
 * image (little-endian, pointer words 0); in memory it is this struct.
 */
#ifndef TORBELLIN_TORBELLIN_H
#define TORBELLIN_TORBELLIN_H

#include <stddef.h>
#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"
#include "Pavrel/Pavrel.h"
#include "Ulbrand/Ulbrand.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HFSP_RECORD_FOLDER 1
#define HFSP_RECORD_FILE 2
#define HFSP_EXTENT_BYTES 8

/* One found file or folder. */
typedef struct hfsp_file_list_Journal {
    uint8_t name_length;        /* UTF-16 units, 1 to 255 */
    uint16_t type;              /* 1 folder, 2 file */
    uint8_t data_extents;       /* data-fork extents that follow */
    uint8_t rsrc_extents;       /* resource-fork extents after them */
    uint64_t size;              /* data fork logical size (0 for a folder) */
    uint32_t mod_date;          /* content modification, seconds since 1904 */
    uint32_t create_date;
    uint32_t parent_id;
    uint32_t id;                /* own catalog node ID */
    uint32_t reserved1;
    uint32_t reserved2;
    uint16_t* name;             /* owned UTF-16, host order, one zero unit after it */
    struct hfsp_file_list_Journal* prev;
    struct hfsp_file_list_Journal* next;
    /* Extents, data fork first: {start block, block count}, both big-endian as
     * on disk; the record is allocated with room for all of them (at least one). */
    uint8_t extents[HFSP_EXTENT_BYTES];
} hfsp_file_list_Journal;

/* A find of the signature mode. */
typedef struct hfsp_signature_file {
    struct hfsp_signature_file* prev;
    char name[32];
    uint64_t size;
    uint64_t start_block;
    struct hfsp_signature_file* next;
} hfsp_signature_file;

/* Ulbrand's handle of the open volume, null while none is open. */
extern KX_EXPORT UlbrandVolume* volume;

KX_EXPORT int hfsp_init(Partiton_Struct* part);
/* 1: journal sweep (gives hfsp_file_list_Journal*); 0: signature mode (gives
 * hfsp_signature_file*); other modes give null. */
KX_EXPORT void* hfsp_searchfile(int mode);
/* Sequential read of a found file; gives the bytes delivered or -1. */
KX_EXPORT int hfsxx_readwirtelogfile(hfsp_file_list_Journal* record, void* buffer, int length);
KX_EXPORT hfsp_file_list_Journal* hfsp_show(const void* record);
/* 0 written; -2 the file could not be created or written (nothing is left behind). */
KX_EXPORT int save_scan_result_hfs_x(int kind, Partiton_Struct* part, const char* path);
/* 0 loaded; -1 cannot open; -2 empty, truncated or not an HFS+ scan (nothing loaded). */
KX_EXPORT int read_scan_result_hfs_x(int kind, const char* path, int* kind_out, hfsp_file_list_Journal** list,
                                     save_info* info);
KX_EXPORT int hfsp_exit(void);

/* Bytes of a found file's data fork that its extents map (its own and the
 * extents-overflow records found for it on the open volume), at most the
 * volume's size. A logical size past it is damage: no more than this is the
 * file's. 0 for null or a folder. */
KX_EXPORT uint64_t hfsp_record_mapped_size(const hfsp_file_list_Journal* record);
/* How much of a found file's data other files hold now, on the open volume:
 * blocks under its size that the allocation file marks in use and that the
 * file's own live extents (when its catalog node ID is still in the live
 * catalog) do not cover; the units are blocks. False when nothing can be said
 * (no volume open, not a file). */
KX_EXPORT bool hfsp_record_taken(const hfsp_file_list_Journal* record, Live_Taken_Struct* out);
/* The live catalog and allocation file are read as the journal's transactions
 * not yet written home leave them. A deleted find's blocks that another
 * deleted find (of the result list) claims count as claimed unless the journal
 * shows this one's record later; this gives such another find where the
 * journal does not say which holds them (both are told), null when none. */
KX_EXPORT const hfsp_file_list_Journal* hfsp_record_tie(const hfsp_file_list_Journal* record);

/* Ulbrand's callbacks: offsets from the volume's first byte. */
KX_EXPORT int32_t read_HFSP(UlbrandIO* io, uint64_t offset, uint32_t length, void* buffer);
KX_EXPORT int32_t writ_HFSP(UlbrandIO* io, uint64_t offset, uint32_t length, void* buffer);

/* Accessors. */
KX_EXPORT void* hfsp_get_next(void* record);
KX_EXPORT void* hfsp_get_pre(void* record);
KX_EXPORT char* hfsp_get_filename(void* record);
KX_EXPORT uint64_t hfsp_get_filesize(void* record);
KX_EXPORT uint64_t hfsp_get_startsec(void* record);
KX_EXPORT int hfsp_get_blocksize(void);
KX_EXPORT int get_info_num(void);
KX_EXPORT void __hfsxx_ConversionLH(uint16_t* units, int count);
/* Extent count of a fork: total blocks and its eight on-disk (big-endian) extents. */
KX_EXPORT int __hfsp_GetFork(uint32_t total_blocks, const uint8_t* extents);
KX_EXPORT int __hfs_GetLogInfo(void);
/* Signature-mode read: one block at *position into buffer; *count gets the bytes. */
KX_EXPORT int hfsp_readfile(hfsp_signature_file* record, uint32_t* count, uint64_t* position, void* buffer);
/* Sweep of the live catalog's leaf nodes (reports files with SCAN_TYPE 2). */
KX_EXPORT hfsp_file_list_Journal* hfsp_searchCatalogFile(void);

#ifdef __cplusplus
}
static_assert(offsetof(hfsp_file_list_Journal, type) == 2, "record layout");
static_assert(offsetof(hfsp_file_list_Journal, size) == 8, "record layout");
static_assert(offsetof(hfsp_file_list_Journal, id) == 28, "record layout");
static_assert(offsetof(hfsp_file_list_Journal, name) == 40, "record layout");
static_assert(offsetof(hfsp_file_list_Journal, extents) == 64, "record layout");
static_assert(sizeof(hfsp_signature_file) == 64, "signature record layout");
#endif

#endif
