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

#include "Dunmarrow/records.h"

#ifdef __cplusplus
extern "C" {
#endif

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
