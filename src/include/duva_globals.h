/*
 * The records every role of the library shares: the connected peer, the
 * namespace, the registered rank, the forwarded-output registration, the
 * caddies that carry one call's arguments onto the progress thread and its
 * results back, the notification record, small list elements, the clean-up
 * (epilog) records, and the process-wide record duva_globals.
 *
 * Threading: once the runtime is initialised, peers, namespaces, rank records
 * and every field of duva_globals except the init counter are read and
 * changed only on the progress thread. Caddies are created and filled on a
 * caller's thread and handed over by one event activation (see
 * runtime/progress_threads.h); their reference counts are atomic, so either
 * side may drop the last reference. A caller reads a caddy's results only
 * after its lock has been woken up.
 *
 * Ownership terms used below: "owned" texts and arrays are freed by the
 * record's destructor; a "reference" is one object reference that the
 * destructor releases; "borrowed" means the record never frees it.
 */
#ifndef DUVA_INCLUDE_GLOBALS_H
#define DUVA_INCLUDE_GLOBALS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <event2/event.h>
#include <event2/event_struct.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_buffer.h"
#include "class/duva_hotel.h"
#include "class/duva_list.h"
#include "class/duva_object.h"
#include "class/duva_pointer_array.h"
#include "mca/bfrops/bfrops_types.h"
#include "threads/threads.h"
#include "util/name_fns.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rank of a process that does not know its own rank yet. */
#ifndef DUVA_RANK_INVALID
#define DUVA_RANK_INVALID (UINT32_MAX - 3)
#endif

/* ---------------------------------------------------------------------- */
/* Event-library wrappers                                                  */

/* One event record of the event library, embedded in the record that owns
 * it, and the event base it is bound to. */
typedef struct event duva_event_t;
typedef struct event_base duva_event_base_t;
typedef void (*duva_event_cbfunc_t)(int fd, short flags, void *arg);

/* Binds an embedded event record to a base (the event library's assign).
 * Always returns 0. */
DUVA_INTERNAL_EXPORT int duva_event_assign(duva_event_t *ev, duva_event_base_t *evbase, int fd,
                                           short flags, duva_event_cbfunc_t cbfunc,
                                           void *cbdata) DUVA_NOEXCEPT;

/* Creates an event on a base; the caller frees it with event_free. Returns
 * none when the event library cannot create it. */
