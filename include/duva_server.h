/*
 * The host's side of an embedded server: the table of operations a resource
 * manager or launcher hands to the library, and the callback types those
 * operations use.
 *
 * The library keeps its own copy of the table; later changes to the host's
 * table have no effect. For every slot:
 *   - an empty slot means the host does not offer the operation: the request
 *     is answered with -47 (DUVA_ERR_NOT_SUPPORTED) and nothing is called;
 *   - a slot that returns 0 has accepted the request and calls the callback
 *     it was given exactly once, later, from any thread;
 *   - a slot that returns anything else calls no callback; the library ends
 *     the request with that status. -157 (DUVA_OPERATION_SUCCEEDED) means
 *     the operation completed at once, where a slot's description allows it.
 * The library calls the slots on its progress thread, or on the calling
 * thread for requests the server process makes for itself. Callbacks may be
 * called on any thread; the library moves their work onto its progress
 * thread.
 *
 * Data handed to a slot is borrowed for the duration of the call unless the
 * slot says otherwise; data handed back through a callback stays the host's
 * until the library calls the release function given with it.
 */
#ifndef DUVA_SERVER_H
#define DUVA_SERVER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <duva_common.h>
#include <duva_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a group operation asks for. */
typedef uint8_t duva_group_operation_t;
#define DUVA_GROUP_CONSTRUCT 0
#define DUVA_GROUP_DESTRUCT 1

/* What a fabric operation asks for. */
typedef uint8_t duva_fabric_operation_t;
#define DUVA_FABRIC_REQUEST_INFO 0
#define DUVA_FABRIC_UPDATE_INFO 1

/* Callback types. Each takes the callback data given with the request. */

/* Frees what was handed back with it. */
typedef void (*duva_release_cbfunc_t)(void *cbdata);

/* Completion of an operation with no data. */
typedef void (*duva_op_cbfunc_t)(duva_status_t status, void *cbdata);

/* Completion of a collective or a data request: data and its size, owned by
 * the caller of the callback until release_fn(release_cbdata) is called. */
typedef void (*duva_modex_cbfunc_t)(duva_status_t status, const char *data, size_t ndata,
                                    void *cbdata, duva_release_cbfunc_t release_fn,
                                    void *release_cbdata);

/* Completion of a lookup: the records found.
 *
 * A record the answer took from the host's store (data published to be read
 * once) may come with a give-back record: key DUVA_LOOKUP_GIVE_BACK
 * (duva_attributes.h), proc the record's publisher, and a DUVA_DATA_ARRAY
 * value of duva_info_t holding the attributes of a publish that puts the
 * record back as it was. The library passes no give-back record on to the
 * requester. When the answer cannot reach the requester (it has gone, or the
 * answer is a failure), the library hands each give-back record to the
 * host's publish operation on the publisher's behalf, so that the data is
 * not lost with the answer. */
typedef void (*duva_lookup_cbfunc_t)(duva_status_t status, duva_pdata_t data[], size_t ndata,
                                     void *cbdata);

/* Completion of a spawn: the new job's namespace. */
typedef void (*duva_spawn_cbfunc_t)(duva_status_t status, char nspace[], void *cbdata);

/* Completion with results: an attribute array kept by the caller of the
 * callback until release_fn(release_cbdata) is called. */
typedef void (*duva_info_cbfunc_t)(duva_status_t status, duva_info_t info[], size_t ninfo,
                                   void *cbdata, duva_release_cbfunc_t release_fn,
                                   void *release_cbdata);

/* Completion of a tool connection: the identity assigned to the tool. */
typedef void (*duva_tool_connection_cbfunc_t)(duva_status_t status, duva_proc_t *proc,
                                              void *cbdata);

/* Hands an accepted socket to the library. */
typedef void (*duva_connection_cbfunc_t)(int incoming_sd, void *cbdata);

/* Completion of a credential request. */
typedef void (*duva_credential_cbfunc_t)(duva_status_t status, duva_byte_object_t *credential,
                                         duva_info_t info[], size_t ninfo, void *cbdata);

/* Completion of a credential validation. */
typedef void (*duva_validation_cbfunc_t)(duva_status_t status, duva_info_t info[], size_t ninfo,
                                         void *cbdata);

