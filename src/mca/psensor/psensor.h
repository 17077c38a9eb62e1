/*
 * Sensors: a server watches its local processes on their request
 * (DUVa_Process_monitor) and raises an event when the watched condition
 * fails. Each module takes the monitor keys it knows: heartbeat
 * ("duva.monitor.mbeat": beats on tag 1 every interval) and file
 * ("duva.monitor.fmon": a file that keeps changing).
 *
 * Threading: start and stop may be called on any thread; they only create
 * records and shift them to the sensors' event base (the "PSENSOR" thread
 * when the parameter psensor_base_use_separate_thread is set, else the
 * library's progress thread), where all tracker state lives.
 */
#ifndef DUVA_MCA_PSENSOR_PSENSOR_H
#define DUVA_MCA_PSENSOR_PSENSOR_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts watching for requestor (retained by the module while it watches):
 * 0 when the module took the request, DUVA_ERR_TAKE_NEXT_OPTION when the
 * monitor is not its kind, another failure when the request is wrong. The
 * monitor and directives stay the caller's. */
typedef duva_status_t (*duva_psensor_base_module_start_fn_t)(duva_peer_t *requestor,
                                                             duva_status_t error,
                                                             const duva_info_t *monitor,
                                                             const duva_info_t directives[],
                                                             size_t ndirs);
/* Reports a stop once it is done, with the number of watches it ended. */
typedef void (*duva_psensor_stop_cbfunc_t)(size_t nstopped, void *cbdata);
/* Stops the watches of requestor: all of them when id is NULL, else those
 * started with that id ("duva.monitor.id"). 0 when the stop is on its way:
 * cbfunc, when not NULL, then follows once, on any thread; a failure
 * otherwise, and no cbfunc. Another process's watches are never touched. */
typedef duva_status_t (*duva_psensor_base_module_stop_fn_t)(duva_peer_t *requestor, const char *id,
                                                            duva_psensor_stop_cbfunc_t cbfunc,
                                                            void *cbdata);

typedef struct duva_psensor_base_module_t {
    duva_psensor_base_module_start_fn_t start;
    duva_psensor_base_module_stop_fn_t stop;
} duva_psensor_base_module_t;

/* The API table: the base functions that walk the active modules. */
typedef struct {
    duva_psensor_base_module_start_fn_t start;
    duva_psensor_base_module_stop_fn_t stop;
} duva_psensor_API_module_t;

extern duva_psensor_API_module_t duva_psensor;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSENSOR_PSENSOR_H */
