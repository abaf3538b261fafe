/*
 * Dunmarrow: device and partition base of Kestrix.
 *
 * Records live in memory as natural structs in the documented field order and
 * widths, with native pointers. Their file images (211-byte device record,
 * 124-byte partition record) are written only by explicit serialisers.
 */
#ifndef DUNMARROW_DUNMARROW_H
#define DUNMARROW_DUNMARROW_H

#include <pthread.h>
#include <stdbool.h>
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

#define PARTITION_LINK_PRIVATE '?'
#define PARTITION_LINK_DISK '2'
#define EXPORTS_STOP_REQUEST 200

typedef void (*FoundFileCallBack)(void* record, int scan_type, void* context);

typedef struct CallBackStruct {
    FoundFileCallBack callback;
    void* context;
} CallBackStruct;

/* Growable array laid out as three pointers; readers walk first..last. */
typedef struct CallBackVec {
    CallBackStruct* first;
    CallBackStruct* last;
    CallBackStruct* capacity_end;
} CallBackVec;

/* ---- Records, lists, allocator ---- */
extern KX_EXPORT const int DeviceStructSize;    /* 211 */
extern KX_EXPORT const int PartitonStructSize;  /* 124 */
extern KX_EXPORT int Part_Head;                 /* -1, no reader */
extern KX_EXPORT _Device_List* GlobPointer;
extern KX_EXPORT _Device_List* GlobPointerPartiton;

KX_EXPORT uint8_t* MALLOC(unsigned long size);
KX_EXPORT uint8_t* RE_MALLOC(void* block, unsigned long old_size, unsigned long added_size);
KX_EXPORT void Add_Dev_List(Physics_Device_Struct* dev);
KX_EXPORT bool Add_Partition_List(Partiton_Struct* part);
KX_EXPORT _Device_List* Inquiry_Device_List(const Physics_Device_Struct* dev);
KX_EXPORT _Device_List* Inquiry_Partiton_List(const Partiton_Struct* part);
KX_EXPORT bool RemoveList(_Device_List* node);
KX_EXPORT _Device_List* Insert_DevOrPartiton_List(_Device_List* node, _Device_List* second);
KX_EXPORT void Free_Dev(Physics_Device_Struct* dev);
KX_EXPORT void Free_Par(Partiton_Struct* part);
KX_EXPORT void Free_List(void* record);
KX_EXPORT void FreeDiskOpera_Partition(void* block);
KX_EXPORT void FullDevStruct_exit(void);
KX_EXPORT void FullPartitionBlock_exit(void);

/* ---- Device enumeration and sector I/O ---- */
extern KX_EXPORT const Apple_System_Table Apple_System;

KX_EXPORT void FullDevStruct(void);
KX_EXPORT Physics_Device_Struct* GetDeviceData_APPLE_(const char* path);
KX_EXPORT int Update_Disk_Car_Fields(Physics_Device_Struct* dev);
KX_EXPORT int disk_get_sector_size(int fd, const char* path);
KX_EXPORT uint64_t disk_get_size(int fd, const char* path, int sector_size);
KX_EXPORT void disk_get_geometry(Physics_Device_Struct* geometry, int fd, const char* path);
KX_EXPORT void disk_get_model(int fd, Physics_Device_Struct* dev);
KX_EXPORT int compute_device_size(int fd, const char* path, uint64_t length);
KX_EXPORT int32_t File_Apple_Pread(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset);
KX_EXPORT int32_t File_Apple_Pwrite(Physics_Device_Struct* dev, const void* src, uint32_t length, uint64_t offset);
KX_EXPORT int32_t File_Apple_Clean(Physics_Device_Struct* dev);
KX_EXPORT int32_t file_pread_aux(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset);
KX_EXPORT int32_t file_pwrite_aux(Physics_Device_Struct* dev, const void* src, uint32_t length, uint64_t offset);
KX_EXPORT uint8_t Get_Disk(uint64_t offset, const uint8_t* raid_description);

/* ---- Progress/stop word and found-file callback registry ---- */
extern KX_EXPORT int ExportsData;
extern KX_EXPORT pthread_mutex_t hDataEvent;
extern KX_EXPORT CallBackVec g_callbackVec;

KX_EXPORT int get_ExportsData(void);
KX_EXPORT int set_ExportsData(bool reset);
KX_EXPORT int changeExportsData(int value);
KX_EXPORT void AddFoundFileCallBack(FoundFileCallBack callback, void* context);
KX_EXPORT void RemoveFoundFileCallback(void* context);

/* Locked steps of the progress protocol shared by every sweep:
 * Reset stores 0 unless a stop request is pending (an early Stop is never lost);
 * Advance reads the word and, while it is at most 99, raises it to min(value, 99)
 * and gives 1; it gives 0 once the word is above 99 (the sweep should finish);
 * Finish stores 100 unless a stop request is pending (a normal end). */
KX_EXPORT void ExportsData_Reset(void);
KX_EXPORT int ExportsData_Advance(int value);
KX_EXPORT void ExportsData_Finish(void);

/* Pause of a sweep, beside the word: while a hold is in force every other
 * thread waits at its next progress step (ExportsData_Advance, ExportsData_Poll)
 * until the hold is released or the word goes above 99 (a stop request);
 * the thread that set the hold never waits at it. A reset of the word
 * (set_ExportsData(true), a new operation) releases the hold. */
KX_EXPORT void ExportsData_Hold(int hold);
/* Worker side: waits at a hold, then gives the word. */
KX_EXPORT int ExportsData_Poll(void);
/* Threads waiting at the hold now. */
KX_EXPORT int ExportsData_Waiting(void);

/* ---- Diagnostics ----
 * A refused volume, record or entry says which value broke which limit through
 * one levelled callback, off until a caller installs one. Messages above the
 * installed level are dropped before they are formatted. */
enum {
    DIAGNOSTIC_ERROR = 0,    /* a read or write that failed */
    DIAGNOSTIC_WARNING = 1,  /* a volume or saved scan refused */
    DIAGNOSTIC_INFO = 2,     /* a damaged structure skipped inside an accepted volume */
    DIAGNOSTIC_DEBUG = 3     /* every gate's refusal, foreign structures included */
};
typedef void (*DiagnosticCallBack)(int level, const char* source, const char* message, void* context);
/* Installs the callback (null turns diagnostics off) with the highest level it takes. */
KX_EXPORT void SetDiagnosticCallBack(DiagnosticCallBack callback, int max_level, void* context);
/* 1 when a message of this level would reach the callback. */
KX_EXPORT int DiagnosticWanted(int level);
KX_EXPORT void Diagnostic(int level, const char* source, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Calls every registered found-file callback, in registry order, on this thread. */
static inline void NotifyFoundFile(void* record, int scan_type)
{
    for (CallBackStruct* e = g_callbackVec.first; e && e != g_callbackVec.last; ++e)
        e->callback(record, scan_type, e->context);
}

#ifdef __cplusplus
}  /* extern "C" */
#endif

#include "Dunmarrow/recognise.h"
#include "Dunmarrow/partition_tables.h"

#endif