DUVA_INTERNAL_EXPORT duva_event_t *duva_event_new(duva_event_base_t *evbase, int fd, short flags,
                                                  duva_event_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;

/* Module records of other frameworks, referenced (never owned) by the
 * records below. Their frameworks define the structs. */
struct duva_bfrops_module_t;
struct duva_psec_module_t;
struct duva_gds_base_module_t;
/* Records of the transport, event and server code, referenced here. */
struct duva_ptl_send_t;
struct duva_ptl_recv_t;
struct duva_event_hdlr_t;
struct duva_server_trkr_t;

/* ---------------------------------------------------------------------- */
/* Clean-up (epilog) records                                               */

/* A file, or several separated by ",", to remove at clean-up. uid and gid
 * name the owner the file must have; (uid_t)-1 (the default) means the
 * epilog's owner. */
typedef struct duva_cleanup_file_t {
    duva_list_item_t super;
    char *path; /* owned */
    uid_t uid;
    gid_t gid;
} duva_cleanup_file_t;
DUVA_CLASS_DECLARATION(duva_cleanup_file_t);

/* A directory, or several separated by ",", to remove at clean-up; owner
 * as for a file. */
typedef struct duva_cleanup_dir_t {
    duva_list_item_t super;
    char *path; /* owned */
    bool recurse;
    bool leave_topdir;
    uid_t uid;
    gid_t gid;
} duva_cleanup_dir_t;
DUVA_CLASS_DECLARATION(duva_cleanup_dir_t);

/* The paths an epilog removes or leaves alone. The ignores list holds
 * elements whose first field after the list item is a path text
 * (duva_cleanup_file_t serves). */
typedef struct duva_epilog_lists_t {
    duva_list_t cleanup_dirs;  /* duva_cleanup_dir_t */
    duva_list_t cleanup_files; /* duva_cleanup_file_t */
    duva_list_t ignores;       /* paths to leave alone */
} duva_epilog_lists_t;

/* What a peer's or namespace's clean-up removes, and the owner it must have.
 * Every connected client carries one and few ever ask for a clean-up, so the
 * lists are made when the first path is added. */
typedef struct duva_epilog_t {
    uid_t uid;
    gid_t gid;
    duva_epilog_lists_t *lists; /* owned; none until duva_epilog_lists */
} duva_epilog_t;

/* Removes the files and directories the epilog lists, after checking owner,
 * group and permissions; each listed element is removed from its list and
 * released. Never follows a symbolic link: a link is removed as a file, a
 * directory reached through a link is never entered, and a path with a
 * link among the directories above it is left alone. Messages go to the
 * library debug stream at verbosity 10. */
void duva_execute_epilog(duva_epilog_t *epi) DUVA_NOEXCEPT;

/* Constructs an embedded epilog with no lists; ids are left unset. */
void duva_epilog_construct(duva_epilog_t *epi) DUVA_NOEXCEPT;
/* Releases every element of the three lists and the lists themselves. */
void duva_epilog_destruct(duva_epilog_t *epi) DUVA_NOEXCEPT;
/* The epilog's lists, made empty on the first call; the epilog keeps them.
 * NULL when memory runs out. */
duva_epilog_lists_t *duva_epilog_lists(duva_epilog_t *epi) DUVA_NOEXCEPT;

/* ---------------------------------------------------------------------- */
/* Forwarded-output flags                                                  */

/* The output-format flags set by duva_iof_check_flags: one process-wide
 * copy in duva_globals and one in every namespace record. */
typedef struct duva_iof_flags_t {
    bool set; /* some directive set this record */
    bool xml;
    bool timestamp;
    bool tag;
    bool rank;
    char *file;      /* owned */
    char *directory; /* owned */
    bool nocopy;
    bool merge;
    bool local_output;
    bool local_output_given;
    bool pattern;
} duva_iof_flags_t;

/* ---------------------------------------------------------------------- */
/* Peers, namespaces and ranks                                             */

/* Process-type bits of a peer. */
#define DUVA_PROC_CLIENT 0x00000001u
#define DUVA_PROC_SERVER 0x00000002u
#define DUVA_PROC_TOOL 0x00000004u
#define DUVA_PROC_CLIENT_SYSTEM 0x00000008u
#define DUVA_PROC_LAUNCHER 0x10000000u
#define DUVA_PROC_CLIENT_TOOL 0x20000000u
#define DUVA_PROC_GATEWAY 0x40000000u
#define DUVA_PROC_SCHEDULER 0x80000000u

/* What kind of process a peer is and the library version it speaks; 255 in
 * a version byte means any. flag is the connection flag (0-9) the peer
 * connected with. */
typedef struct duva_proc_type_t {
    uint32_t type;
    uint8_t major;
    uint8_t minor;
    uint8_t release;
    uint8_t flag;
} duva_proc_type_t;

typedef struct duva_namespace_t duva_namespace_t;
typedef struct duva_rank_info_t duva_rank_info_t;

/* One connection end. */
typedef struct duva_peer_t {
    duva_object_t super;
    duva_namespace_t *nptr;     /* reference */
    duva_rank_info_t *info;     /* reference (server side); none until identified */
    duva_proc_type_t proc_type; /* type 0, version 255.255.255, flag 0 */
    uint16_t protocol;          /* connection protocol level; 0 until chosen */
    int proc_cnt;               /* process count */
    int index;                  /* index in the server's client array */
    int sd;                     /* socket, -1 when closed; shut down and closed by the destructor */
    bool finalized;
    bool send_ev_active;
    bool recv_ev_active;
    bool recv_paused;      /* reading stopped until its queue drains */
    duva_event_t *send_ev; /* owned; made when a write first has to wait for the socket */
    duva_event_t recv_ev;
    size_t queued_bytes; /* bytes of send_msg and the queued sends still to write */
    /* Queued sends, first to last, linked through their list items and each
     * released by the destructor: two links rather than a list record, as a
     * server keeps a peer for every connected client. */
    duva_list_item_t *send_first;
    duva_list_item_t *send_last;
    struct duva_ptl_send_t *send_msg; /* reference: the message being written */
    struct duva_ptl_recv_t *recv_msg; /* reference: the message being read */
    int commit_cnt;                   /* successful commits */
    duva_epilog_t epilog;             /* carries the peer's effective user and group */
    /* The wire version and buffer type the peer named when it connected
     * to this server: clients of one namespace may each speak another.
     * None and 0 (a client's own and server peers, the records the data
     * calls make) mean those of the peer's namespace record. */
    struct duva_bfrops_module_t *bfrops;
    uint8_t buffer_type;
} duva_peer_t;
DUVA_CLASS_DECLARATION(duva_peer_t);

/* Takes the peer's write event off its loop when it is armed; the event
 * itself stays with the peer for the next wait. */
void duva_peer_disarm_send(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Takes the peer's read and write events off their loop, then shuts its
 * socket down and closes it (sd -1). In this order, because an event
 * deleted after its descriptor was closed fails in the event base, and
 * by then the number may belong to another connection. Runs on the thread
 * of the peer's loop, or while that loop is paused. */
void duva_peer_close_socket(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Queues a send (an unlinked list item) after the others; the queue takes
 * the caller's reference. */
void duva_peer_queue_send(duva_peer_t *peer, duva_list_item_t *item) DUVA_NOEXCEPT;

/* The first queued send, taken out of the queue with its reference; NULL
 * when none waits. */
duva_list_item_t *duva_peer_next_send(duva_peer_t *peer) DUVA_NOEXCEPT;

/* One namespace this process knows. */
struct duva_namespace_t {
    duva_list_item_t super;
    char *nspace; /* owned */
    struct {
        uint8_t major;
        uint8_t minor;
        uint8_t release;
    } version;             /* of the namespace's first client to connect; 0.0.0 */
    uint32_t nprocs;       /* job size, 0 until known */
    size_t nlocalprocs;    /* local clients expected; SIZE_MAX while not known */
    size_t num_waiting;    /* local processes waiting for a debugger's release */
    bool all_registered;   /* as many clients registered as expected */
    bool jobinfo_cached;   /* its job information has been cached */
    duva_buffer_t *jobbkt; /* reference: prepacked job information */
    size_t ndelivered;     /* local clients that received the job information */
    size_t nfinalized;     /* local clients that finalized */
    duva_list_t ranks;     /* duva_rank_info_t, each released by the destructor */
    /* The namespace's wire version and buffer type: on a server those its
     * first client connected with, for what is chosen once for the whole
     * job (the version other jobs pack its data in); each client is
     * answered in its own (duva_peer_bfrops). */
    uint8_t buffer_type; /* 1 non-described, 2 fully described */
    struct duva_bfrops_module_t *bfrops;
    struct duva_psec_module_t *psec;
    struct duva_gds_base_module_t *gds;
    duva_epilog_t epilog; /* carries the namespace's effective user and group */
    duva_iof_flags_t iof_flags;
    duva_list_t sinks; /* duva_iof_sink_t, each released by the destructor */
};
DUVA_CLASS_DECLARATION(duva_namespace_t);

/* The wire version everything packed for the peer or read from it is
 * encoded in: its own, else its namespace's; none without either. */
static inline struct duva_bfrops_module_t *duva_peer_bfrops(const duva_peer_t *peer)
{
    if (NULL != peer->bfrops) {
        return peer->bfrops;
    }
    return (NULL == peer->nptr) ? NULL : peer->nptr->bfrops;
}

/* The buffer type of what is packed for the peer, chosen as the wire
 * version is; 0 without either. */
static inline duva_bfrop_buffer_type_t duva_peer_buffer_type(const duva_peer_t *peer)
{
    if (DUVA_BFROP_BUFFER_UNDEF != peer->buffer_type) {
        return peer->buffer_type;
    }
    return (NULL == peer->nptr) ? DUVA_BFROP_BUFFER_UNDEF : peer->nptr->buffer_type;
}

/* One registered local client rank. */
struct duva_rank_info_t {
    duva_list_item_t super;
    int peerid;              /* index of the connected peer, -1 while not connected */
    bool departed;           /* its last connection is gone (peerid is -1 then) */
    bool departed_finalized; /* and it had finalized before it went */
    bool deregistered;       /* the host deregistered it after it departed or
                                before it connected: counted as finalized */
    duva_name_t pname;       /* owned namespace text; rank undefined at construction */
    uid_t uid;
    gid_t gid;
    bool committed;      /* set at the first successful commit */
    int proc_cnt;        /* connections of this rank */
    void *server_object; /* the host's object for this client; borrowed */
};
DUVA_CLASS_DECLARATION(duva_rank_info_t);

/* List element holding one namespace reference, dropped by its
 * destructor; the namespace's job-information buffer stays the
 * namespace's. */
typedef struct duva_nspace_caddy_t {
    duva_list_item_t super;
    duva_namespace_t *ns; /* reference */
} duva_nspace_caddy_t;
DUVA_CLASS_DECLARATION(duva_nspace_caddy_t);

/* One environment setting. */
typedef struct duva_envar_list_item_t {
    duva_list_item_t super;
    char *variable; /* owned */
    char *value;    /* owned */
    char separator;
} duva_envar_list_item_t;
DUVA_CLASS_DECLARATION(duva_envar_list_item_t);

/* Environment settings cached for one namespace. */
typedef struct duva_nspace_env_cache_t {
    duva_list_item_t super;
    duva_namespace_t *nptr; /* set by the creator; not released */
    duva_list_t envars;     /* duva_envar_list_item_t */
} duva_nspace_env_cache_t;
DUVA_CLASS_DECLARATION(duva_nspace_env_cache_t);

/* ---------------------------------------------------------------------- */
/* Callback shapes carried by the caddies                                  */

typedef void (*duva_release_fn_t)(void *cbdata);
typedef void (*duva_op_fn_t)(duva_status_t status, void *cbdata);
typedef void (*duva_info_fn_t)(duva_status_t status, duva_info_t *info, size_t ninfo, void *cbdata,
                               duva_release_fn_t release_fn, void *release_cbdata);
typedef void (*duva_value_fn_t)(duva_status_t status, duva_value_t *kv, void *cbdata);
typedef void (*duva_hdlr_reg_fn_t)(duva_status_t status, size_t refid, void *cbdata);
typedef void (*duva_lookup_fn_t)(duva_status_t status, duva_pdata_t data[], size_t ndata,
                                 void *cbdata);
typedef void (*duva_spawn_fn_t)(duva_status_t status, char nspace[], void *cbdata);
typedef void (*duva_modex_fn_t)(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                                duva_release_fn_t release_fn, void *release_cbdata);
typedef void (*duva_dist_fn_t)(duva_status_t status, duva_device_distance_t *dist, size_t ndist,
                               void *cbdata, duva_release_fn_t release_fn, void *release_cbdata);
typedef void (*duva_iof_output_fn_t)(size_t iofhdlr, duva_iof_channel_t channel,
                                     const duva_proc_t *source, duva_byte_object_t *payload,
                                     duva_info_t info[], size_t ninfo);

/* Every callback a caddy can carry; each call uses one member. */
typedef union {
    duva_op_fn_t opfn;
    duva_info_fn_t infofn;
    duva_value_fn_t valuefn;
    duva_hdlr_reg_fn_t hdlrregfn;
    duva_lookup_fn_t lookupfn;
    duva_spawn_fn_t spawnfn;
    duva_modex_fn_t modexfn;
    duva_dist_fn_t distfn;
    void (*ptr)(void);
} duva_caddy_cbfunc_t;

/* ---------------------------------------------------------------------- */
/* Caddies                                                                 */

/* One registration for forwarded output. */
typedef struct duva_iof_req_t {
    duva_object_t super;
    duva_event_t ev;        /* shifts the registration onto the progress thread */
    duva_peer_t *requestor; /* reference */
    size_t local_id;        /* index in duva_globals.iof_requests */
    size_t remote_id;       /* the requestor's own id for it */
    duva_proc_t *procs;     /* owned */
    size_t nprocs;
    duva_iof_channel_t channels;
    duva_iof_output_fn_t cbfunc;
    duva_hdlr_reg_fn_t regcbfunc;
    void *cbdata;
    /* A server's registration whose reply, and the replay of the cached
     * output that follows it, has not gone yet: output for it is cached
     * meanwhile, so that it comes after the older output, in order. */
    bool replay_pending;
} duva_iof_req_t;
DUVA_CLASS_DECLARATION(duva_iof_req_t);

/* The generic carrier of one call onto the progress thread. Each call fills
 * only the slots it needs; every slot starts as none or 0. */
typedef struct duva_shift_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    duva_status_t status;
    duva_peer_t *peer; /* borrowed */
    uint32_t tag;
    char *nspace;       /* owned */
    duva_rank_t rank;   /* -1 (undefined) */
    duva_object_t *obj; /* reference: an object the call carries */
    void *data;         /* borrowed block of bytes */
    size_t ndata;
    size_t *refid;     /* where a reference id goes */
    duva_info_t *info; /* borrowed */
    size_t ninfo;
    duva_info_t *directives; /* borrowed */
    size_t ndirs;
    void *cd;               /* a request caddy handed over */
    duva_iof_req_t *iofreq; /* borrowed */
    duva_kval_t *kv;        /* reference */
    void *handler;          /* event handler or collective tracker; borrowed */
    bool flag;
    duva_caddy_cbfunc_t cbfunc;
    void *cbdata;
    duva_release_fn_t relcbfunc; /* the host's release function */
    void *relcbdata;
} duva_shift_caddy_t;
DUVA_CLASS_DECLARATION(duva_shift_caddy_t);

/* The callback record of one request: what it carries to the progress
 * thread and what its completion hands back. A caller that blocks waits
 * on a duva::ptl::Wait, not on this record. */
typedef struct duva_cb_t {
    duva_list_item_t super;
    duva_event_t ev; /* shifts or times the request */
    bool checked;
    duva_status_t status; /* the request's outcome */
    duva_scope_t scope;
    duva_buffer_t data; /* embedded reply data */
    duva_caddy_cbfunc_t cbfunc;
    void *cbdata;
    duva_name_t pname; /* owned namespace text; rank undefined */
    char *key;         /* borrowed unless the caller says otherwise */
    duva_value_t *value;
    duva_proc_t *proc;
    duva_pdata_t *pdata; /* the caller's records of a blocking lookup */
    size_t nvals;
    duva_info_t *info; /* owned: the call's copy of the caller's directives */
    size_t ninfo;
    duva_device_distance_t *dist; /* owned: freed with its texts */
    size_t ndist;
    duva_list_t kvs; /* duva_kval_t results, each released by the destructor */
    bool copy;
    struct duva_get_logic_t *lg; /* borrowed */
    bool timer_running;          /* the destructor deletes ev when set */
    duva_info_t *results;        /* results handed back */
    size_t nresults;
    void *hdlr;   /* event-handler record of a registration */
    void *fabric; /* fabric record of a fabric call */
} duva_cb_t;
DUVA_CLASS_DECLARATION(duva_cb_t);

/* Carrier of a query, allocation, job-control, monitoring, credential,
 * fabric or storage request. */
typedef struct duva_query_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    duva_sync_lock_t lock;
    duva_status_t status;
    duva_proc_t *targets; /* owned: freed by the destructor */
    size_t ntargets;
    duva_query_t *queries; /* borrowed */
    size_t nqueries;
    char *nspace;      /* owned */
    duva_info_t *info; /* owned: values destructed and array freed */
    size_t ninfo;
    duva_byte_object_t bo; /* owned bytes */
    duva_list_t results;   /* each element released by the destructor */
    size_t nreplies;
    size_t nrequests;
    duva_info_t *info_results; /* owned: freed by the destructor */
    size_t ninfo_results;
    duva_info_fn_t cbfunc;
    duva_caddy_cbfunc_t cbfunc2; /* the storage query's second callback */
    void *cbdata;
} duva_query_caddy_t;
DUVA_CLASS_DECLARATION(duva_query_caddy_t);

/* One event notification. */
typedef struct duva_notify_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    time_t ts; /* monotonic seconds at creation */
    int room;  /* hotel room while cached, -1 otherwise */
    duva_status_t status;
    duva_proc_t source; /* empty namespace, rank undefined */
    duva_data_range_t range;
    duva_proc_t *targets; /* owned */
    size_t ntargets;
    size_t nleft;      /* targets still to tell; SIZE_MAX at creation */
    duva_proc_t *told; /* owned: the processes counted against nleft */
    size_t ntold;
    duva_proc_t *affected; /* owned */
    size_t naffected;
    bool nondefault;
    duva_info_t *info; /* owned: values destructed and array freed */
    size_t ninfo;
    duva_buffer_t *buf; /* borrowed */
    duva_op_fn_t cbfunc;
    void *cbdata;
} duva_notify_caddy_t;
DUVA_CLASS_DECLARATION(duva_notify_caddy_t);

