/*
 * The ring heartbeat failure detector: with fault tolerance on, the daemons
 * (ranks 1 to N-1; the master takes no part) form a ring in which each
 * daemon sends heartbeats to the next higher rank (its observer) and
 * watches those of the next lower one. A daemon whose heartbeats stop for
 * longer than the time-out is declared failed through the propagation
 * module, once, and the ring closes round it.
 */
#ifndef VELK_MCA_ERRMGR_DETECTOR_H
#define VELK_MCA_ERRMGR_DETECTOR_H

#include "velk/core/event.h"
#include "velk/mca/errmgr/base/errmgr_base.h"

typedef struct velk_errmgr_detector_component_t {
    velk_mca_base_component_t super;
    int priority;
    double heartbeat_period;
    double heartbeat_timeout;
} velk_errmgr_detector_component_t;

extern velk_errmgr_detector_component_t velk_errmgr_detector_component;
extern velk_errmgr_base_module_t velk_errmgr_detector_module;

#define VELK_DETECTOR_NONE (-4)

typedef struct velk_errmgr_detector_t {
    velk_event_t *fd_event;
    int hb_observing; /* the rank watched, or VELK_DETECTOR_NONE */
    int hb_observer;  /* the rank watching us, or VELK_DETECTOR_NONE */
    double hb_rstamp; /* when the watched daemon's last heartbeat came */
    double hb_timeout;
    double hb_period; /* +infinity: heartbeats stopped */
    double hb_sstamp; /* when our last heartbeat left */
    int failed_node_count;
    int failed_node_capacity;
    int *failed_node_list;
    velk_event_base_t *fd_event_base;
} velk_errmgr_detector_t;

extern velk_errmgr_detector_t velk_errmgr_world_detector;

/* True when the name's rank is not in the failed list. */
bool errmgr_get_daemon_status(const velk_process_name_t *name);
/* Records the name's rank as failed (once); the status is not used. */
void errmgr_set_daemon_status(const velk_process_name_t *name, bool status);

#endif /* VELK_MCA_ERRMGR_DETECTOR_H */
