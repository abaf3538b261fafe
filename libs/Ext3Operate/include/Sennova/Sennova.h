/*
 * Sennova: ext3 tree walker of Kestrix.
 *
 * Walks the live folder tree of an ext3 volume from the root and lists, folder
 * by folder, the sub-folders it descends into and the entries whose inodes are
 * marked deleted, including entries left in the slack space of folder blocks.
 * One volume at a time; records and nodes belong to the library until ext3_exit().
 */
#ifndef SENNOVA_SENNOVA_H
#define SENNOVA_SENNOVA_H

#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One listed entry. */
typedef struct EXT3_FILE_INFO {
    uint64_t size;          /* bytes, from the inode */
    uint64_t position;      /* read position */
    uint32_t* block_list;   /* left null */
    uint8_t inode[128];     /* the inode's first 128 bytes */
    char name[1020];        /* NUL-terminated */
    uint8_t is_dir;         /* 1 for a folder */
} EXT3_FILE_INFO;

/* One folder node. */
typedef struct EXT3_DIR_NODE {
    struct EXT3_DIR_NODE* prev;     /* left null */
    uint32_t count;                 /* entries in use */
    struct EXT3_DIR_NODE* parent;   /* the folder it was found in (null for the root); caller's parent slot */
    EXT3_FILE_INFO** entries;       /* owned; ended by a null pointer */
    uint8_t is_root;
    uint32_t dir_number;            /* caller's folder number */
    void* tree_node;                /* caller's tree node */
    char name[1020];                /* NUL-terminated */
    struct EXT3_DIR_NODE* next;
} EXT3_DIR_NODE;

KX_EXPORT int ext3_init(Partiton_Struct* partition);
KX_EXPORT EXT3_DIR_NODE* ext3_searchfile(void);
/* Reads the whole block `block` into buffer (one block long); 1 and *out = count,
 * or 0 and *out = 0 when refused. */
KX_EXPORT int ext3_readfile(void* record, uint64_t count, uint64_t* out, uint32_t block, void* buffer);
KX_EXPORT void ext3_exit(void);

KX_EXPORT EXT3_DIR_NODE* ext3_get_next(void* node);
KX_EXPORT EXT3_FILE_INFO* ext3_get_file(void* node, int index);
KX_EXPORT EXT3_FILE_INFO** ext3_get_filelist(void* node);
KX_EXPORT const char* ext3_get_filename(void* record);
KX_EXPORT int64_t ext3_get_filesize(void* record);
KX_EXPORT int ext3_file_isdir(void* record);

KX_EXPORT int ext3_user_set_dirnum(void* node, uint32_t number);
KX_EXPORT int64_t ext3_user_get_dirnum(void* node); /* -1 for null */
KX_EXPORT int ext3_user_set_treenode(void* node, void* treeNode);
KX_EXPORT void* ext3_user_get_treenode(void* node);
KX_EXPORT int ext3_user_set_parantnode(void* node, void* parent);
KX_EXPORT void* ext3_user_get_parantnode(void* node);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
