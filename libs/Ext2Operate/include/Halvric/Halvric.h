/*
 * Halvric: ext2 scanner of Kestrix.
 *
 * Sweeps an ext2 volume for deleted regular files and symbolic links whose
 * inodes still hold their size and block pointers, lists live folders (also of
 * ext3 and ext4 volumes, extent trees included) and reads found files block by
 * block. One volume at a time; records and folder nodes belong to the library
 * until ext2_exit().
 */
#ifndef HALVRIC_HALVRIC_H
#define HALVRIC_HALVRIC_H

#include <stddef.h>
#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One found file or listed entry. */
typedef struct EXT2_FILE_INFO {
    uint64_t size;           /* bytes; 0 for a folder */
    uint64_t position;       /* read position */
    uint32_t* block_list;    /* owned: ceil(size / block size) data block numbers, 0 = not available;
                                null until ext2_get_fileblocklist when far longer than what the file maps */
    uint8_t* inode;          /* owned copy of the first 128 bytes of the inode, or null */
    char name[510];          /* NUL-terminated */
    uint8_t is_dir;          /* 1 for a folder */
    uint32_t inode_number;
} EXT2_FILE_INFO;

/* One folder node of a sweep or listing list. */
typedef struct tagStDirLinkNode {
    struct tagStDirLinkNode* prev;
    EXT2_FILE_INFO** entries;  /* owned; ended by a null pointer */
    uint32_t reserved;         /* stays 0 */
    uint32_t count;            /* entries in use */
    char name[256];            /* NUL-terminated */
    struct tagStDirLinkNode* next;
} tagStDirLinkNode;

#define EXT2_NAME_NODE 100
#define EXT2_NAME_RECORD 102

KX_EXPORT int ext2_init(Partiton_Struct* partition);
/* Why the last ext2_init refused its volume, in words for the user ("it uses
 * ext features this library does not read (inline_data)"); empty after one
 * that opened it. Valid until the next ext2_init. */
KX_EXPORT const char* ext2_init_refusal(void);
KX_EXPORT tagStDirLinkNode* ext2_searchfile(void);
KX_EXPORT tagStDirLinkNode* ext2_shwo(EXT2_FILE_INFO* record);
KX_EXPORT tagStDirLinkNode* ext2_get_next(void* node);
KX_EXPORT const char* ext2_get_filename(void* pointer, int selector);
KX_EXPORT uint32_t* ext2_get_fileblocklist(void* record);
KX_EXPORT uint64_t ext2_get_blocksize(void);
/* Reads the whole block `block` into buffer (one block long); `count` is what
 * *out receives on success. 1 read, 0 refused (*out = 0, buffer untouched). */
KX_EXPORT int ext2_readfile(void* record, uint64_t count, uint64_t* out, uint64_t block, void* buffer);
/* Reads min(length, size - position) bytes of a found file from its read
 * position into buffer: a fast symbolic link from its inode, anything else
 * through its block map (holes read as zeros). The position and *out grow by
 * what was read; 1 when all of it came, 0 when a block could not be read or
 * its pointer lies past the volume (the bytes before it are delivered) or the
 * record is refused. */
KX_EXPORT int Ext2_Read_File_Big(EXT2_FILE_INFO* record, uint64_t length, uint64_t* out, void* buffer);
/* Copies length bytes from offset of one block; 1 read, 0 refused (no data
 * block, past the block's end, a failed read). */
KX_EXPORT int Ext2_Read_Partial_Block(uint64_t block, uint32_t offset, uint32_t length, void* buffer);
/* How much of a deleted find's blocks the live volume (or another find of the
   sweep, deleted later) holds now; false, out zeroed, for a record of no sweep find. */
KX_EXPORT bool ext2_record_taken(const EXT2_FILE_INFO* record, Live_Taken_Struct* out);
KX_EXPORT void ext2_exit(void);
/* Deleted inodes the last ext2_searchfile refused as damaged (each told as a
 * DIAGNOSTIC_INFO message with its inode number and reason); 0 after ext2_exit. */
KX_EXPORT uint64_t ext2_get_refused_count(void);

KX_EXPORT EXT2_FILE_INFO** ext2_get_filelist(void* node);
KX_EXPORT EXT2_FILE_INFO* ext2_get_file(void* node, int index);
KX_EXPORT int64_t ext2_get_filesize(void* record);
KX_EXPORT int ext2_show(void* record);
KX_EXPORT uint32_t Ext2_Get_Inode_Group_Number(uint32_t inode);
KX_EXPORT uint32_t Ext2_Get_Inode_Block_Number(uint32_t inode);
KX_EXPORT uint32_t Ext2_Get_Inode_Offset_InBlock(uint32_t inode);
KX_EXPORT uint32_t Ext2_Get_Group_Desc_Offset_InBlock(uint32_t index);
/* Copies descriptor `index` (32 bytes) into out; 1 copied, 0 refused. */
KX_EXPORT int Ext2_Read_Group_Descriptor(uint32_t index, void* out);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