/* Carrier of one collective tracker onto the progress thread. */
typedef struct duva_trkr_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    struct duva_server_trkr_t *trk; /* reference */
} duva_trkr_caddy_t;
DUVA_CLASS_DECLARATION(duva_trkr_caddy_t);

/* List element holding one info by value; its value is destructed with the
 * element. */
typedef struct duva_infolist_t {
    duva_list_item_t super;
    duva_info_t info;
} duva_infolist_t;
DUVA_CLASS_DECLARATION(duva_infolist_t);

typedef struct duva_querylist_t {
    duva_list_item_t super;
    void *q[3];
} duva_querylist_t;
DUVA_CLASS_DECLARATION(duva_querylist_t);

/* List element pointing at an info array it does not own. */
typedef struct duva_info_caddy_t {
    duva_list_item_t super;
    duva_info_t *info;
    size_t ninfo;
} duva_info_caddy_t;
DUVA_CLASS_DECLARATION(duva_info_caddy_t);

typedef struct duva_proclist_t {
    duva_list_item_t super;
    duva_proc_t proc;
} duva_proclist_t;
DUVA_CLASS_DECLARATION(duva_proclist_t);

/* List element pointing at a process name it does not own. */
typedef struct duva_namelist_t {
    duva_list_item_t super;
    duva_name_t *pname;
} duva_namelist_t;
DUVA_CLASS_DECLARATION(duva_namelist_t);

