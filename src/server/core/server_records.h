/*
 * The server's records: the process-wide record duva_server_globals and the
 * reference-counted classes that carry requests, collectives, pending data
 * requests, event registrations, groups, cached output and process sets.
 * Each class derives from duva_list_item_t unless said otherwise.
 *
 * Threading: every record is touched only on the progress thread, except
 * the lock of a tracker or setup caddy (which a waiting caller also uses)
 * and the reference counts, which are atomic.
 *
 * Ownership terms: "reference" fields hold one object reference that the
 * destructor releases; "owned" arrays and texts are freed by the destructor.
 */
#ifndef DUVA_SERVER_SERVER_RECORDS_H
#define DUVA_SERVER_SERVER_RECORDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_server.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "class/duva_object.h"
#include "common/duva_strings.h" // the command codes
#include "class/duva_pointer_array.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/ptl_types.h"
#include "threads/threads.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one-byte command code of a request. */
typedef uint8_t duva_cmd_t;

/* One collective in progress (fence, connect, disconnect, group). */
typedef struct duva_server_trkr_t {
    duva_list_item_t super;
    duva_event_t ev;   /* timer of a collective with a time-out */
    bool event_active; /* the timer is armed */
    bool host_called;  /* the host's operation has been called */
    bool local;        /* every participant is on this node; true at creation */
    char *id;          /* owned; a group's name for group trackers */
    duva_cmd_t type;
    bool hybrid;      /* the participants span more than one namespace */
    duva_proc_t *pcs; /* owned copy of the participants */
    size_t npcs;
    duva_list_t nslist;    /* duva_nspace_caddy_t, one per local namespace */
    bool def_complete;     /* the number of local participants is known */
    bool departed;         /* a named local participant had left before it began */
    duva_list_t local_cbs; /* duva_server_caddy_t of the local participants */
    uint32_t nlocal;       /* local participants expected */
    duva_info_t *info;     /* owned; values destructed with the array */
    size_t ninfo;
    int32_t collect_type; /* -1 unknown or disagreeing, 0 no data, 1 collect */
    duva_modex_cbfunc_t modexcbfunc;
    duva_op_cbfunc_t op_cbfunc;
    struct duva_group_t *grp; /* borrowed */
} duva_server_trkr_t;
DUVA_CLASS_DECLARATION(duva_server_trkr_t);

/* One received request held by a tracker or a callback. */
typedef struct duva_server_caddy_t {
    duva_list_item_t super;
    duva_event_t ev;
    bool event_active;       /* the destructor deletes ev when set */
    duva_server_trkr_t *trk; /* reference */
    duva_ptl_hdr_t hdr;      /* its tag addresses the reply */
    duva_peer_t *peer;       /* reference */
    duva_info_t *info;       /* owned */
    size_t ninfo;
} duva_server_caddy_t;
DUVA_CLASS_DECLARATION(duva_server_caddy_t);

/* Carrier of one server call or host callback onto the progress thread
 * (derives from duva_object_t). Each operation fills what it needs; an
 * operation that lends caller-owned arrays clears them before the last
 * release. */
typedef struct duva_setup_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    duva_peer_t *peer; /* reference */
    char *nspace;      /* freed by the operation that set it */
    duva_status_t status;
    duva_status_t *codes; /* borrowed */
    size_t ncodes;
    duva_proc_t proc;   /* empty namespace, rank 0 */
    duva_proc_t *procs; /* owned */
    size_t nprocs;
    uid_t uid;
    gid_t gid;
    void *server_object; /* borrowed */
    int32_t nlocalprocs;
    duva_info_t *info; /* borrowed: the host's, or info_copies */
    size_t ninfo;
    duva_info_t *info_copies; /* owned: infos read from a peer or handed
                                 over, ninfo of them; info points at them */
    duva_info_t *directives;  /* borrowed */
    size_t ndirs;
    char **keys;      /* borrowed */
    duva_app_t *apps; /* borrowed: the host's, or app_copies */
    size_t napps;
    duva_app_t *app_copies; /* owned: applications read from a peer or
                               handed over, napps of them */
    duva_iof_channel_t channels;
    duva_byte_object_t *bo; /* owned: each block's bytes and the array */
    size_t nbo;
    duva_op_cbfunc_t opcbfunc;
    duva_modex_cbfunc_t cbfunc;
    duva_info_cbfunc_t setupcbfunc;
    duva_lookup_cbfunc_t lkupcbfunc;
    duva_spawn_cbfunc_t spcbfunc;
    duva_dmodex_response_fn_t dmdxcbfunc; /* a host's data request */
    void *cbdata;
    size_t iofreq_id; /* index of an output-forwarding registration in
                         duva_globals.iof_requests; DUVA_IOFREQ_NONE */
} duva_setup_caddy_t;
#define DUVA_IOFREQ_NONE SIZE_MAX
DUVA_CLASS_DECLARATION(duva_setup_caddy_t);

