/*
 * Gessamy: usage-log export object.
 *
 * The object is a plain C record whose first member points at its operation
 * table; the caller reaches the two operations through that table, in slot
 * order (prepare, then send). Nothing leaves the machine: every record is
 * dropped unless the setting KESTRIX_USAGE_LOG names a local file, to which
 * one tab-separated line per record is appended.
 */
#ifndef GESSAMY_GESSAMY_H
#define GESSAMY_GESSAMY_H

#ifdef __cplusplus
extern "C" {
#endif

#define GESSAMY_EXPORT __attribute__((visibility("default")))

struct IUserLogExport;

typedef struct IUserLogExportOps {
    /* slot 0: fills two outputs; both non-zero once the object is ready */
    int (*prepare)(struct IUserLogExport* self, int* first, int* second);
    /* slot 1: hands one record over; 0 when written or dropped, -1 on a write failure */
    int (*send)(struct IUserLogExport* self, int code, int value, const char* text, int channel,
                int language, int product, const char* version, const char* extra);
} IUserLogExportOps;

typedef struct IUserLogExport {
    const IUserLogExportOps* ops;
} IUserLogExport;

/* The export object, or null when none can be made. */
GESSAMY_EXPORT IUserLogExport* CreateExportObj(void);
/* Releases an object of CreateExportObj; null is ignored. */
GESSAMY_EXPORT void DestroyExportObj(IUserLogExport* obj);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
