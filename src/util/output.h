/*
 * Numbered output streams.
 *
 * All diagnostic text goes through streams 0 to 63. A stream is opened from
 * a description (duva_output_stream_t) and named afterwards by its id. Each
 * message becomes one line, prefix + message + suffix + newline, written
 * with one system write per sink (standard output, standard error, a file in
 * the output directory), so lines from different threads never interleave.
 *
 * Stream 0 is the default stream: opened when the output system starts,
 * prefix "[host:pid] ", writing to standard error. Debug output is guarded
 * by duva_output_check_verbosity so that a suppressed message costs one
 * compare:
 *
 *     if (duva_output_check_verbosity(5, stream)) {
 *         duva_output(stream, "fence on %s", name);
 *     }
 *
 * or simply duva_output_verbose(5, stream, ...), which does the same (a
 * macro: the arguments of a suppressed message are not evaluated).
 *
 * Environment: DUVA_OUTPUT_STDERR_FD (a descriptor used in place of
 * standard error), DUVA_OUTPUT_REDIRECT ("syslog" silences every stream,
 * "file" sends each stream opened afterwards to its file only),
 * DUVA_OUTPUT_SYSLOG_PRI, DUVA_OUTPUT_SYSLOG_IDENT, DUVA_OUTPUT_SUFFIX (file
 * suffix of streams opened afterwards).
 *
 * Every call may be made from any thread. Plain C.
 */
#ifndef DUVA_UTIL_OUTPUT_H
#define DUVA_UTIL_OUTPUT_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "class/duva_object.h"
#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of stream ids; valid ids are 0 to DUVA_OUTPUT_MAX_STREAMS - 1. */
#define DUVA_OUTPUT_MAX_STREAMS 64

/* Description of a stream to open. The stream copies prefix, suffix and file
 * suffix when it opens, so the description may be changed or destructed
 * afterwards. The destructor frees lds_file_suffix only: prefix, suffix and
 * syslog ident belong to whoever set them. */
typedef struct duva_output_stream_t {
    duva_object_t super;
    int32_t lds_verbose_level;
    int32_t lds_syslog_priority;
    const char *lds_syslog_ident; /* not owned */
    const char *lds_prefix;       /* not owned; printed before every message */
    const char *lds_suffix;       /* not owned; printed after every message */
    bool lds_is_debugging;        /* the stream starts disabled */
    bool lds_want_syslog;
    bool lds_want_stdout;
    bool lds_want_stderr;
    bool lds_want_file;
    bool lds_want_file_append;
    char *lds_file_suffix; /* owned (malloc'd); NULL gives "output.txt" */
} duva_output_stream_t;

DUVA_CLASS_DECLARATION(duva_output_stream_t);

/* Starts the output system (once; later calls return true at once) and
 * opens stream 0. Returns false when it cannot start. */
bool duva_output_init(void) DUVA_NOEXCEPT;

/* Closes every stream and stops the output system. A later call of any
 * output function starts it again. */
void duva_output_finalize(void) DUVA_NOEXCEPT;

/* Opens a stream at the lowest unused id from the description (NULL: the
 * default description of stream 0). Returns the id, or
 * DUVA_ERR_OUT_OF_RESOURCE when all 64 ids are in use. */
int duva_output_open(duva_output_stream_t *lds) DUVA_NOEXCEPT;

/* Closes the id when it is open and enabled, then opens it again from the
 * description. Returns the id, or DUVA_ERR_BAD_PARAM for an id outside 0 to
 * 63. */
int duva_output_reopen(int output_id, duva_output_stream_t *lds) DUVA_NOEXCEPT;

/* Closes an open, enabled stream; anything else is ignored. A file shared
 * with other streams stays open until its last stream closes. */
void duva_output_close(int output_id) DUVA_NOEXCEPT;

/* Sets whether the stream prints; returns the previous setting (false for
 * ids outside 0 to 63). A disabled stream can neither print nor be closed. */
bool duva_output_enable(int output_id, bool enable) DUVA_NOEXCEPT;

