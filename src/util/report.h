/*
 * The report-and-return form of DUVA_REPORT, for functions that end on a
 * failure they report: "return DUVA_REPORTED(rc);".
 */
#ifndef DUVA_UTIL_REPORT_H
#define DUVA_UTIL_REPORT_H

#include "include/duva_status.h"
#include "util/output.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reports status unless it is 0 or DUVA_ERR_SILENT, naming the caller's
 * file and line, and is the status. */
static inline duva_status_t duva_output_reported(duva_status_t status, const char *unit, int line)
{
    if (DUVA_SUCCESS != status && DUVA_ERR_SILENT != status) {
        duva_output(0, "DUVA ERROR: %s in file %s at line %d", DUVa_Error_string(status), unit,
                    line);
    }
    return status;
}
#define DUVA_REPORTED(status) duva_output_reported((status), DUVA_OUTPUT_SOURCE_UNIT, __LINE__)

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_REPORT_H */