/* The decision record of one get; every field is zero at construction. */
typedef struct duva_get_logic_t {
    duva_object_t super;
    duva_proc_t p; /* the process whose data is sought */
    bool pntrval;  /* answers may point into the library's own values */
    bool stval;    /* answers go into the caller's value */
    bool optional; /* do not ask the server */
    bool refresh;
    duva_scope_t scope;
} duva_get_logic_t;
DUVA_CLASS_DECLARATION(duva_get_logic_t);

/* ---------------------------------------------------------------------- */
/* The event-handler registry                                              */

/* Handlers registered by this process, filed by the event code. */
typedef struct duva_events_t {
    duva_object_t super;
    size_t nhdlrs;                   /* index the next handler receives */
    struct duva_event_hdlr_t *first; /* reference */
    struct duva_event_hdlr_t *last;  /* reference */
    duva_list_t actives;             /* duva_active_code_t */
    duva_list_t single_events;       /* duva_event_hdlr_t */
    duva_list_t multi_events;
    duva_list_t default_events;
} duva_events_t;
DUVA_CLASS_DECLARATION(duva_events_t);

/* ---------------------------------------------------------------------- */
/* Debug areas                                                             */

/* The debug areas of the client and the server, in the order their fields
 * are laid out: each has a verbosity parameter and a stream per role. The
 * "base" area follows them in every record but is listed apart, because the
 * runtime opens no stream for it. X(area) is applied to each. */
