/*
 * Brisquet: the FAT12/16/32 scanner of Kestrix. Opens one volume at a time,
 * sweeps its folder tree for deleted entries, lists live folders, reads a
 * found file's bytes and saves a sweep to a file and reloads it.
 *
 * The records below live in memory as natural structs with native pointers;
 * their 32-byte and (28 + name)-byte file images are written and read only by
 * the library's explicit serialisers, with every pointer slot a 4-byte zero.
 */
#ifndef BRISQUET_BRISQUET_H
#define BRISQUET_BRISQUET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "Dunmarrow/Dunmarrow.h"
#include "Pavrel/Pavrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One found entry; allocated as 28 + name bytes, zero-filled. */
typedef struct tagStFatInfo {
    uint32_t reserved;       /* zero when built */
    uint32_t start_cluster;  /* high word << 16 | low word */
    uint32_t size;           /* bytes */
    uint16_t seconds2;       /* creation time: seconds / 2 */
    uint16_t minutes;
    uint16_t hours;
    uint16_t day;
    uint16_t month;
    uint16_t year;           /* 1980 + the date word's bits 9-15 */
    uint8_t is_dir;          /* 1 folder, 0 file */
    uint8_t name_length;     /* name bytes (2 x UTF-16 units) */
    uint16_t name[1];        /* UTF-16 units, then a zero unit (the record runs past this field) */
} tagStFatInfo;
typedef tagStFatInfo stFatInFo;

/* One folder node of a result list or a listing. */
typedef struct tagStLinkNode {
    struct tagStLinkNode* prev;    /* null for the first */
    struct tagStLinkNode* parent;  /* the first node points to itself; a reload links it again */
    tagStFatInfo** entries;        /* this folder's records, ended by a null */
    uint32_t start_cluster;        /* FAT12/16 root: the root area's first sector */
    uint32_t reserved16;           /* zero */
    uint8_t deleted;               /* 1 when the folder itself is a deleted one */
    uint8_t first;                 /* 1 for the first node of a list */
    uint8_t found;                 /* 1 when a file was reported here or in a kept subfolder */
    uint8_t reserved23;            /* zero */
    uintptr_t caller_word;         /* the caller's; pointer-wide since windows keep a pointer here */
    struct tagStLinkNode* next;
} tagStLinkNode;
typedef tagStLinkNode StLinkNode;

/* What the path lookup gives for a found entry. */
typedef struct _Fat_file_info {
    uint32_t size;           /* bytes */
    uint32_t first_cluster;
    uint8_t is_dir;
    uint32_t* chain;         /* FatGetClusterChainArray's array (caller frees with free()), or null */
} _Fat_file_info;

/* ---- Volume and sweep ---- */
KX_EXPORT int fat_init(Partiton_Struct* partition);
KX_EXPORT tagStLinkNode* fat_searchfile(int flag, int* files, int* folders);
KX_EXPORT bool fat_startClusterbUsed(uint32_t cluster, int type);
KX_EXPORT size_t wcslen_l(const uint16_t* text);

/* ---- Browse, read, release ---- */
KX_EXPORT tagStLinkNode* fat_show(tagStLinkNode* request);
/* The live entries of the folder whose first cluster is start_cluster, never
   the root: fat_show reads cluster 2 as the root, where a FAT12/16 volume may
   keep its first folder. */
KX_EXPORT tagStLinkNode* fat_show_folder(uint32_t start_cluster);
KX_EXPORT bool fat_readfile(tagStFatInfo* entry, void* buffer, uint32_t length, uint64_t* position);
/* What a listed (live) file's cluster chain holds of it. A damaged FAT may end
   the chain before the file's size (an end mark, a free, bad or out-of-range
   link) or link it back into itself; the file's bytes are then the chain's,
   cut at its first repeated cluster, and fat_readfile delivers nothing past
   them. */