/* Slot types, in the order of the table. */
typedef duva_status_t (*duva_server_client_connected_fn_t)(const duva_proc_t *proc,
                                                           void *server_object,
                                                           duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_client_finalized_fn_t)(const duva_proc_t *proc,
                                                           void *server_object,
                                                           duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_abort_fn_t)(const duva_proc_t *proc, void *server_object,
                                                int status, const char msg[], duva_proc_t procs[],
                                                size_t nprocs, duva_op_cbfunc_t cbfunc,
                                                void *cbdata);
typedef duva_status_t (*duva_server_fencenb_fn_t)(const duva_proc_t procs[], size_t nprocs,
                                                  const duva_info_t info[], size_t ninfo,
                                                  char *data, size_t ndata,
                                                  duva_modex_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_dmodex_req_fn_t)(const duva_proc_t *proc,
                                                     const duva_info_t info[], size_t ninfo,
                                                     duva_modex_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_publish_fn_t)(const duva_proc_t *proc, const duva_info_t info[],
                                                  size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                  void *cbdata);
typedef duva_status_t (*duva_server_lookup_fn_t)(const duva_proc_t *proc, char **keys,
                                                 const duva_info_t info[], size_t ninfo,
                                                 duva_lookup_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_unpublish_fn_t)(const duva_proc_t *proc, char **keys,
                                                    const duva_info_t info[], size_t ninfo,
                                                    duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_spawn_fn_t)(const duva_proc_t *proc,
                                                const duva_info_t job_info[], size_t ninfo,
                                                const duva_app_t apps[], size_t napps,
                                                duva_spawn_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_connect_fn_t)(const duva_proc_t procs[], size_t nprocs,
                                                  const duva_info_t info[], size_t ninfo,
                                                  duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_disconnect_fn_t)(const duva_proc_t procs[], size_t nprocs,
                                                     const duva_info_t info[], size_t ninfo,
                                                     duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_register_events_fn_t)(duva_status_t *codes, size_t ncodes,
                                                          const duva_info_t info[], size_t ninfo,
                                                          duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_deregister_events_fn_t)(duva_status_t *codes, size_t ncodes,
                                                            duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_listener_fn_t)(int listening_sd,
                                                   duva_connection_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_notify_event_fn_t)(duva_status_t code,
                                                       const duva_proc_t *source,
                                                       duva_data_range_t range, duva_info_t info[],
                                                       size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                       void *cbdata);
typedef duva_status_t (*duva_server_query_fn_t)(duva_proc_t *proct, duva_query_t *queries,
                                                size_t nqueries, duva_info_cbfunc_t cbfunc,
                                                void *cbdata);
typedef void (*duva_server_tool_connection_fn_t)(duva_info_t *info, size_t ninfo,
                                                 duva_tool_connection_cbfunc_t cbfunc,
                                                 void *cbdata);
typedef void (*duva_server_log_fn_t)(const duva_proc_t *client, const duva_info_t data[],
                                     size_t ndata, const duva_info_t directives[], size_t ndirs,
                                     duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_alloc_fn_t)(const duva_proc_t *client,
                                                duva_alloc_directive_t directive,
                                                const duva_info_t data[], size_t ndata,
                                                duva_info_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_job_control_fn_t)(const duva_proc_t *requestor,
                                                      const duva_proc_t targets[], size_t ntargets,
                                                      const duva_info_t directives[], size_t ndirs,
                                                      duva_info_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_monitor_fn_t)(const duva_proc_t *requestor,
                                                  const duva_info_t *monitor, duva_status_t error,
                                                  const duva_info_t directives[], size_t ndirs,
                                                  duva_info_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_get_cred_fn_t)(const duva_proc_t *proc,
                                                   const duva_info_t directives[], size_t ndirs,
                                                   duva_credential_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_validate_cred_fn_t)(
    const duva_proc_t *proc, const duva_byte_object_t *cred, const duva_info_t directives[],
    size_t ndirs, duva_validation_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_iof_fn_t)(const duva_proc_t procs[], size_t nprocs,
                                              const duva_info_t directives[], size_t ndirs,
                                              duva_iof_channel_t channels, duva_op_cbfunc_t cbfunc,
                                              void *cbdata);
