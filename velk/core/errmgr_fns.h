/*
 * The core's own error-manager functions, which the error-manager modules
 * put in their tables: logging an error, aborting this process, and
 * aborting other processes.
 */
#ifndef VELK_CORE_ERRMGR_FNS_H
#define VELK_CORE_ERRMGR_FNS_H

#include "velk/core/constants.h"

/* Prints the error line of error_code (never for -43). */
void velk_errmgr_base_log(int error_code, const char *filename, int line);
/* Prints the formatted message, sets the exit status and ends the loop. */
void velk_errmgr_base_abort(int error_code, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Asks for the listed processes to be ended; this runtime has no remote
 * kill, so it reports success. */
int velk_errmgr_base_abort_peers(velk_process_name_t *procs, int num_procs, int error_code);

#endif /* VELK_CORE_ERRMGR_FNS_H */