#define DUVA_DEBUG_AREAS(X) X(get) X(connect) X(fence) X(pub) X(spawn) X(event) X(iof)

/* A role's stream id (-1: none) and verbosity of one area. */
#define DUVA_DEBUG_STREAM_FIELDS(area)                                                             \
    int area##_output;                                                                             \
    int area##_verbose;

/* ---------------------------------------------------------------------- */
/* The process-wide record                                                 */

typedef struct duva_globals_t {
    int init_cntr; /* guarded by duva_global_lock */
    /* Set, under duva_global_lock, while the last finalisation runs with
     * that lock let go (it answers the requests still out, tells its server
     * it leaves, tears down): every start-up waits until it is clear. */
    bool finalizing;
    duva_proc_t myid;
    duva_value_t myidval;   /* DUVA_PROC, pointing at its own duva_proc_t */
    duva_value_t myrankval; /* DUVA_PROC_RANK */
    duva_peer_t *mypeer;
    /* Reference: the peer record of this process's own server (in a server,
     * its own peer); none while the process has no server. Every role's
     * calls reach their server through it, and the transport tells a lost
     * server from a lost client of this process by it. */
    duva_peer_t *myserver;
    uid_t uid;
    gid_t gid;
    char *hostname;
    uint32_t appnum;
    pid_t pid;
    uint32_t nodeid;
    int pindex;                /* index the server assigned; -1 until then */
    duva_event_base_t *evbase; /* of the default progress thread */
    int debug_output;          /* stream id, -1 when unset */
    duva_events_t events;
    bool connected;
    bool commits_pending;
    struct timeval event_window;       /* event caching window */
    duva_list_t cached_events;         /* delayed event chains */
    duva_list_t stdin_targets;         /* filled by the forwarded-output code */
    duva_list_t iof_residuals;         /* filled by the forwarded-output code */
    duva_pointer_array_t iof_requests; /* duva_iof_req_t, one reference each */
    int max_events;
    int event_eviction_time;
    duva_hotel_t notifications; /* duva_notify_caddy_t */
    bool tag_output;
    bool xml_output;
    bool timestamp_output;
    uint64_t output_limit;
    bool stdin_forwarding_started;
    duva_list_t nspaces;    /* duva_namespace_t */
    bool external_progress; /* the host drives the event loop */
    duva_iof_flags_t iof_flags;
    duva_topology_t topology;
    bool external_topology;
    duva_cpuset_t cpuset;
} duva_globals_t;

