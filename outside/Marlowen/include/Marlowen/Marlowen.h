/*
 * Marlowen: signature-scan engine. Finds files on a partition by their
 * content signatures, sizes each find from its format's own structure, and
 * holds one result set at a time.
 *
 * Threads: the scan runs on the caller's thread and reports each find there,
 * in offset order. While it runs, another thread may call Get_File_pr,
 * Get_File_Size, Get_Type and Get_file_data; those are serialised with the
 * scan's reads by one engine lock. Everything else is for one thread at a time.
 */
#ifndef MARLOWEN_MARLOWEN_H
#define MARLOWEN_MARLOWEN_H

#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"
#include "Pavrel/Pavrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MARLOWEN_TYPE_SIZE 8
#define MARLOWEN_SECTOR_SIZE 512

/* One find. Also the handle that Get_File_pr gives out, and the node of the
 * exported find list. Valid until Search_FileHeadRceoverMian_exit, the next
 * scan or the next load. */
typedef struct search_space_node {
    char type[MARLOWEN_TYPE_SIZE];     /* lower-case extension, NUL-terminated */
    uint64_t offset;                   /* bytes from the partition's byte 0 */
    uint64_t size;                     /* bytes */
    uint64_t start_block;              /* offset / MARLOWEN_SECTOR_SIZE */
    struct search_space_node* next;    /* next find in offset order, null at the end */
} search_space_node;

/* Head of the current finds in offset order (null when there are none). */
extern KX_EXPORT search_space_node* list_search_space;

/* Kinds that check_header_type writes (SCAN_TYPE values), and the value for a
 * file that is unreadable or of no known kind. */
#define MARLOWEN_KIND_RAW 0u
#define MARLOWEN_KIND_UNKNOWN 0xFFFFFFFFu

/* Blocking scan; finds are reported with kind 0 to the found-file callbacks.
 * Gives the number of finds (0 for a null or unreadable partition). */
KX_EXPORT int Search_FileHeadRceoverMian(Partiton_Struct* part);
KX_EXPORT void Search_FileHeadRceoverMian_exit(void);

KX_EXPORT const char* Get_Type(const void* record);
KX_EXPORT const char* Get_Dir(void);
KX_EXPORT void* Get_File_pr(const char* type, int index);
KX_EXPORT uint64_t Get_File_Size(const void* record);
/* The next `length` bytes of the find; zeros past its end. Gives the bytes that
 * lay inside the find, -1 on bad arguments, -2 when the device did not deliver
 * all of them (those read stay in the buffer, the rest are zeros), -3 when the
 * find's first bytes on the disk no longer carry its type's signature (the
 * disk changed since the scan: nothing of it is read, the buffer is zeros). */
KX_EXPORT int Get_file_data(Partiton_Struct* part, const void* record, void* buffer, int length);
KX_EXPORT void Set_fileRW_Head(void);
/* 1 when the find's first bytes on the disk as it is now carry its type's
 * signature, 0 when they do not, -1 on bad arguments, -2 when they cannot be read. */
KX_EXPORT int Find_head_matches(Partiton_Struct* part, const void* record);

/* Why the find is not whole by its own format's check (its entropy-coded
 * data, CRCs or structure fail from some byte on, or it is cut short of
 * what the format declares), in words that follow its name, e.g. "its JPEG
 * data is corrupt from byte 4096"; null when the check found nothing wrong or
 * the format carries nothing to check. Valid as long as the record. */
KX_EXPORT const char* Get_File_Damage(const void* record);

/* Steps the last scan's stream walks took: units (packs, packets) walked and
 * sectors looked at for a file that begins inside one. Grows with the bytes of
 * the streams, not with their square. */
KX_EXPORT uint64_t Get_Stream_Steps(void);

/* Reads `length` bytes at `offset` of a file into buffer; 0 when they could
 * not all be read. */
typedef int (*Marlowen_File_Reader)(void* context, uint64_t offset, void* buffer, uint32_t length);
/* What a file's own format says of its `size` bytes, as `read` gives them
 * (the type is the one whose signature its first bytes carry): 1 whole by its
 * check; 0 not whole, why in reason (words that follow its name, cut to
 * reason_size with a NUL); -1 its format carries nothing to check or none is
 * known, or bad arguments. */
KX_EXPORT int Check_File_Format(uint64_t size, Marlowen_File_Reader read, void* context, char* reason,
                                size_t reason_size);

/* 0 written; -1 bad arguments; -2 the file could not be written. */
KX_EXPORT int save_scan_result_fileheader(Partiton_Struct* part, const char* path);
/* Writes 0 raw, 1 NTFS, 2 NTFS format, 3 FAT, 4 FAT format, 8 HFS+, else
 * MARLOWEN_KIND_UNKNOWN. Gives 0 when the kind is known, -1 otherwise. */
KX_EXPORT int check_header_type(const char* path, unsigned* kind);
/* 0 loaded; -1 cannot open; -2 empty, truncated or corrupt (result set left empty). */
KX_EXPORT int read_scan_result_fileheader(int zero, const char* path, save_info* info);
/* After a load, on the partition the scan was taken from: finds saved by an
 * earlier version (which read some files differently) are read again from
 * the disk as a scan reads them now; one not found there again keeps what
 * was saved and Get_File_Damage tells it. Gives the finds read again (0 when
 * the scan was saved by this reading), -1 on bad arguments. */
KX_EXPORT int refresh_scan_result_fileheader(Partiton_Struct* part);

#ifdef __cplusplus
}
#endif

#endif
