/*
 * The prm framework: its record, open, select and close, the active
 * modules (highest priority first) and the base functions behind duva_prm.
 *
 * Threading: open, select and close run at the server's start-up and
 * finalisation; notify and get_remaining_time run on the progress thread,
 * and the completions of a notify may arrive on any thread.
 */
#ifndef DUVA_MCA_PRM_BASE_BASE_H
#define DUVA_MCA_PRM_BASE_BASE_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "class/duva_list.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/prm/prm.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_prm_base_active_module_t, duva_prm_module_t,
                                  duva_mca_base_component_t);

typedef struct {
    duva_list_t actives; /* duva_prm_base_active_module_t, highest priority first */
    bool initialized;
    bool selected;
} duva_prm_globals_t;

extern duva_prm_globals_t duva_prm_globals;
extern duva_mca_base_framework_t duva_prm_base_framework;

/* Queries the opened components once and keeps the modules that
 * initialise, by priority. Nothing selected is no error. Always 0. */
DUVA_NODISCARD duva_status_t duva_prm_base_select(void) DUVA_NOEXCEPT;

/* The notify slot of duva_prm: hands the event to every active module with
 * a notify, highest priority first. DUVA_ERR_INIT before open, DUVA_ERR_NOMEM without memory.
 * When some module will call back it returns 0 and cbfunc(status, cbdata)
 * follows exactly once, after the last module's callback, with the first
 * failure any module reported (at once or in its callback) or 0. Otherwise
 * cbfunc is never called and the result is the first failure a module
 * answered, or DUVA_OPERATION_SUCCEEDED. The event stays the caller's. */
DUVA_NODISCARD duva_status_t duva_prm_base_notify(duva_status_t status, const duva_proc_t *source,
                                                  duva_data_range_t range, const duva_info_t info[],
                                                  size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;

/* The get_remaining_time slot: the first answer other than DUVA_ERR_TAKE_NEXT_OPTION of the
 * active modules that have the operation, or DUVA_ERR_NOT_SUPPORTED when none answers. */
DUVA_NODISCARD duva_status_t duva_prm_base_get_remaining_time(uint32_t *seconds) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PRM_BASE_BASE_H */