enum { FAT_CHAIN_WHOLE = 0, FAT_CHAIN_ENDS = 1, FAT_CHAIN_LOOPS = 2 };
typedef struct Fat_Chain_Struct {
    uint64_t bytes;     /* the file's bytes the chain holds: its size when whole */
    uint64_t clusters;  /* clusters followed, at most what its size needs */
    uint32_t end;       /* FAT_CHAIN_WHOLE, FAT_CHAIN_ENDS or FAT_CHAIN_LOOPS */
    uint32_t reserved;
} Fat_Chain_Struct;
/* false, out zeroed, for a record no listing made (a sweep's deleted finds
   have no chain), a folder or no open volume. */
KX_EXPORT bool fat_record_chain(const tagStFatInfo* entry, Fat_Chain_Struct* out);
/* How much of a deleted find's clusters live files (or another deleted find)
   hold now; false, out zeroed, for a live record, a folder or no open volume. */
KX_EXPORT bool fat_record_taken(const tagStFatInfo* entry, Live_Taken_Struct* out);
/* Of the other deleted finds that claim clusters of a deleted find, whoever
   holds them (FAT records nothing that settles it): the one claiming most. */
typedef struct Fat_Rival_Struct {
    const tagStFatInfo* other;  /* null when no other claims any of them */
    const void* other_node;     /* the folder node holding it (tagStLinkNode, or tagStFmtDirList for old files) */
    uint64_t shared;            /* clusters of the find that any other deleted find claims */
    uint8_t same_span;          /* 1: `other` claims exactly the find's clusters */
    uint8_t reserved[7];
} Fat_Rival_Struct;
/* False, out zeroed, where fat_record_taken gives false. */
KX_EXPORT bool fat_record_rival(const tagStFatInfo* entry, Fat_Rival_Struct* out);
/* Whether a listed (live) file's cluster chain holds clusters that another
   live file's or folder's chain holds too (chains run into each other, or two
   entries name one first cluster): a copy of it may hold the other's bytes.
   The first question walks the live tree once. false, out zeroed, for a record
   no listing made, a folder or no open volume; true with shared 0 when no
   other chain holds its clusters. */
typedef struct Fat_Shares_Struct {
    uint64_t shared;         /* clusters of its chain another chain holds too */
    uint64_t clusters;       /* clusters of its chain */
    uint32_t more_others;    /* further files or folders sharing them, beyond other */
    uint8_t other_is_dir;    /* other is a folder */
    uint8_t reserved[3];
    char other[1024];        /* the first other's path from the root, UTF-8, NUL-ended (cut to fit) */
} Fat_Shares_Struct;
KX_EXPORT bool fat_record_shares(const tagStFatInfo* entry, Fat_Shares_Struct* out);
/* Free clusters holding folder entries that the last sweep found by their
   content but left out at its cap of 65,536 (their files are not listed);
   0 when none. */
KX_EXPORT uint64_t fat_get_left_out_folders(void);
KX_EXPORT void fat_exit(void);

/* ---- Saved scan ---- */
KX_EXPORT int save_scan_result_fat(int type, Partiton_Struct* partition, const char* path);
/* Kind 3 gives the first folder node in *list; kind 4 gives the root-list table
   (tagStFmtDirList**) in its place. */
KX_EXPORT int read_scan_result_fat(void* unused, const char* path, int* kind, tagStLinkNode** list,
                                   save_info* info);

/* ---- Helpers without callers in the application ---- */
KX_EXPORT tagStLinkNode* fat_searchfile_dir(uint64_t start_cluster);
KX_EXPORT bool FatReadClusterChain(uint32_t cluster, uint32_t count, uint8_t* destination);
KX_EXPORT uint32_t* FatGetClusterChainArray(uint32_t cluster);
KX_EXPORT uint8_t* FatBufferDirectory(uint32_t cluster, uint32_t* length, bool root);
KX_EXPORT bool FatSearchDirectoryBufferForFile(const uint8_t* buffer, uint32_t length, const uint16_t* name,
                                               _Fat_file_info* info);
KX_EXPORT bool FatLookupFile(const uint16_t* path, _Fat_file_info* info);
KX_EXPORT uint64_t fat_open_dir(const char* path);
KX_EXPORT int FsGetNumPathParts(const uint16_t* path);
KX_EXPORT int FsGetFirstNameFromPath(uint16_t* destination, const uint16_t* path);


/* ---- Format recovery: folders of a volume that was formatted over ---- */