extern duva_globals_t duva_globals;

/* Whether the client is connected to its server. The progress thread sets
 * it when a connection completes or is lost; callers' threads read it. */
static inline bool duva_globals_connected(void)
{
    return __atomic_load_n(&duva_globals.connected, __ATOMIC_ACQUIRE);
}
static inline void duva_globals_set_connected(bool connected)
{
    __atomic_store_n(&duva_globals.connected, connected, __ATOMIC_RELEASE);
}

/* Whether this process is a server that is not also a launcher: the
 * requests such a server makes itself go to its host's operations. */
static inline bool duva_globals_is_plain_server(void)
{
    const uint32_t type = (NULL == duva_globals.mypeer) ? 0 : duva_globals.mypeer->proc_type.type;
    return DUVA_PROC_SERVER == (type & (DUVA_PROC_SERVER | DUVA_PROC_LAUNCHER));
}

/* The namespace record of that exact name in duva_globals.nspaces, or NULL
 * (also for a NULL name). Progress thread, or under the lock that guards
 * the list. */
duva_namespace_t *duva_find_nspace(const char *name) DUVA_NOEXCEPT;

/* Whether the library is initialised: its init count is above zero. The
 * _locked form is for callers that hold duva_global_lock; the other takes
 * the lock for the read. */
static inline bool duva_globals_initialized_locked(void)
{
    return 0 < duva_globals.init_cntr;
}
static inline bool duva_globals_initialized(void)
{
    duva_sync_lock_acquire(&duva_global_lock);
    const bool up = duva_globals_initialized_locked();
    duva_sync_lock_release(&duva_global_lock);
    return up;
}

/* The start of every role's start-up: takes duva_global_lock and, while a
 * finalisation runs with the lock let go (duva_globals.finalizing), waits
 * for it to end, so that a start-up never builds on records being torn
 * down. Returns with the lock held. */
static inline void duva_globals_init_enter(void)
{
    duva_sync_lock_acquire(&duva_global_lock);
    duva_sync_lock_wait_while(&duva_global_lock, &duva_globals.finalizing);
}

/* The start of every role's finalisation. Takes duva_global_lock; when the
 * library is not initialised (*rc DUVA_ERR_INIT) or was initialised more
 * than once (its count goes down by one, *rc 0), releases it again and
 * returns false. Returns true, with the lock still held and the count
 * still 1, to the finalisation that tears the library down. */
bool duva_globals_finalize_last(duva_status_t *rc) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_INCLUDE_GLOBALS_H */