typedef duva_status_t (*duva_server_stdin_fn_t)(const duva_proc_t *source,
                                                const duva_proc_t targets[], size_t ntargets,
                                                const duva_info_t directives[], size_t ndirs,
                                                const duva_byte_object_t *bo,
                                                duva_op_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_grp_fn_t)(duva_group_operation_t op, char grp[],
                                              const duva_proc_t procs[], size_t nprocs,
                                              const duva_info_t directives[], size_t ndirs,
                                              duva_info_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_fabric_fn_t)(const duva_proc_t *requestor,
                                                 duva_fabric_operation_t op,
                                                 const duva_info_t directives[], size_t ndirs,
                                                 duva_info_cbfunc_t cbfunc, void *cbdata);
typedef duva_status_t (*duva_server_client_connected2_fn_t)(const duva_proc_t *proc,
                                                            void *server_object, duva_info_t info[],
                                                            size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                            void *cbdata);

/* The host's operations: 28 slots in this order; any slot may be NULL. */
typedef struct duva_server_module_4_0_0_t {
    duva_server_client_connected_fn_t client_connected;
    duva_server_client_finalized_fn_t client_finalized;
    duva_server_abort_fn_t abort;
    duva_server_fencenb_fn_t fence_nb;
    duva_server_dmodex_req_fn_t direct_modex;
    duva_server_publish_fn_t publish;
    duva_server_lookup_fn_t lookup;
    duva_server_unpublish_fn_t unpublish;
    duva_server_spawn_fn_t spawn;
    duva_server_connect_fn_t connect;
    duva_server_disconnect_fn_t disconnect;
    duva_server_register_events_fn_t register_events;
    duva_server_deregister_events_fn_t deregister_events;
    duva_server_listener_fn_t listener;
    duva_server_notify_event_fn_t notify_event;
    duva_server_query_fn_t query;
    duva_server_tool_connection_fn_t tool_connected;
    duva_server_log_fn_t log;
    duva_server_alloc_fn_t allocate;
    duva_server_job_control_fn_t job_control;
    duva_server_monitor_fn_t monitor;
    duva_server_get_cred_fn_t get_credential;
    duva_server_validate_cred_fn_t validate_credential;
    duva_server_iof_fn_t iof_pull;
    duva_server_stdin_fn_t push_stdin;
    duva_server_grp_fn_t group;
    duva_server_fabric_fn_t fabric;
    duva_server_client_connected2_fn_t client_connected2;
} duva_server_module_t;

/* ---- Server start-up, registration and launch support ---- */

/* Makes this process a server: runs the library's start-up as a server,
 * copies the host's table (NULL: every operation absent) and reads the
 * attributes ("duva.srv.nspace", "duva.srv.rank", "duva.srvr.tmpdir",
 * "duva.sys.tmpdir", "duva.srv.gway", "duva.srv.sched", "duva.iof.local",
 * "duva.singleton", "duva.srvr.share"). 0 when the server is up; a second
 * call while it runs only counts up and returns 0. */
DUVA_EXPORT duva_status_t DUVa_server_init(duva_server_module_t *module, duva_info_t info[],
                                           size_t ninfo) DUVA_NOEXCEPT;

/* Counts one start-up down; the last tears the server down. 0, or -31 when
 * the server is not running. */
DUVA_EXPORT duva_status_t DUVa_server_finalize(void) DUVA_NOEXCEPT;

/* Registers a job's namespace with nlocalprocs local processes and its job
 * data (info stays the caller's until the callback, or the return of the
 * blocking form). A negative nlocalprocs only adds process data
 * ("duva.pdata"). With cbfunc: 0 and cbfunc(status, cbdata) once later;
 * without: the status, -157 where it is 0. -31 when not running.
 *
 * The blocking form thus answers success with -157
 * (DUVA_OPERATION_SUCCEEDED): test it with
 *     DUVA_SUCCESS == rc || DUVA_OPERATION_SUCCEEDED == rc
 * never with DUVA_SUCCESS alone. docs/embedding.md gives the job data the
 * server reads (the node and process maps among it). */
DUVA_EXPORT duva_status_t DUVa_server_register_nspace(const char nspace[], int nlocalprocs,
                                                      duva_info_t info[], size_t ninfo,
                                                      duva_op_cbfunc_t cbfunc,
                                                      void *cbdata) DUVA_NOEXCEPT;

