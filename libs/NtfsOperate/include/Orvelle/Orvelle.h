/*
 * Orvelle: NTFS scanner of Kestrix. One volume open at a time: the
 * deleted-file sweep, one step up a folder path, the live folder browse,
 * the sequential file read and the saved scan of a sweep.
 *
 * Found-file records live in memory as natural structs with native
 * pointers; the 299-byte image a saved scan stores is written and read only
 * by the library's serialiser.
 */
#ifndef ORVELLE_ORVELLE_H
#define ORVELLE_ORVELLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "Dunmarrow/Dunmarrow.h"
#include "Pavrel/Pavrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NTFS_NAME_BYTES 256
#define NTFS_DEL_FILEINFO_IMAGE_SIZE 299
#define NTFS_ROOT_RECORD 5

/* One found file (sweep) or folder entry (browse). */
typedef struct NTFS_DEL_FILEINFO_t {
    uint8_t kind;                       /* 0 file, 1 folder (browse only) */
    uint8_t caller_byte;                /* the caller's; 0 when built */
    uint8_t name_length;                /* UTF-16 units of the name as stored (0..255) */
    uint8_t name[NTFS_NAME_BYTES];      /* UTF-16LE, first min(length, 128) units, rest 0 */
    struct NTFS_DEL_FILEINFO_t* next;   /* null ends the list */
    void* caller_slot;                  /* the caller's (a tree item); null when built */
    uint64_t creation_time;             /* NTFS time, unconverted */
    uint64_t mft_reference;             /* sweep: record number; browse: file reference */
    uint64_t parent_reference;          /* from the file name (sequence in the top 16 bits) */
    uint64_t size;                      /* bytes */
} NTFS_DEL_FILEINFO_t;
typedef NTFS_DEL_FILEINFO_t NTFS_DEL_FILEINFO;
typedef NTFS_DEL_FILEINFO_t* PNTFS_DEL_FILEINFO;

/* One step up a folder path; allocated by the caller (267 bytes are used). */
typedef struct NTFS_MFT_ParentID_Name {
    uint64_t parent_reference;          /* parent of the record asked about */
    uint8_t name_length;                /* parent's name length, UTF-16 units */
    uint8_t format_slot;                /* left unchanged */
    uint8_t flags;                      /* low byte of the parent's record flags (1 in use, 2 folder) */
    uint8_t name[NTFS_NAME_BYTES];      /* parent's name, UTF-16LE, first min(length, 128) units */
} NTFS_MFT_ParentID_Name;

/* Sequential reader over an attribute; contexts are the library's own. */
typedef struct NTFS_ATTR_CONTEXT NTFS_ATTR_CONTEXT;
typedef struct NTFS_FILE_HANDLE {
    NTFS_ATTR_CONTEXT* context;
    uint64_t position;
} NTFS_FILE_HANDLE;


/* ---- Format recovery: MFT records of volumes formatted over ---- */

/* One found record; allocated as its fields, then the name and a zero unit.
   Saved as a 38 + 2n byte image. */
typedef struct NTFS_FORMAT_INFO_t {
    uint8_t flags;                      /* bit 0 folder; bit 1 cleared when saved; bits 2-7 MFT slot (63 none) */
    uint8_t name_length;                /* UTF-16 units */
    struct NTFS_FORMAT_INFO_t* next;
    uint32_t reserved;                  /* zero */
    uint32_t parent;                    /* parent folder's record number (low 32 bits) */
    uint64_t creation_time;             /* from the file name, unconverted */
    uint64_t size;                      /* files: the unnamed data attribute's size */
    uint64_t offset;                    /* of the record within the partition */
    uint16_t name[1];                   /* name_length units, then a zero unit */
} NTFS_FORMAT_INFO_t;

#define NTFS_FORMAT_SLOTS 16
#define NTFS_FORMAT_NO_SLOT 63

/* One MFT found on the partition: a former volume. Saved as 36 bytes. */
typedef struct NTFS_FORMAT_MTF_INFO {
    uint8_t* record;                    /* copy of the MFT's record 0 */
    NTFS_ATTR_CONTEXT* context;         /* its unnamed data attribute */
    uint32_t cluster_size;
    uint64_t found_offset;              /* where record 0 was found */
    uint64_t second_copy_offset;        /* where the other copy named "$MFT" is expected */
    uint64_t volume_base;               /* partition offset of the former volume's cluster 0 */
} NTFS_FORMAT_MTF_INFO;