/* Hands cd to worker on the progress thread with cbfunc and cbdata as its
 * opcbfunc and cbdata; the worker owns cd's reference and ends by calling
 * opcbfunc with its status. Without cbfunc the caller waits for that
 * status. Returns what a host's registration or set-up call returns: 0
 * with a callback, otherwise the worker's status with 0 given as
 * DUVA_OPERATION_SUCCEEDED. */
duva_status_t duva_server_shift_setup(duva_setup_caddy_t *cd, duva_event_cbfunc_t worker,
                                      duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* A host's request for a local process's data, waiting in remote_pnd. */
typedef struct duva_dmdx_remote_t {
    duva_list_item_t super;
    duva_setup_caddy_t *cd; /* reference */
    duva_event_t ev;        /* the time-out of a get's request */
    bool event_active;      /* the destructor deletes ev when set */
    uint64_t tag;           /* the host's name for it (0: none) */
} duva_dmdx_remote_t;
DUVA_CLASS_DECLARATION(duva_dmdx_remote_t);

struct duva_dmdx_local_t;

/* One waiting get request. */
typedef struct duva_dmdx_request_t {
    duva_list_item_t super;
    duva_event_t ev;
    bool event_active;             /* the destructor deletes ev when set */
    struct duva_dmdx_local_t *lcd; /* reference */
    duva_modex_cbfunc_t cbfunc;
    void *cbdata;
} duva_dmdx_request_t;
DUVA_CLASS_DECLARATION(duva_dmdx_request_t);

/* All waiting requests for one process. */
typedef struct duva_dmdx_local_t {
    duva_list_item_t super;
    duva_proc_t proc;
    duva_list_t loc_reqs; /* duva_dmdx_request_t */
    duva_info_t *info;    /* owned */
    size_t ninfo;
    /* A request asked of the host for a process of another node: gets
     * share it only when they ask for the same key (none: all the
     * process's data) with the same time-out, which travel with it. */
    bool remote;
    char *key; /* owned */
    uint32_t timeout;
} duva_dmdx_local_t;
DUVA_CLASS_DECLARATION(duva_dmdx_local_t);

/* One peer's registration for one event code. */
typedef struct duva_peer_events_info_t {
    duva_list_item_t super;
    duva_peer_t *peer;     /* reference */
    bool enviro_events;    /* the registration includes system-event codes */
    duva_proc_t *affected; /* owned */
    size_t naffected;
} duva_peer_events_info_t;
DUVA_CLASS_DECLARATION(duva_peer_events_info_t);

/* One registered event code (DUVA_ERR_WILDCARD for all codes). */
typedef struct duva_regevents_info_t {
    duva_list_item_t super;
    duva_list_t peers; /* duva_peer_events_info_t */
    duva_status_t code;
} duva_regevents_info_t;
DUVA_CLASS_DECLARATION(duva_regevents_info_t);

/* A process group: recorded by its first construct or invitation, formed
 * once a construction completed. */
typedef struct duva_group_t {
    duva_list_item_t super;
    char *grpid;          /* owned */
    duva_proc_t *members; /* owned */
    size_t nmbrs;
    bool formed; /* a construction completed */
} duva_group_t;
DUVA_CLASS_DECLARATION(duva_group_t);

/* One cached chunk of forwarded output. */
typedef struct duva_iof_cache_t {
    duva_list_item_t super;
    duva_proc_t source;
    duva_iof_channel_t channel;
    duva_byte_object_t *bo; /* owned, with its bytes */
    duva_info_t *info;      /* owned */
    size_t ninfo;
    /* The registrations that wanted the chunk while they waited for their
     * reply (a reference each, or none once let go): a replay that takes
     * the chunk leaves it cached while any of them still waits. nowed is
     * the array's length, which does not change. */
    duva_iof_req_t **owed;
    size_t nowed;
} duva_iof_cache_t;
DUVA_CLASS_DECLARATION(duva_iof_cache_t);

/* A process set defined by the host. */
typedef struct duva_pset_t {
    duva_list_item_t super;
    char *name;           /* owned */
    duva_proc_t *members; /* owned */
    size_t nmembers;
} duva_pset_t;
DUVA_CLASS_DECLARATION(duva_pset_t);

/* One process's packed data during a fence's data assembly. Destroying the
 * item does not release the buffer. */
typedef struct rank_blob_t {
    duva_list_item_t super;
    duva_buffer_t *buffer; /* borrowed */
} rank_blob_t;
DUVA_CLASS_DECLARATION(rank_blob_t);

/* The server's process-wide record. */
typedef struct duva_server_globals_t {
    duva_pointer_array_t clients; /* duva_peer_t at the index each peer got */
    duva_list_t collectives;      /* duva_server_trkr_t */
    duva_list_t remote_pnd;       /* duva_dmdx_remote_t */
    duva_list_t gdata;            /* duva_kval_t */
    duva_list_t events;           /* duva_regevents_info_t */
    duva_list_t local_reqs;       /* duva_dmdx_local_t */
    duva_list_t groups;           /* duva_group_t */
    duva_list_t iof;              /* duva_iof_cache_t, oldest first */
    duva_list_t psets;            /* duva_pset_t */
    size_t max_iof_cache;         /* chunks in iof at most; 0: no bound */
    size_t max_iof_cache_bytes;   /* what iof may cost, see duva_server_iof_cost */
    size_t iof_cache_bytes;       /* what iof costs now */
    char *tmpdir;                 /* owned */
    char *system_tmpdir;          /* owned */
    bool fence_localonly_opt;
    /* Stream id (-1: none) and verbosity of each debug area. */
    DUVA_DEBUG_AREAS(DUVA_DEBUG_STREAM_FIELDS)
    DUVA_DEBUG_STREAM_FIELDS(base)
    bool constructed; /* the lists and the array exist */
} duva_server_globals_t;

extern duva_server_globals_t duva_server_globals;

/* Constructs the lists and the client array of duva_server_globals (initial
 * size 1, maximum 0x7fffffff, growth 1). A second call does nothing. */
void duva_server_globals_construct(void) DUVA_NOEXCEPT;

/* Releases every element of the lists (and the peers of the client array)
 * and destructs them; frees the two directory texts. Nothing when not
 * constructed. */
void duva_server_globals_destruct(void) DUVA_NOEXCEPT;

/* Assembles the node's collected data of a fence tracker into buffer, from
 * the contributions in its local_cbs. Returns 0 or a failure (nothing usable
 * packed then). */
typedef duva_status_t (*duva_server_fence_blob_fn_t)(duva_server_trkr_t *trk,
                                                     duva_buffer_t *buffer);

/* The assembly the library uses (duva_server_fence_assemble). */
extern duva_server_fence_blob_fn_t duva_server_assemble_fence_blob;

/* Removes the event registrations a departing peer made (peer not NULL)
 * and those naming proc as affected process (proc not NULL); empty code
 * entries are removed too. Data requests waiting for the departing
 * processes, from local clients or the host, are answered DUVA_ERR_NOT_FOUND. */
void duva_server_purge_events(duva_peer_t *peer, const duva_proc_t *proc) DUVA_NOEXCEPT;

/* Takes a peer whose connection is gone out of the server's client array:
 * the array's reference is released and the slot is free for a later
 * connection. Its rank record forgets the index and notes that its client
 * departed, and whether it had finalized, which is all the collectives and
 * the host's deregistration ask of a gone client. Nothing for a peer that
 * is not in the array. */
void duva_server_release_client(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Withdraws the data requests a peer whose connection is gone still has
 * waiting (gets held until a key is committed or the host answers): each is
 * dropped unanswered with its time-out and its request caddy, and a tracker
 * left without requests is dropped too. */
void duva_server_withdraw_requests(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Constructs buf laid over ndata bytes someone else owns, to read them in
 * place; the caller detaches the bytes again before destructing buf. */
static inline void duva_server_lay_buffer(duva_buffer_t *buf, duva_bfrop_buffer_type_t type,
                                          const char *data, size_t ndata)
{
    DUVA_CONSTRUCT(buf, duva_buffer_t);
    buf->type = type;
    buf->base_ptr = (char *) data;
    buf->unpack_ptr = buf->base_ptr;
    buf->pack_ptr = buf->base_ptr + ndata;
    buf->bytes_allocated = ndata;
    buf->bytes_used = ndata;
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_RECORDS_H */