/* Forgets a namespace and everything its processes left behind. cbfunc
 * (or the return of the blocking form when cbfunc is NULL) reports the
 * status; -31 when not running. */
DUVA_EXPORT void DUVa_server_deregister_nspace(const char nspace[], duva_op_cbfunc_t cbfunc,
                                               void *cbdata) DUVA_NOEXCEPT;

/* Registers one local client process with the ids it runs under and the
 * host's object for it (borrowed). Return conventions as for
 * DUVa_server_register_nspace. */
DUVA_EXPORT duva_status_t DUVa_server_register_client(const duva_proc_t *proc, uid_t uid, gid_t gid,
                                                      void *server_object, duva_op_cbfunc_t cbfunc,
                                                      void *cbdata) DUVA_NOEXCEPT;

/* Forgets one local client process; a client that never connected still
 * counts as finalized. cbfunc (when given) reports the status. */
DUVA_EXPORT void DUVa_server_deregister_client(const duva_proc_t *proc, duva_op_cbfunc_t cbfunc,
                                               void *cbdata) DUVA_NOEXCEPT;

/* Node-level attributes every client of this server sees: registering
 * copies each attribute; deregistering removes, per attribute, the first
 * registered one with its key. info stays the caller's. Return conventions
 * as for DUVa_server_register_nspace. */
DUVA_EXPORT duva_status_t DUVa_server_register_resources(duva_info_t info[], size_t ninfo,
                                                         duva_op_cbfunc_t cbfunc,
                                                         void *cbdata) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_server_deregister_resources(duva_info_t info[], size_t ninfo,
                                                           duva_op_cbfunc_t cbfunc,
                                                           void *cbdata) DUVA_NOEXCEPT;

/* The answer to a host's request for a local process's data: status, the
 * process's key-values packed as DUVA_KVAL (valid only during the call). */
typedef void (*duva_dmodex_response_fn_t)(duva_status_t status, char *data, size_t sz,
                                          void *cbdata);

/* Asks this server for the data a local process committed, for another
 * node. The answer always comes through cbfunc, at once when the data is
 * held, otherwise when the process commits (or its namespace arrives). 0,
 * -27 without proc or cbfunc, -31 when not running. */
DUVA_EXPORT duva_status_t DUVa_server_dmodex_request(const duva_proc_t *proc,
                                                     duva_dmodex_response_fn_t cbfunc,
                                                     void *cbdata) DUVA_NOEXCEPT;

/* Adds to *env (a NULL-terminated array the call may grow) what a child
 * process proc needs to find and join this server. 0, -31 when not running,
 * or the failure of a framework's set-up (variables set so far stay). */
DUVA_EXPORT duva_status_t DUVa_server_setup_fork(const duva_proc_t *proc,
                                                 char ***env) DUVA_NOEXCEPT;

/* ---- Launch support ---- */

/* Completion of an application's set-up: the launch data (info, ninfo),
 * kept by the library until the host calls release_fn(release_cbdata)
 * once it has copied what it needs. */
typedef void (*duva_setup_application_cbfunc_t)(duva_status_t status, duva_info_t info[],
                                                size_t ninfo, void *provided_cbdata,
                                                duva_release_cbfunc_t release_fn,
                                                void *release_cbdata);

/* Compresses a ","-separated list of node names into a regular expression
 * (*regex, a new text the caller frees). On the caller's thread; -31 when
 * the server is not running. */
DUVA_EXPORT duva_status_t DUVa_generate_regex(const char *input, char **regex) DUVA_NOEXCEPT;

/* The same for the ranks on each node: nodes separated by ";", ranks and
 * ranges N-M within a node by ",". */
DUVA_EXPORT duva_status_t DUVa_generate_ppn(const char *input, char **ppn) DUVA_NOEXCEPT;

/* Prepares the launch of the application nspace on the node that starts
 * it: the fabric components' blobs and the programming model's environment
 * settings, handed back through cbfunc as launch data to pass on (to
 * DUVa_server_register_nspace and to DUVa_server_setup_local_support on
 * every node). info stays the caller's and must stay valid until cbfunc
 * runs. 0, -31 when not running, -32 without memory. */
DUVA_EXPORT duva_status_t DUVa_server_setup_application(const char nspace[], duva_info_t info[],
                                                        size_t ninfo,
                                                        duva_setup_application_cbfunc_t cbfunc,
                                                        void *cbdata) DUVA_NOEXCEPT;