extern KX_EXPORT NTFS_FORMAT_MTF_INFO MTFinfo[NTFS_FORMAT_SLOTS];

KX_EXPORT NTFS_FORMAT_INFO_t* Search_Ntfs_InFo(Partiton_Struct* part);
/* 0 delivered, 2 failure, -1 the end was reached. */
KX_EXPORT int Ntfs_Read_ForMat_Data(NTFS_FORMAT_INFO_t* record, uint8_t* buffer, int length);
/* As Ntfs_Data_Claim for a found record: 1 when its data states a size past
   what is allocated to it (its size field then holds what is allocated). */
KX_EXPORT int Ntfs_Format_Data_Claim(NTFS_FORMAT_INFO_t* record, uint64_t* claimed, uint64_t* held);
KX_EXPORT NTFS_FORMAT_INFO_t* Nfst_GetFormat_NameParentID(void* unused, NTFS_FORMAT_INFO_t* record,
                                                         NTFS_MFT_ParentID_Name* out);
KX_EXPORT uint32_t Nfst_GetFormat_ClusterSize(NTFS_FORMAT_INFO_t* record);
KX_EXPORT uint32_t Ntfs_Format_BlockSize(NTFS_FORMAT_INFO_t* record);
KX_EXPORT int NTFS_Free_Format_Info(NTFS_FORMAT_INFO_t* head);
/* After Search_Ntfs_InFo: whether the live volume's cluster bitmap marks any
   byte of [offset, offset + length) of the partition in use, or cannot tell
   (that part of the bitmap could not be read). */
KX_EXPORT bool Ntfs_Format_LiveUses(uint64_t offset, uint64_t length);
/* After Search_Ntfs_InFo: false when the live volume (its MFT, mirror or
   cluster bitmap) could not be read completely; reads of old data over
   clusters whose live use is unknown then fail. */
KX_EXPORT bool Ntfs_Format_LiveComplete(void);
KX_EXPORT int set_ntfs_foramt_info_to_save(save_info* info);
KX_EXPORT int get_ntfs_format_info_from_save(save_info* info);
KX_EXPORT bool check_ntfs_format_save_data(void);
KX_EXPORT void set_ntfs_operate(Partiton_Struct* part);
KX_EXPORT bool Serial_Number(int slot, uint64_t offset);
KX_EXPORT uint32_t __getLCNlenth(NTFS_ATTR_CONTEXT* context);

#ifdef __cplusplus
static_assert(offsetof(NTFS_DEL_FILEINFO_t, kind) == 0, "kind");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, caller_byte) == 1, "caller byte");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, name_length) == 2, "name length");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, name) == 3, "name");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, next) == 264, "next");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, caller_slot) == 272, "caller slot");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, creation_time) == 280, "creation time");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, mft_reference) == 288, "reference");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, parent_reference) == 296, "parent");
static_assert(offsetof(NTFS_DEL_FILEINFO_t, size) == 304, "size");
static_assert(sizeof(NTFS_DEL_FILEINFO_t) == 312, "record size");
static_assert(offsetof(NTFS_MFT_ParentID_Name, parent_reference) == 0, "parent");
static_assert(offsetof(NTFS_MFT_ParentID_Name, name_length) == 8, "name length");
static_assert(offsetof(NTFS_MFT_ParentID_Name, format_slot) == 9, "slot");
static_assert(offsetof(NTFS_MFT_ParentID_Name, flags) == 10, "flags");
static_assert(offsetof(NTFS_MFT_ParentID_Name, name) == 11, "name");
static_assert(sizeof(NTFS_FILE_HANDLE) == 16, "handle");
#endif

/* ---- Volume ---- */
extern KX_EXPORT int32_t Preview_MFTIndex;
extern KX_EXPORT int32_t NTFS_Preview;
extern KX_EXPORT int32_t Preview;
extern KX_EXPORT NTFS_DEL_FILEINFO_t* ExternUse_Last;
extern KX_EXPORT NTFS_DEL_FILEINFO_t* GlobSaveDelInFo;
extern KX_EXPORT void* GlobSaveFormatInfo;

