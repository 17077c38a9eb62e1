/*
 * Output of the runtime environment: numbered streams with a verbosity,
 * help texts, status and state texts, and the error lines the components
 * print.
 */
#ifndef VELK_CORE_OUTPUT_H
#define VELK_CORE_OUTPUT_H

#include <stdarg.h>

#include <duva_common.h>

#include "velk/core/constants.h"

/* Opens a stream writing to standard error with the given verbosity;
 * returns its number (stream 0 always exists, verbosity 0). */
int velk_output_open(int verbosity);
void velk_output_close(int id);
void velk_output_set_verbosity(int id, int verbosity);
/* True when a message of level would be printed on stream id. */
bool velk_output_check_verbosity(int level, int id);
/* Prints one line (a newline is added when missing) on stream id. */
void velk_output(int id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void velk_output_verbose(int level, int id, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Prints the help topic of file (a file of the runtime environment's help
 * directory: "[topic]" lines start the topics) with the arguments filled
 * in, under a dashed header line when want_header. An unknown file or
 * topic prints a line saying so. 0, or -13 when the topic was not found. */
int velk_show_help(const char *file, const char *topic, int want_header, ...);
/* Where the help files are (default: the source tree's velk/share). */
void velk_show_help_set_dir(const char *dir);

/* The fixed text of a status of the runtime environment. */
const char *velk_strerror(int rc);
/* The library's status for a status or state of the runtime environment. */
duva_status_t velk_duva_convert_rc(int rc);
/* The library's status for a job state that ended a job. */
duva_status_t velk_duva_convert_job_state(int state);
const char *velk_job_state_to_str(int state);
const char *velk_proc_state_to_str(int state);
/* "[nspace,rank]"; the text lives in a per-thread ring of 16 slots. */
const char *velk_util_print_name_args(const velk_process_name_t *name);

#define VELK_ERROR_LOG(rc)                                                                         \
    do {                                                                                           \
        if (VELK_ERR_SILENT != (rc)) {                                                             \
            velk_output(0, "VELK ERROR: %s in file %s at line %d", velk_strerror(rc),              \
                        __FILE_NAME__, __LINE__);                                                  \
        }                                                                                          \
    } while (0)

/* A failure of one of the library's data calls. */
#define VELK_DUVA_ERROR_LOG(rc)                                                                    \
    velk_output(0, "[%s:%d] DUVa Error: %s", __FILE_NAME__, __LINE__, DUVa_Error_string(rc))

#endif /* VELK_CORE_OUTPUT_H */
