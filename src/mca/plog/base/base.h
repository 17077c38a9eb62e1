/*
 * The plog framework: its record, open, select (ordered by the order
 * parameter) and close, and the base log function behind duva_plog.
 *
 * Requests go through one at a time. A request's modules are called with
 * no lock of the roll-up held, so a module may complete from inside its log
 * call, on the caller's thread, or later from any thread.
 */
#ifndef DUVA_MCA_PLOG_BASE_BASE_H
#define DUVA_MCA_PLOG_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "class/duva_pointer_array.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/plog/plog.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DUVA_MCA_BASE_ACTIVE_MODULE_HEAD(duva_plog_module_t, duva_mca_base_component_t);
    bool reqd;  /* the order parameter marked the channel required */
    bool added; /* on the channel list of the request being built */
} duva_plog_base_active_module_t;
DUVA_CLASS_DECLARATION(duva_plog_base_active_module_t);

typedef struct {
    bool initialized;
    duva_pointer_array_t actives; /* duva_plog_base_active_module_t, in request order */
    bool selected;
    char **channels; /* the order parameter split at ",", or NULL */
} duva_plog_globals_t;

extern duva_plog_globals_t duva_plog_globals;
extern duva_mca_base_framework_t duva_plog_base_framework;

/* Queries the components once and places their modules in duva_plog_globals
 * .actives: by priority, or in the order the order parameter names them.
 * 0, or DUVA_ERR_NOT_FOUND after showing "reqd-not-found" when a required channel has no
 * module and no default module stands in. */
DUVA_NODISCARD duva_status_t duva_plog_base_select(void) DUVA_NOEXCEPT;

/* The log slot of duva_plog. Returns DUVA_ERR_INIT before open; DUVA_OPERATION_SUCCEEDED,
 * without a callback, when there is nothing to write (no entries, or every one already
 * done) or a module wrote the request and no callback follows; DUVA_ERR_NOT_AVAILABLE,
 * without a callback, when no active module takes any entry still to be written (none
 * names an active channel); 0 when callbacks are pending, after which
 * cbfunc(status, cbdata) is called exactly once, with the first failure or
 * 0 (possibly before this call returns, when the modules completed at
 * once); otherwise, when no module took the request, the last module
 * failure, or DUVA_ERR_NOT_AVAILABLE when no module had anything to do. */
DUVA_NODISCARD duva_status_t duva_plog_base_log(const duva_proc_t *source, duva_info_t data[],
                                                size_t ndata, const duva_info_t directives[],
                                                size_t ndirs, duva_op_fn_t cbfunc,
                                                void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PLOG_BASE_BASE_H */