/* Formats one message and writes it to every sink of the stream. Ignored
 * for ids outside 0 to 63 and for unused or disabled streams. */
void duva_output(int output_id, const char *format, ...) DUVA_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
/* duva_output with an argument list. */
void duva_output_va(int output_id, const char *format, va_list ap) DUVA_NOEXCEPT
    __attribute__((format(printf, 2, 0)));

/* As duva_output when the stream's level is at least verbose_level. */
DUVA_INTERNAL_EXPORT void duva_output_verbose(int verbose_level, int output_id, const char *format,
                                              ...) DUVA_NOEXCEPT
    __attribute__((format(printf, 3, 4)));
/* Callers go through this guard, so that the arguments of a suppressed
 * message (names printed into buffers, strings looked up) are never
 * evaluated: many messages sit on the path of every request. */
#define duva_output_verbose(verbose_level, output_id, ...)                                         \
    do {                                                                                           \
        const int duva_vl_ = (verbose_level);                                                      \
        const int duva_id_ = (output_id);                                                          \
        if (duva_output_check_verbosity(duva_vl_, duva_id_)) {                                     \
            (duva_output_verbose)(duva_vl_, duva_id_, __VA_ARGS__);                                \
        }                                                                                          \
    } while (0)
void duva_output_verbose_va(int verbose_level, int output_id, const char *format,
                            va_list ap) DUVA_NOEXCEPT __attribute__((format(printf, 3, 0)));

/* True when the id is below 64 and its level is at least the one asked. */
DUVA_INTERNAL_EXPORT bool duva_output_check_verbosity(int verbose_level,
                                                      int output_id) DUVA_NOEXCEPT;

/* Sets the level of an id below 64, open or not. */
void duva_output_set_verbosity(int output_id, int level) DUVA_NOEXCEPT;

/* The level of an open id; -1 for an unused id or one above 63. */
int duva_output_get_verbosity(int output_id) DUVA_NOEXCEPT;

/* Re-reads DUVA_OUTPUT_STDERR_FD and rebuilds the default prefix from the
 * current host name and process id; for a forked child. */
void duva_output_refresh_prefix(void) DUVA_NOEXCEPT;

/* Hands out malloc'd copies of the output directory and file prefix (when
 * olddir / oldprefix are given; the caller frees them), then replaces each
 * of directory and prefix that is given by a copy. */
void duva_output_file_location(const char *dir, const char *prefix, char **olddir,
                               char **oldprefix) DUVA_NOEXCEPT;

/* Dumps a byte area on the stream when its level is at least verbose_level:
 * a header line, then offset, 16 bytes in hex and their printable form per
 * line. */
void duva_output_hexdump(int verbose_level, int output_id, const void *ptr,
                         int buflen) DUVA_NOEXCEPT;

/* The source unit named in error lines: the file name without its path
 * where the compiler offers it. */
#if defined(__FILE_NAME__)
#define DUVA_OUTPUT_SOURCE_UNIT __FILE_NAME__
#else
#define DUVA_OUTPUT_SOURCE_UNIT __FILE__
#endif

/* Writes the error line of an unexpected status on stream 0:
 * "DUVA ERROR: <status text> in file <unit> at line <n>". */
#define DUVA_ERROR_LOG(status)                                                                     \
    duva_output(0, "DUVA ERROR: %s in file %s at line %d", DUVa_Error_string(status),              \
                DUVA_OUTPUT_SOURCE_UNIT, __LINE__)

/* DUVA_ERROR_LOG for every status but DUVA_ERR_SILENT, which says the fault
 * was already reported where it arose. The line names the caller's file and
 * line; the status is evaluated once. */
#define DUVA_REPORT(status)                                                                        \
    do {                                                                                           \
        const duva_status_t duva_report_rc_ = (status);                                            \
        if (DUVA_ERR_SILENT != duva_report_rc_) {                                                  \
            DUVA_ERROR_LOG(duva_report_rc_);                                                       \
        }                                                                                          \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_OUTPUT_H */
