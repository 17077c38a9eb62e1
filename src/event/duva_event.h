/*
 * The event machinery of every role: the handler registry's records, the
 * registration carrier, the event chain that carries one event through the
 * local handlers, the notification cache and the server's delivery of
 * events to the peers that registered for them.
 *
 * Threading: the registry, the notification cache, the server's
 * registration list and every chain between two handlers are touched only
 * on the progress thread. The public calls fill a carrier on the caller's
 * thread and shift it there; a blocking caller waits on the carrier's lock.
 * A handler may report completion from any thread: the completion only
 * stores into the chain and shifts the continuation to the progress thread.
 */
#ifndef DUVA_EVENT_DUVA_EVENT_H
#define DUVA_EVENT_DUVA_EVENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_events.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"
#include "mca/ptl/ptl_types.h"
#include "threads/threads.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Placement of a handler (one value per handler). */
#define DUVA_EVENT_ORDER_NONE 0x00
#define DUVA_EVENT_ORDER_FIRST_IN_CATEGORY 0x01
#define DUVA_EVENT_ORDER_LAST_IN_CATEGORY 0x02
#define DUVA_EVENT_ORDER_BEFORE 0x04
#define DUVA_EVENT_ORDER_AFTER 0x08
#define DUVA_EVENT_ORDER_PREPEND 0x10
#define DUVA_EVENT_ORDER_APPEND 0x20
#define DUVA_EVENT_ORDER_FIRST 0x40
#define DUVA_EVENT_ORDER_LAST 0x80

/* The index of a handler that has none. */
#define DUVA_EVENT_NO_INDEX ((size_t) UINT32_MAX)

/* Environmental codes: from "UNDEFINED-SYSTEM-EVENT" to "SYSTEM BASE EVENT". */
#define DUVA_EVENT_IS_ENVIRO(c) (DUVA_EVENT_SYS_OTHER <= (c) && (c) <= DUVA_EVENT_SYS_BASE)

/* One code this process asked for, with the number of handlers wanting it.
 * DUVA_ERR_WILDCARD stands for every code. */
typedef struct duva_active_code_t {
    duva_list_item_t super;
    duva_status_t code;
    size_t nregs;
} duva_active_code_t;
DUVA_CLASS_DECLARATION(duva_active_code_t);

/* One registered handler. */
typedef struct duva_event_hdlr_t {
    duva_list_item_t super;
    char *name; /* owned */
    size_t index;
    uint8_t precedence;
    char *locator; /* owned: the name of "duva.evbefore"/"duva.evafter" */
    duva_data_range_t range;
    duva_proc_t *rngprocs; /* owned */
    size_t nrngprocs;
    duva_proc_t *affected; /* owned */
    size_t naffected;
    duva_notification_fn_t evhdlr;
    void *cbobject;       /* borrowed: handed back with every event */
    duva_status_t *codes; /* owned; none for a default handler */
    size_t ncodes;
    bool counted; /* its codes are counted in the active codes */
} duva_event_hdlr_t;
DUVA_CLASS_DECLARATION(duva_event_hdlr_t);

/* One registration, or its request to the server or host. */
typedef struct duva_rshift_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    duva_status_t status;
    size_t index;
    bool firstoverall;
    bool enviro;
    duva_list_t *list;              /* where the handler was filed; none for first/last */
    duva_event_hdlr_t *hdlr;        /* reference (request carriers only) */
    struct duva_rshift_caddy_t *cd; /* reference: the public call's carrier */
    duva_status_t *codes;           /* owned */
    size_t ncodes;
    duva_info_t *info; /* borrowed: the caller's, or the copies below */
    size_t ninfo;
    duva_info_t *copies;   /* owned: a request carrier's copies of the
                              directives it passes on, ninfo of them */
    duva_proc_t *affected; /* borrowed from the directives */
    size_t naffected;
    duva_notification_fn_t evhdlr;
    duva_hdlr_reg_cbfunc_t evregcbfn;
    duva_op_cbfunc_t opcbfn; /* deregistration */
    void *cbdata;
    bool newcode; /* the registration created an active code */
} duva_rshift_caddy_t;
DUVA_CLASS_DECLARATION(duva_rshift_caddy_t);

/* One event's passage through the local handlers. */
typedef struct duva_event_chain_t {
    duva_list_item_t super;
    duva_status_t status;
    duva_event_t ev;
    bool timer_active;
    bool nondefault;
    bool endchain;
    bool cached;
    duva_proc_t source;
    duva_data_range_t range;
    duva_proc_t *targets; /* owned */
    size_t ntargets;
    duva_proc_t *affected; /* owned */
    size_t naffected;
    duva_info_t *info; /* owned: nallocated entries, ninfo in use */
    size_t ninfo;
    size_t nallocated;
    duva_status_t hdlr_status;
    duva_info_t *results; /* owned */
    size_t nresults;
    duva_info_t *interim; /* borrowed from the last handler */
    size_t ninterim;
    duva_event_hdlr_t *evhdlr; /* reference: the handler last invoked */
    duva_op_cbfunc_t opcbfunc; /* the last handler's release callback */
    void *cbdata;
    duva_op_cbfunc_t final_cbfunc;
    void *final_cbdata;
} duva_event_chain_t;
DUVA_CLASS_DECLARATION(duva_event_chain_t);