/* A folder candidate: a sector that begins with the "." and ".." entries. */
typedef struct tagDirObj {
    struct tagDirObj* prev;
    uint64_t sector;           /* 512-byte sector of the partition */
    uint32_t start_cluster;    /* from its "." entry */
    struct tagDirObj* next;
} tagDirObj;

/* One folder of a former volume; a 41-byte image in a saved scan. */
typedef struct tagStFmtDirList {
    struct tagStFmtDirList* prev;
    uint32_t first_sector;            /* the folder's first 512-byte sector */
    uint32_t sectors_per_cluster;
    uint32_t reserved12;              /* zero */
    char name[8];                     /* "Dir%d" for the root of a list, else empty */
    tagStFatInfo** entries;           /* null-ended */
    struct tagStFmtDirList* parent;   /* the root of a list points to itself */
    uint32_t reserved32;              /* zero */
    uint8_t root;                     /* 1 for the root of a list */
    struct tagStFmtDirList* next;     /* the next folder of the same list */
} tagStFmtDirList;

KX_EXPORT int fat_fmtRec_init(Partiton_Struct* partition);
/* The root-list table, ended by a null; lists stay owned until fat_fmtRec_exit. */
KX_EXPORT tagStFmtDirList** fat_fmtRec_search(int flag);
KX_EXPORT void fat_fmtStop(void);
KX_EXPORT bool fat_fmtRec_readfile(tagStFatInfo* entry, void* buffer, uint32_t length, uint64_t* position);
KX_EXPORT void fat_fmtRec_exit(void);
/* How much of an old file's clusters the volume now on the partition (when it
   is FAT) or another old file holds; false, out zeroed, for a folder, an empty
   file or one that cannot be placed. */
KX_EXPORT bool fat_fmtRec_record_taken(const tagStFatInfo* entry, Live_Taken_Struct* out);
/* The same as fat_record_rival for an old file. */
KX_EXPORT bool fat_fmtRec_record_rival(const tagStFatInfo* entry, Fat_Rival_Struct* out);
/* A test of whether the volume now on the partition uses any byte of
   [offset, offset + length): a read of old data there fails, since another
   file system wrote over it. Null (the default) tests nothing; a FAT
   partition's own live FAT is always tested. */
typedef bool (*fat_fmt_live_uses)(uint64_t offset, uint64_t length);
KX_EXPORT void fat_fmtRec_set_live_test(fat_fmt_live_uses test);
KX_EXPORT bool check_fat_format_save_data(void);
KX_EXPORT int set_fat_format_golb_info_to_save(save_info* info);
KX_EXPORT void set_fat_format_info_from_save(save_info* info);
KX_EXPORT int save_scan_result_fat_format(FILE* file);
KX_EXPORT tagStFmtDirList** read_scan_result_fat_format(FILE* file, save_info* info);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(offsetof(tagStFatInfo, start_cluster) == 4, "record layout");
static_assert(offsetof(tagStFatInfo, size) == 8, "record layout");
static_assert(offsetof(tagStFatInfo, seconds2) == 12, "record layout");
static_assert(offsetof(tagStFatInfo, year) == 22, "record layout");
static_assert(offsetof(tagStFatInfo, is_dir) == 24, "record layout");
static_assert(offsetof(tagStFatInfo, name_length) == 25, "record layout");
static_assert(offsetof(tagStFatInfo, name) == 26, "record layout");
static_assert(sizeof(tagStFatInfo) == 28, "record head with its zero unit");
static_assert(sizeof(Fat_Chain_Struct) == 24, "chain answer: two u64, two u32");
static_assert(sizeof(Fat_Rival_Struct) == 2 * sizeof(void*) + 16, "rival answer: two pointers, a u64, eight bytes");
static_assert(offsetof(Fat_Shares_Struct, more_others) == 16, "shares answer layout");
static_assert(offsetof(Fat_Shares_Struct, other) == 24, "shares answer layout");
static_assert(sizeof(Fat_Shares_Struct) == 24 + 1024, "shares answer: two u64, a u32, four bytes, the path");
static_assert(sizeof(tagStLinkNode) == 7 * sizeof(void*), "native node: pointer-wide slots");
#endif

#endif
