/*
 * Resource-manager support: event notifications that must leave the node
 * go to every module that can deliver them, and the time left to the
 * allocation is asked of the batch system.
 *
 * A module's notify takes the event (borrowed for the call; a module that
 * answers later keeps its own copies) and answers 0 when it will call
 * cbfunc(status, cbdata) exactly once later (from any thread, never from
 * inside the call), DUVA_OPERATION_IN_PROGRESS likewise, DUVA_OPERATION_SUCCEEDED
 * when it delivered at once, DUVA_ERR_TAKE_NEXT_OPTION or
 * DUVA_ERR_NOT_SUPPORTED when the event is not for it, or a failure.
 */
#ifndef DUVA_MCA_PRM_PRM_H
#define DUVA_MCA_PRM_PRM_H

#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_server.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duva_status_t (*duva_prm_base_module_notify_fn_t)(duva_status_t status,
                                                          const duva_proc_t *source,
                                                          duva_data_range_t range,
                                                          const duva_info_t info[], size_t ninfo,
                                                          duva_op_cbfunc_t cbfunc, void *cbdata);

/* The seconds left to the allocation into *seconds; 0, DUVA_ERR_TAKE_NEXT_OPTION when the
 * module cannot tell, or a failure. */
typedef duva_status_t (*duva_prm_base_module_get_remaining_time_fn_t)(uint32_t *seconds);

/* Any slot after the name may be empty. */
typedef struct duva_prm_module_t {
    const char *name;
    duva_status_t (*init)(void);
    void (*finalize)(void);
    duva_prm_base_module_notify_fn_t notify;
    duva_prm_base_module_get_remaining_time_fn_t get_remaining_time;
} duva_prm_module_t;

/* The API table: base functions walking the active modules. */
typedef struct {
    duva_prm_base_module_notify_fn_t notify;
    duva_prm_base_module_get_remaining_time_fn_t get_remaining_time;
} duva_prm_API_module_t;

extern duva_prm_API_module_t duva_prm;

/* The host's notify_event, where the default module hands events. The
 * server sets it each time it installs the host's table; NULL: the host
 * takes no events. */
extern duva_server_notify_event_fn_t duva_prm_host_notify_event;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PRM_PRM_H */
