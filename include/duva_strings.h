/*
 * Fixed upper-case texts of the standard enumerated values, for printing and
 * logging. Every call takes the value and returns a constant text owned by the
 * library (never freed by the caller), except DUVa_IOF_channel_string, whose
 * text lives in a buffer of the calling thread that the thread's next call
 * overwrites. None of them needs the library to be initialised, and all may be
 * called from any thread.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_STRINGS_H
#define DUVA_STRINGS_H

#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process state: "UNDEFINED" ... "PROC FAILED TO LAUNCH"; "UNKNOWN STATE". */
DUVA_EXPORT const char *DUVa_Proc_state_string(duva_proc_state_t state) DUVA_NOEXCEPT;

/* Data scope: "UNDEFINED" ... "STORE INTERNALLY"; "UNKNOWN SCOPE". */
DUVA_EXPORT const char *DUVa_Scope_string(duva_scope_t scope) DUVA_NOEXCEPT;

/* Persistence: 255 "INVALID", 0 "INDEFINITE" ... ; "UNKNOWN PERSISTENCE". */
DUVA_EXPORT const char *DUVa_Persistence_string(duva_persistence_t persist) DUVA_NOEXCEPT;

/* Data range: 255 "INVALID", 0 "UNDEFINED" ... ; "UNKNOWN". */
DUVA_EXPORT const char *DUVa_Data_range_string(duva_data_range_t range) DUVA_NOEXCEPT;

/* "REQUIRED" when the directives are exactly 1, otherwise "UNSPECIFIED". */
DUVA_EXPORT const char *
DUVa_Info_directives_string(duva_info_directives_t directives) DUVA_NOEXCEPT;

/* Allocation directive: "NEW", "EXTEND", "RELEASE", "REACQUIRE";
 * "UNSPECIFIED". */
DUVA_EXPORT const char *DUVa_Alloc_directive_string(duva_alloc_directive_t directive) DUVA_NOEXCEPT;

/* I/O channels: "STDIN ", "STDOUT ", "STDERR ", "STDDIAG " for the bits 0x1,
 * 0x2, 0x4 and 0x8 in that order, or "NONE". The text is in a buffer of the
 * calling thread, valid until that thread calls this function again. */
DUVA_EXPORT const char *DUVa_IOF_channel_string(duva_iof_channel_t channel) DUVA_NOEXCEPT;

/* Job state: "UNDEFINED" ... "TERMINATED WITH ERROR"; "UNKNOWN". */
DUVA_EXPORT const char *DUVa_Job_state_string(duva_job_state_t state) DUVA_NOEXCEPT;

/* Link state: "INACTIVE", "ACTIVE"; "UNKNOWN". */
DUVA_EXPORT const char *DUVa_Link_state_string(duva_link_state_t state) DUVA_NOEXCEPT;

/* Device type, exactly one bit: "BLOCK" ... "COPROCESSOR"; "UNKNOWN". */
DUVA_EXPORT const char *DUVa_Device_type_string(duva_device_type_t type) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_STRINGS_H */
