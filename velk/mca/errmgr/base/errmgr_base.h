/*
 * The error-manager framework "errmgr": what happens when a process or a
 * job of the runtime fails. Its modules register handlers with the state
 * machine at init; the handlers run later with a state caddy they release
 * on every path.
 */
#ifndef VELK_MCA_ERRMGR_BASE_H
#define VELK_MCA_ERRMGR_BASE_H

#include "velk/core/constants.h"
#include "velk/core/mca.h"
#include "velk/core/object.h"

typedef struct velk_errmgr_base_module_t {
    int (*init)(void);
    int (*finalize)(void);
    void (*logfn)(int error_code, const char *filename, int line);
    void (*abortfn)(int error_code, const char *fmt, ...);
    int (*abort_peers)(velk_process_name_t *procs, int num_procs, int error_code);
    void (*enable_detector)(bool enable);
} velk_errmgr_base_module_t;

/* The selected module's table. */
extern velk_errmgr_base_module_t velk_errmgr;
/* The core's log, abort and abort-peers functions alone. */
extern velk_errmgr_base_module_t velk_errmgr_default_fns;
extern velk_mca_base_framework_t velk_errmgr_base_framework;
/* The base's list (constructed at open, emptied at close). */
extern velk_list_t velk_errmgr_base;

int velk_errmgr_base_open();
int velk_errmgr_base_close();
/* Selects the module, copies it into velk_errmgr and calls its init: 0, or
 * -1 when there is none or init fails. */
int velk_errmgr_base_select();

#endif /* VELK_MCA_ERRMGR_BASE_H */
