/*
 * The server's collective tracker: one fence, connect, disconnect or group
 * operation in progress, with its participants, the namespaces taking part,
 * the requests of the local participants that have arrived and the
 * completion callbacks.
 *
 * Threading: created, filled and retired on the progress thread.
 */
#ifndef DUVA_SERVER_SERVER_TRKR_H
#define DUVA_SERVER_SERVER_TRKR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

struct duva_group_t;

typedef struct duva_server_trkr_t {
    duva_list_item_t super;
    duva_event_t ev;   /* timer of a collective with a time-out */
    bool event_active; /* the timer is armed */
    bool host_called;  /* the host's operation has been called */
    bool local;        /* every participant is on this node; true at construction */
    char *id;          /* owned: identifier (a group's name) */
    uint8_t type;      /* command code: 3 fence, 10 connect, 11 disconnect, 24, 28 group */
    bool hybrid;       /* the participants span more than one namespace */
    duva_proc_t *pcs;  /* owned copy of the participants */
    size_t npcs;
    /* duva_nspace_caddy_t: each participating namespace with local
     * processes, once, in the order met; each holds a reference. */
    duva_list_t nslist;
    duva_sync_lock_t lock;
    bool def_complete;     /* the number of local participants is known */
    duva_list_t local_cbs; /* requests of the local participants, each released */
    uint32_t nlocal;       /* local participants expected */
    duva_info_t *info;     /* owned: values destructed and array freed */
    size_t ninfo;
    /* -1 not yet known (or participants disagreed), 0 no data, 1 collect. */
    int32_t collect_type;
    duva_modex_fn_t modexcbfunc;
    duva_op_fn_t op_cbfunc;
    struct duva_group_t *grp; /* borrowed */
} duva_server_trkr_t;
DUVA_CLASS_DECLARATION(duva_server_trkr_t);

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_TRKR_H */
