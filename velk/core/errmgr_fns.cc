/*
 * Prints error codes as text and ends this process on request: an abort prints its message,
 * settles the exit status, marks the end as abnormal and only then quits.
 */
#include "velk/core/errmgr_fns.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "velk/core/output.h"
#include "velk/core/runtime.h"

void velk_errmgr_base_log(int error_code, const char *filename, int line)
{
    if (VELK_ERR_SILENT == error_code) {
        return;
    }
    velk_output(0, "VELK ERROR: %s in file %s at line %d", velk_strerror(error_code), filename,
                line);
}

void velk_errmgr_base_abort(int error_code, const char *fmt, ...)
{
    if (nullptr != fmt) {
        va_list ap;
        va_start(ap, fmt);
        char *text = nullptr;
        if (0 <= vasprintf(&text, fmt, ap)) {
            velk_output(0, "%s", text);
            free(text);
        }
        va_end(ap);
    }
    // The first status recorded wins: with 3 already set, an abort with -5 leaves 3.
    if (0 == velk_exit_status) {
        velk_exit_status = error_code;
    }
    velk_abnormal_term_ordered = true;
    velk_quit();
}

int velk_errmgr_base_abort_peers(velk_process_name_t *, int, int)
{
    return VELK_SUCCESS;
}
