/*
 * The transport's calls up to the roles standing on it. The transport
 * reads connect messages, keeps connections and holds back the events it
 * raises; what a process then does with an accepted peer, a lost client or
 * a held-back event belongs to its roles, which fill these slots at their
 * start-up: the server when it constructs its records (an accepted peer, a
 * lost peer), every role through the event code (a held-back event). The
 * transport never reads the records of the layers above it.
 *
 * Threading: the slots are written at start-up and finalisation and called
 * on the progress thread.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_HOOKS_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_HOOKS_H

#include "duva_common.h"
#include "include/duva_globals.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_ptl_hooks_t {
    /* A listening process read a whole connect message: the pending record
     * holds what it said, its socket is blocking again. The slot takes the
     * caller's reference to pnd. Empty: the connection is dropped. */
    void (*peer_accepted)(duva_pending_connection_t *pnd);
    /* A listening process lost one of its clients or tools; the socket is
     * closed already and its unwritten messages dropped. Empty: nothing more
     * is done. */
    void (*peer_lost)(duva_peer_t *peer);
    /* The caching window of an event the transport raised has elapsed; the
     * slot borrows the event. Empty: the event is dropped. */
    void (*event_delivered)(duva_ptl_cached_event_t *event);
} duva_ptl_hooks_t;

/* Every slot empty until a role fills it. */
extern duva_ptl_hooks_t duva_ptl_hooks;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_HOOKS_H */
