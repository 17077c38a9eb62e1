/*
 * Cached events the transport raises: the error event of an unexpected
 * reply (status DUVA_ERROR) and the lost-connection event (status
 * DUVA_ERR_LOST_CONNECTION). An event waits in duva_globals.cached_events
 * for the event caching window; events of one status raised within the
 * window fold into the first, which gains one "duva.procid" entry per
 * further process. When the window elapses the event leaves the cache and
 * goes to the event code through duva_ptl_hooks.event_delivered
 * (mca/ptl/base/ptl_base_hooks.h).
 *
 * Progress thread only.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_EVENT_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_EVENT_H

#include <stdbool.h>
#include <stddef.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One cached event. The info array has nallocated entries: ninfo used ones,
 * then reserved ones, the last marked DUVA_INFO_ARRAY_END. */
typedef struct duva_ptl_cached_event_t {
    duva_list_item_t super;
    duva_event_t ev;   /* the window's timer */
    bool timer_active; /* the destructor deletes ev when set */
    duva_status_t status;
    duva_data_range_t range;
    duva_proc_t source;
    duva_proc_t affected; /* the one affected process */
    duva_info_t *info;    /* owned: values destructed, array freed */
    size_t ninfo;
    size_t nallocated;
} duva_ptl_cached_event_t;
DUVA_CLASS_DECLARATION(duva_ptl_cached_event_t);

/* Raises the event of status for proc, or folds proc into the cached event
 * of that status (restarting its window). A new event carries range, proc
 * as source and affected process, the given entries (copied) and
 * nallocated entries in all. Returns 0 or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_raise_cached_event(
    duva_status_t status, duva_data_range_t range, const duva_proc_t *proc,
    const duva_info_t *entries, size_t nentries, size_t nallocated) DUVA_NOEXCEPT;

/* The process name of a peer (namespace of its namespace record, rank of
 * its rank record; empty and undefined where missing). */
void duva_ptl_base_peer_name(const duva_peer_t *peer, duva_proc_t *proc) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_EVENT_H */