/* ---- matching ---- */

/* The range test of a handler's range and processes against a source. */
typedef struct duva_range_t {
    duva_data_range_t range;
    duva_proc_t *procs;
    size_t nprocs;
} duva_range_t;
bool duva_notify_check_range(const duva_range_t *rng, const duva_proc_t *proc) DUVA_NOEXCEPT;
bool duva_notify_check_affected(const duva_proc_t *interested, size_t ninterested,
                                const duva_proc_t *affected, size_t naffected) DUVA_NOEXCEPT;

/* ---- the chain ---- */

/* Allocates n + 2 entries (the last marked as the array's end) when the
 * chain has none; 0 or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_event_chain_alloc_info(duva_event_chain_t *chain,
                                                         size_t n) DUVA_NOEXCEPT;

/* Fills the chain from an event's entries (copied when copy is set) and
 * reads "duva.evnondef", "duva.evrange", "duva.evproc", "duva.evaffected".
 * 0, DUVA_ERR_BAD_PARAM for a bad "duva.evrange", DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_prep_event_chain(duva_event_chain_t *chain,
                                                   const duva_info_t *info, size_t ninfo,
                                                   bool copy) DUVA_NOEXCEPT;

/* Starts the walk; progress thread. The chain ends in its final callback
 * (which then owns it) or is released. */
void duva_invoke_local_event_hdlr(duva_event_chain_t *chain) DUVA_NOEXCEPT;

/* A handler's completion; any thread. */
void duva_event_hdlr_done(duva_status_t status, duva_info_t *results, size_t nresults,
                          duva_op_cbfunc_t cbfunc, void *thiscbdata,
                          void *notification_cbdata) DUVA_NOEXCEPT;

/* ---- registration ---- */

void duva_register_event_hdlr_worker(int sd, short args, void *cbdata) DUVA_NOEXCEPT;
void duva_deregister_event_hdlr_worker(int sd, short args, void *cbdata) DUVA_NOEXCEPT;
/* Offers the matching cached notifications to the local handlers. */
void duva_event_check_cached(duva_rshift_caddy_t *cd) DUVA_NOEXCEPT;
/* The host's completion of a registration passed to it; any thread. */
void duva_regevents_host_done(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* ---- notification ---- */

/* The server's entry: copies everything and delivers on the progress
 * thread; always 0. */
DUVA_NODISCARD duva_status_t duva_server_notify_client_of_event(
    duva_status_t status, const duva_proc_t *source, duva_data_range_t range,
    const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* Checks a notification into the cache, which takes over the caller's
 * reference; evicts the oldest when full. 0 or DUVA_ERR_OUT_OF_RESOURCE (the reference then
 * stays the caller's). Progress thread. */
DUVA_NODISCARD duva_status_t duva_cache_notification(duva_notify_caddy_t *cd) DUVA_NOEXCEPT;

/* Takes a notification out of its cache room and releases the cache's
 * reference; nothing when it holds no room. Progress thread. */
void duva_event_checkout_notification(duva_notify_caddy_t *cd) DUVA_NOEXCEPT;

/* The final callback of a received event: caches an event no handler took
 * (DUVA_ERR_NOT_FOUND) and releases the chain. */
void duva_client_notify_complete(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* Reads a tag-0 notification message (command, status, source, count,
 * entries) from peer's buffer into a new chain with room for two more
 * entries. The count is checked against the bytes left before anything is
 * allocated. 0 or the unpack failure; *chain is set only on success. */
DUVA_NODISCARD duva_status_t duva_event_unpack_notification(
    duva_peer_t *peer, duva_buffer_t *buf, duva_event_chain_t **chain) DUVA_NOEXCEPT;

/* Delivers an event the transport held back for the event caching window:
 * a server (not a launcher) passes it to its clients, any other process
 * runs its local handlers (an event no handler takes is cached). */
struct duva_ptl_cached_event_t;
void duva_event_deliver_transport_event(struct duva_ptl_cached_event_t *e) DUVA_NOEXCEPT;

/* Has the transport hand its held-back events to
 * duva_event_deliver_transport_event (duva_ptl_hooks.event_delivered).
 * Every role calls it at its start-up, before the transport opens. */
void duva_event_attach_transport(void) DUVA_NOEXCEPT;

/* Sends a new peer every cached notification that reaches it; a
 * notification for a counted set of targets leaves the cache with its last
 * one. Progress thread. */
void duva_event_offer_cached(duva_peer_t *peer) DUVA_NOEXCEPT;

/* The receive callback for tag 0 of a client or tool. */
void duva_client_notify_recv(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                             void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_EVENT_H */