/* 1 ready, 0 refused. */
KX_EXPORT int Initi_Ntfs_InFo(Partiton_Struct* part);
/* 1 when records the MFT's size counts lie where its runs do not reach (an
 * extension record of the MFT that could not be joined): *unread is how many,
 * *last_read the last record read before the first of them. 0 when every
 * record is mapped or the volume does not open. Asks the volume the library
 * holds open on that partition, else opens one of its own. */
KX_EXPORT int Ntfs_Mft_Unread(Partiton_Struct* part, uint64_t* last_read, uint64_t* unread);
/* 0 nothing came, else 1 with *count set and the position advanced. */
KX_EXPORT int Ntfs_Read_File(NTFS_FILE_HANDLE* handle, uint32_t length, uint32_t* count, uint8_t* buffer);
/* -1 for null or a record without the "FILE" magic, else its own number. */
KX_EXPORT int Ntfs_Get_MFTID(const uint8_t* record);

/* ---- Sweep ---- */
KX_EXPORT NTFS_DEL_FILEINFO_t* Ntfs_Get_Del_File(void);
KX_EXPORT int Ntfs_Get_NameParentID(uint64_t number, NTFS_MFT_ParentID_Name* out);
/* 1 when the record a parent reference names is still that folder (a folder
 * record of the reference's sequence number, or one ahead when the folder was
 * deleted); 0 when the record was reused or is no folder: the child is an
 * orphan and belongs under the root of a found tree. */
KX_EXPORT int Ntfs_Parent_Is_Current(uint64_t parent_reference);
KX_EXPORT void Get_File_Time(void* record, uint64_t time, bool deleted_record);
KX_EXPORT bool Ntfs_is_RepeatMTF(NTFS_ATTR_CONTEXT* context);

/* ---- Browse and file read ---- */
/* 0 delivered, 1 record unreadable, 2 no data, -1 already at the end.
 * Whatever is not delivered is zero in the buffer. */
KX_EXPORT int Ntfs_Get_Data(uint64_t number, uint8_t* buffer, uint32_t length);
/* How much of a deleted find's clusters the live volume (or another deleted
   find of the list to save, set_info) holds now, and whether its record is in
   use again; false, out zeroed, for a record of no such find. */
KX_EXPORT bool Ntfs_Record_Taken(const NTFS_DEL_FILEINFO_t* record, Live_Taken_Struct* out);
/* 1 when the data of a record (its number or file reference) states a size
   past what is allocated to it, which only damage gives: *claimed is the
   stated size and *held the bytes Ntfs_Get_Data gives of it (what is
   allocated). 0 otherwise, outputs untouched. Either way the record is open
   for Ntfs_Get_Data at position 0, so a copy that follows reads it once. */
KX_EXPORT int Ntfs_Data_Claim(uint64_t number, uint64_t* claimed, uint64_t* held);
KX_EXPORT void Ntfs_RWfile_Set(uint32_t kind);
KX_EXPORT bool Shwo_Ntfs_Dir(uint32_t folder);
KX_EXPORT NTFS_DEL_FILEINFO_t* _Get_ExternUse(void);
KX_EXPORT void _Set_ExternUse(void);
KX_EXPORT int NTFS_Free_File_Info(NTFS_DEL_FILEINFO_t* head);
KX_EXPORT int NTFS_Free_Glod_Exit(void);
KX_EXPORT uint64_t Ntfs_Open_Dir(const char* path);
KX_EXPORT uint64_t Ntfs_Get_FlieSize(uint64_t number, const NTFS_DEL_FILEINFO_t* list);
KX_EXPORT bool Ntfs_Fat_Cmp(Partiton_Struct* part, uint32_t cluster);

/* ---- Saved scan ---- */
/* 0 written (or a type with nothing to write), -1 nothing to save, -2 not written. */
KX_EXPORT int save_scan_result_ntfs(int type, Partiton_Struct* part, const char* path);
/* 0 read, -1 cannot open, -2 empty, truncated or not a saved NTFS sweep. */
/* Kind 1 gives the first found record in *first; kind 2 gives the first
   NTFS_FORMAT_INFO_t in its place. */
KX_EXPORT int read_scan_result_ntfs(void* unused, const char* path, int* kind, NTFS_DEL_FILEINFO_t** first,
                                    save_info* info);
KX_EXPORT int set_info(void* list, bool deleted);

#ifdef __cplusplus
}
#endif

#endif