/* Prepares this node for the processes of nspace from the launch data
 * (info, as for DUVa_server_setup_application): what the fabric
 * components carried becomes part of each child's environment in
 * DUVa_server_setup_fork. With cbfunc: 0 and cbfunc(status, cbdata) once
 * later; without: the status, -157 where it is 0. */
DUVA_EXPORT duva_status_t DUVa_server_setup_local_support(const char nspace[], duva_info_t info[],
                                                          size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                          void *cbdata) DUVA_NOEXCEPT;

/* Collects this node's inventory from the fabric and GPU components:
 * cbfunc(status, info, ninfo, cbdata, release_fn, release_cbdata), info
 * kept by the library until release_fn(release_cbdata). directives stay
 * the caller's until cbfunc runs. 0, -31, -32. */
DUVA_EXPORT duva_status_t DUVa_server_collect_inventory(duva_info_t directives[], size_t ndirs,
                                                        duva_info_cbfunc_t cbfunc,
                                                        void *cbdata) DUVA_NOEXCEPT;

/* Hands an inventory to the fabric and GPU components. With cbfunc: 0 and
 * cbfunc(status, cbdata) once later; without: the status, -157 where it is
 * 0. The arrays stay the caller's. -31, -32. */
DUVA_EXPORT duva_status_t DUVa_server_deliver_inventory(duva_info_t info[], size_t ninfo,
                                                        duva_info_t directives[], size_t ndirs,
                                                        duva_op_cbfunc_t cbfunc,
                                                        void *cbdata) DUVA_NOEXCEPT;

/* The locality text of a cpuset (which objects of the node's topology it
 * covers), for a process's "duva.locstr"; *locality is a new text the
 * caller frees. On the caller's thread. */
DUVA_EXPORT duva_status_t DUVa_server_generate_locality_string(const duva_cpuset_t *cpuset,
                                                               char **locality) DUVA_NOEXCEPT;

/* The text form of a cpuset ("<source>:<list>"), a new text the caller
 * frees. On the caller's thread. */
DUVA_EXPORT duva_status_t DUVa_server_generate_cpuset_string(const duva_cpuset_t *cpuset,
                                                             char **cpuset_string) DUVA_NOEXCEPT;

/* ---- Process sets ---- */

/* Announces the named set of processes to this node: the local processes
 * and the server's own handlers registered for "PROCESS SET DEFINED" (-55)
 * hear of it, with the name in "duva.pset.nm" and the members in
 * "duva.pset.mems" (a data array of processes), and processes that register
 * later hear of it from the notification cache. Name and members are
 * copied. A second definition of a name adds a second set. Blocks until the
 * set is in place: -157 then, -31 when not running, -27 without a name or
 * with members missing, -32 without memory. Not to be called on the
 * library's progress thread (from inside a host operation). */
DUVA_EXPORT duva_status_t DUVa_server_define_process_set(const duva_proc_t *members,
                                                         size_t nmembers,
                                                         const char *pset_name) DUVA_NOEXCEPT;

/* Removes the first set of that name (none: nothing is removed) and
 * announces "PROCESS SET DELETED" (-56) with the name in "duva.pset.nm",
 * also for a name it does not know. Return values and threading as for
 * DUVa_server_define_process_set. */
DUVA_EXPORT duva_status_t DUVa_server_delete_process_set(const char *pset_name) DUVA_NOEXCEPT;

/* ---- Forwarded output ---- */

/* Hands one chunk of a process's output (channel 0x2 standard output, 0x4
 * standard error, 0x8 diagnostics) to the server: it is written locally
 * when the server writes forwarded output ("duva.iof.local"), sent to
 * every client or tool that asked for the source's output on that channel,
 * and kept for a later request when none did (at most the parameter
 * max_iof_cache chunks and max_iof_cache_bytes bytes, the oldest dropped
 * first). With cbfunc: 0, and
 * cbfunc(status, cbdata) once later; source, bo and info stay the
 * caller's and must stay valid until then. Without: the status, -157
 * where it is 0. -31 when the server is not running. */
DUVA_EXPORT duva_status_t DUVa_server_IOF_deliver(
    const duva_proc_t *source, duva_iof_channel_t channel, const duva_byte_object_t *bo,
    const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_H */
