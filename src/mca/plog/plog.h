/*
 * Logging: log requests (the data of a DUVa_Log call arriving at a server)
 * carried to logging channels: the host's own log operation, the process's
 * standard output and error, and the system logger.
 *
 * Each data entry names its channel through its key; a module takes the
 * entries whose keys contain one of its channel names, writes them and
 * marks each written entry done (DUVA_PLOG_ENTRY_DONE in its directive
 * word), so later modules pass over it. The base function behind duva_plog
 * hands a request to the active modules in order, to all of them or, with
 * "duva.log.once", until one takes it.
 */
#ifndef DUVA_MCA_PLOG_PLOG_H
#define DUVA_MCA_PLOG_PLOG_H

#include <stddef.h>

#include "duva_attributes.h"
#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The attributes read here are in duva_attributes.h. */

/* Bit of an entry's directive word that marks it written. */
#define DUVA_PLOG_ENTRY_DONE 0x80000000u

/* Writes the entries of data the module handles. Returns 0 when it wrote
 * at once, DUVA_OPERATION_IN_PROGRESS when it will call cbfunc(status, cbdata) later (exactly
 * once), DUVA_ERR_TAKE_NEXT_OPTION or DUVA_ERR_NOT_AVAILABLE when it has nothing to do, or a
 * failure. data is the caller's: a module marks written entries and keeps nothing beyond the call.
 */
typedef duva_status_t (*duva_plog_base_module_log_fn_t)(const duva_proc_t *source,
                                                        duva_info_t data[], size_t ndata,
                                                        const duva_info_t directives[],
                                                        size_t ndirs, duva_op_fn_t cbfunc,
                                                        void *cbdata);

typedef struct duva_plog_module_t {
    const char *name;
    char **channels; /* NULL-terminated; NULL takes every entry */
    duva_status_t (*init)(void);
    void (*finalize)(void);
    duva_plog_base_module_log_fn_t log;
} duva_plog_module_t;

/* The API table. */
typedef struct {
    duva_plog_base_module_log_fn_t log;
} duva_plog_API_module_t;

extern duva_plog_API_module_t duva_plog;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PLOG_PLOG_H */
