/*
 * The psensor framework: its record, open, select and close, the active
 * modules (highest priority first), the sensors' event base, and the base
 * functions behind duva_psensor.
 */
#ifndef DUVA_MCA_PSENSOR_BASE_BASE_H
#define DUVA_MCA_PSENSOR_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "duva_server.h"
#include "class/duva_list.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/psensor/psensor.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_psensor_active_module_t, duva_psensor_base_module_t,
                                  duva_mca_base_component_t);

typedef struct {
    duva_list_t actives;       /* duva_psensor_active_module_t */
    duva_event_base_t *evbase; /* where the trackers live; borrowed */
    bool separate_thread;      /* the "PSENSOR" thread runs evbase */
    bool opened;
    bool selected;
} duva_psensor_base_t;

extern duva_psensor_base_t duva_psensor_base;
extern duva_mca_base_framework_t duva_psensor_base_framework;

/* Queries the opened components once and keeps their modules by priority;
 * nothing selected is no error. Always 0. */
duva_status_t duva_psensor_base_select(void) DUVA_NOEXCEPT;

/* start of every active module that has one, highest priority first: the
 * first answer other than 0 and DUVA_ERR_TAKE_NEXT_OPTION is returned at
 * once; 0 when some module took the request; DUVA_ERR_NOT_SUPPORTED when
 * every module declined (or none has a start), so that the request goes on
 * to the host. */
duva_status_t duva_psensor_base_start(duva_peer_t *requestor, duva_status_t error,
                                      const duva_info_t *monitor, const duva_info_t directives[],
                                      size_t ndirs) DUVA_NOEXCEPT;

/* stop of every active module that has one. 0 when some module took the
 * stop: cbfunc, when not NULL, then follows once with the number of watches
 * all of them ended, on the sensors' event base or on this thread. Else the
 * first failure, or DUVA_ERR_NOT_SUPPORTED when no module has a stop (or
 * the framework is not open), and no cbfunc. */
duva_status_t duva_psensor_base_stop(duva_peer_t *requestor, const char *id,
                                     duva_psensor_stop_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* Raises a sensor's alert code about requestor, the watched process, which
 * is the event's source, with the entries of info, to range (so the
 * process itself does not hear it: the others of its range do).
 * cbfunc(status, cbdata) follows once when the result is 0. */
duva_status_t duva_psensor_base_alert(duva_status_t code, duva_peer_t *requestor,
                                      duva_data_range_t range, const duva_info_t info[],
                                      size_t ninfo, duva_op_cbfunc_t cbfunc,
                                      void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSENSOR_BASE_BASE_H */
