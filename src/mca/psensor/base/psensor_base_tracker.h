/*
 * What the sensors share: a watch record that begins every component's
 * tracker, and the list of a component's trackers on the sensors' event base
 * with its add, stop, open and close.
 *
 * A list and its trackers are touched only on the sensors' event base
 * (duva_psensor_base.evbase), except for open and close, which run while
 * that base is not running.
 */
#ifndef DUVA_MCA_PSENSOR_BASE_PSENSOR_BASE_TRACKER_H
#define DUVA_MCA_PSENSOR_BASE_PSENSOR_BASE_TRACKER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"
#include "include/duva_status.h"
#include "mca/psensor/psensor.h"
#include "runtime/progress_threads.h"

#ifdef __cplusplus
extern "C" {
#endif

struct duva_psensor_trackers_t;

/* One watched process or file. A component's tracker begins with it. The
 * destructor stops the timer and releases the requestor, the id and the
 * alert's attributes. */
typedef struct duva_psensor_tracker_t {
    duva_list_item_t super;
    struct duva_psensor_trackers_t *list; /* the list it goes to; borrowed */
    duva_peer_t *requestor;               /* retained */
    char *id;                             /* owned; "duva.monitor.id", or NULL */
    bool event_active;
    duva_event_t ev;   /* the check's timer */
    duva_event_t cdev; /* shifts the tracker to the sensors' base */
    struct timeval tv; /* the check's interval */
    duva_data_range_t range;
    duva_info_t *info; /* owned; the alert's attributes */
    size_t ninfo;
} duva_psensor_tracker_t;
DUVA_CLASS_DECLARATION(duva_psensor_tracker_t);

/* A component's trackers and the handler its timers call (with the tracker
 * as argument). Static storage; the list is constructed by open. */
typedef struct duva_psensor_trackers_t {
    duva_list_t items; /* duva_psensor_tracker_t */
    duva_event_cbfunc_t check;
    bool opened;
} duva_psensor_trackers_t;

/* Constructs the list once; later calls do nothing. */
void duva_psensor_trackers_open(duva_psensor_trackers_t *list) DUVA_NOEXCEPT;

/* Releases every tracker and destructs the list; nothing when not open. */
void duva_psensor_trackers_close(duva_psensor_trackers_t *list) DUVA_NOEXCEPT;

/* Takes the caller's reference to t over and shifts it to the sensors'
 * base, where it joins list and its timer starts; a list closed by then
 * releases it. */
void duva_psensor_trackers_add(duva_psensor_trackers_t *list,
                               duva_psensor_tracker_t *t) DUVA_NOEXCEPT;

/* Removes and releases, on the sensors' base, the trackers of requestor
 * (only those with this id when id is not NULL), then calls cbfunc, when
 * not NULL, there with their number. Returns DUVA_SUCCESS, or
 * DUVA_ERR_NOMEM when the request cannot be shifted (and cbfunc is not
 * called). */
DUVA_NODISCARD duva_status_t duva_psensor_trackers_stop(duva_psensor_trackers_t *list,
                                                        duva_peer_t *requestor, const char *id,
                                                        duva_psensor_stop_cbfunc_t cbfunc,
                                                        void *cbdata) DUVA_NOEXCEPT;

/* Takes a directive every sensor reads into t: "duva.monitor.id" (the id
 * a cancel may name; a non-empty string, else DUVA_ERR_BAD_PARAM) and
 * "duva.range" (the alert's range). DUVA_SUCCESS when taken,
 * DUVA_ERR_TAKE_NEXT_OPTION for another key, DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_psensor_tracker_directive(duva_psensor_tracker_t *t,
                                                            const duva_info_t *d) DUVA_NOEXCEPT;

/* A directive's value as a count: 0 for a negative or non-integer value. */
uint32_t duva_psensor_uint_of(const duva_value_t *v) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSENSOR_BASE_PSENSOR_BASE_TRACKER_H */
