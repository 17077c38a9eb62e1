/*
 * The process-management library's public interface. Include this header
 * only; it pulls in the rest.
 *
 * Below: the client calls. A process becomes a client with DUVa_Init and
 * stops being one with DUVa_Finalize; every other call here answers
 * DUVA_ERR_INIT (-31) outside that span. Calls that need the server answer
 * DUVA_ERR_UNREACH (-25) when the process is not connected to one.
 * Blocking calls wait on the caller's thread while the library's progress
 * thread does the work; callbacks of the non-blocking calls run on the
 * progress thread and must not block.
 */
#ifndef DUVA_H
#define DUVA_H

#include <duva_attributes.h>
#include <duva_common.h>
#include <duva_credentials.h>
#include <duva_data.h>
#include <duva_events.h>
#include <duva_progress.h>
#include <duva_server.h>
#include <duva_strings.h>
#include <duva_tool.h>
#include <duva_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The keys the client calls read are in duva_attributes.h. */

/* Completion of a get: the status and, on success, the value. The value is
 * lent for the call; a callback that keeps it copies it. */
typedef void (*duva_value_cbfunc_t)(duva_status_t status, duva_value_t *kv, void *cbdata);

/* Makes the calling process a client: starts the library, takes its
 * identity from DUVA_NAMESPACE and DUVA_RANK (else "singleton.<host>.<pid>"
 * rank 0), connects to its server and fetches its job's data. proc (may be
 * NULL) receives the identity. 0; -25 when no server was reached (the
 * process then runs as a singleton on its own job data and the library
 * stays initialised); -30 for DUVA_NAMESPACE without DUVA_RANK; -31 when
 * the "usock" transport is demanded or a module is missing; -1 when the
 * server's answer is unusable; otherwise the failure. A later call counts
 * up, tries to connect again when not connected, and returns the outcome
 * of the first. */
DUVA_EXPORT duva_status_t DUVa_Init(duva_proc_t *proc, duva_info_t info[],
                                    size_t ninfo) DUVA_NOEXCEPT;

/* 1 while the library is initialised, else 0. */
DUVA_EXPORT int DUVa_Initialized(void) DUVA_NOEXCEPT;

/* The library's version text. */
DUVA_EXPORT const char *DUVa_Get_version(void) DUVA_NOEXCEPT;

/* Counts one DUVa_Init down; the last one tells the server (waiting at most
 * 2 seconds for its answer) and tears the client down. With
 * "duva.embed.barrier" true it first fences the whole namespace. 0; -31
 * without a matching DUVa_Init; -25 when the server could no longer be
 * told (the client is torn down all the same). */
DUVA_EXPORT duva_status_t DUVa_Finalize(const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;

/* Asks the server to abort procs (none: the caller's whole job) with status
 * and msg (may be NULL); returns once the server has answered. 0 when the
 * abort was accepted; -31, -25 (not connected, or the connection was lost
 * before the answer), or the server's refusal: -47 when its host cannot
 * abort, -23 when the host refuses the caller (a tool, of no job), or the
 * host's own failure. */
DUVA_EXPORT duva_status_t DUVa_Abort(int status, const char msg[], duva_proc_t procs[],
                                     size_t nprocs) DUVA_NOEXCEPT;

/* Stores key with a copy of val for the calling process under scope (1
 * local, 2 remote, 3 global, 4 internal, never committed). Keys beginning
 * with "duva" are the library's and are ignored (0). -27 for a NULL key, a
 * key of 512 characters or more, a NULL value, or a scope other than these
 * four. */
DUVA_EXPORT duva_status_t DUVa_Put(duva_scope_t scope, const char key[],
                                   duva_value_t *val) DUVA_NOEXCEPT;

/* Stores key with a copy of val for the process proc in this process's
 * own data store at internal scope (never committed) and waits for the
 * store. -31 before initialisation; -27 for a NULL process, a NULL key, a
 * key of 512 characters or more, or a NULL value. */
DUVA_EXPORT duva_status_t DUVa_Store_internal(const duva_proc_t *proc, const char key[],
                                              duva_value_t *val) DUVA_NOEXCEPT;

/* Sends everything put with scope 1, 2 or 3 since the last commit to the
 * server and waits for its answer; a value put with scope 3 travels once.
 * The commit is one message, and a message holds at most 16 MiB (the
 * parameter ptl_base_max_msg_size, in MiB): a commit whose only value is a
 * byte object under a key of k characters fits when the value has at most
 * 16 MiB - k - 18 bytes (- 26 with DUVA_BFROP_BUFFER_FULLY_DESC buffers).
 * 0 at once for a singleton or a server; -37 for a commit that would not
 * fit, refused before anything is sent (the connection stays, and the data
 * are sent by the next commit that fits: put a key again to replace its
 * value); -25 when not connected or the connection was lost (the data are
 * then sent again by the next commit). */
DUVA_EXPORT duva_status_t DUVa_Commit(void) DUVA_NOEXCEPT;

/* Fences procs (none: the caller's whole namespace) with the directives in
 * info. The blocking form returns the fence's status (0 at once for a
 * singleton); the non-blocking form returns 0 and reports through cbfunc,
 * or fails at once (-25 not connected, -27 procs NULL with nprocs above 0)
 * without calling it. A connection lost before the answer reports -25. */
DUVA_EXPORT duva_status_t DUVa_Fence(const duva_proc_t procs[], size_t nprocs,
                                     const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Fence_nb(const duva_proc_t procs[], size_t nprocs,
                                        const duva_info_t info[], size_t ninfo,
                                        duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* The value of key for proc (NULL proc: any process of this process's
 * namespace, the undefined rank: the value of the first process found
 * holding key, asked of the server when this process does not hold it; ask
 * for the job's own data with the wildcard rank), or with no key every
 * value of proc as a DUVA_DATA_ARRAY of DUVA_INFO. Answered from this
 * process's own data when possible, else asked of the server. *val is a new value the caller
 * releases (duva_value_destruct, then free), except under "duva.get.pntrs" (answers about the own
 * identity then point into the library) and "duva.get.static" (written into the value *val points
 * at). -27 for no proc and no key, a wildcard rank without key, a key of 512 characters or more;
 * -46 when the data are not found (also at once for an optional request or a "duva" key of the own
 * namespace that is not held). */
DUVA_EXPORT duva_status_t DUVa_Get(const duva_proc_t *proc, const char key[],
                                   const duva_info_t info[], size_t ninfo,
                                   duva_value_t **val) DUVA_NOEXCEPT;
/* The same without waiting: 0 when cbfunc will be called (always on the
 * progress thread, also for answers known at once), an error otherwise
 * (-27 also for a NULL cbfunc or "duva.get.static"). */
DUVA_EXPORT duva_status_t DUVa_Get_nb(const duva_proc_t *proc, const char key[],
                                      const duva_info_t info[], size_t ninfo,
                                      duva_value_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* Starts a new job of the napps applications with the job directives in
 * job_info. A process connected to a server asks the server (which asks
 * its host); a server that is not a launcher asks its own host; a launcher
 * without a server starts the processes itself. Each application needs a
 * command or an argument vector; a missing working directory is the
 * caller's, a missing argument vector the command's base name, and the
 * command's base name is put in front of a vector that starts with another
 * name. "duva.setup.env" (among the job directives: for every application;
 * among one application's: for it) adds the programming models'
 * environment, "duva.parent" names the parent process of a server's own
 * spawn. The library works on copies: job_info and apps stay the caller's
 * and unchanged.
 * The non-blocking form returns 0 when cbfunc will be called once with the
 * status and the new job's namespace (empty when none came), -157 when
 * the host completed the spawn at once (no callback), or a failure: -31
 * before initialisation, -25 when no server, host or launcher can take it,
 * -27 for an application without command and argument vector, -46 for a
 * "duva.parent" the server does not serve, -47 when nothing can start
 * processes here. The blocking form returns the spawn's status and writes
 * the namespace (empty when none came) into nspace when given. */
DUVA_EXPORT duva_status_t DUVa_Spawn(const duva_info_t job_info[], size_t ninfo,
                                     const duva_app_t apps[], size_t napps,
                                     duva_nspace_t nspace) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Spawn_nb(const duva_info_t job_info[], size_t ninfo,
                                        const duva_app_t apps[], size_t napps,
                                        duva_spawn_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* The processes of nspace (NULL or empty: of every known namespace) on
 * nodename (NULL: this node). *procs is a new array the caller frees. 0,
 * -46 when nothing is known, -36 for data of the wrong type, -32. */
DUVA_EXPORT duva_status_t DUVa_Resolve_peers(const char *nodename, const char *nspace,
                                             duva_proc_t **procs, size_t *nprocs) DUVA_NOEXCEPT;

/* The nodes nspace (NULL or empty: every known namespace) runs on, as a new
 * comma-separated text the caller frees. 0, -46, -36, -32. */
DUVA_EXPORT duva_status_t DUVa_Resolve_nodes(const char *nspace, char **nodelist) DUVA_NOEXCEPT;

/* Asks about the system with a set of queries. The first query whose first
 * key has a handler in this process decides who answers: "duva.qry.attrs"
 * (which functions the client, server, host or tool offer and which
 * attributes each accepts, named by the query's qualifiers; one entry per
 * answered qualifier, -46 when nothing was found) is answered here, or by
 * the server for the server's and the host's functions; "duva.qry.asrvrs"
 * lists the servers this process can reach. A query carrying
 * "duva.qry.rfsh" (no value or true) before such a query sends the whole
 * set to the server at once; otherwise the set is answered from this
 * process's own data where the storage framework can complete it, else by
 * the server (in a server that is not a launcher: by the host's query
 * operation, -47 without one). Qualifiers "duva.procid", "duva.nspace" and
 * "duva.rank" name the process a query is about. Every entry a server
 * answers is also kept in this process's own data at internal scope.
 * Qualifiers given with a count of 0 are counted up to the array's end
 * mark. The queries and their qualifiers belong to the caller and must
 * live until cbfunc has run. 0 when cbfunc will be called once with the
 * status, the answer (lent until the caller calls the release function
 * with its data) and the callback data; -31 before initialisation, -27 for
 * no queries, no cbfunc, or qualifiers without a count or an end mark, -25
 * without a server. */
DUVA_EXPORT duva_status_t DUVa_Query_info_nb(duva_query_t queries[], size_t nqueries,
                                             duva_info_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
/* The same, waiting: *info becomes a new array of *ninfo entries (NULL and
 * 0 without an answer) that the caller releases: duva_value_destruct on
 * each value, then free. */
DUVA_EXPORT duva_status_t DUVa_Query_info(duva_query_t queries[], size_t nqueries,
                                          duva_info_t **info, size_t *ninfo) DUVA_NOEXCEPT;

/* ---- Fabrics ---- */

/* Registers a fabric: its description (attributes) lands in fabric->info
 * and fabric->ninfo, which the record owns until DUVa_Fabric_deregister.
 * directives (may be NULL) say which fabric is meant. In a client or tool
 * the server is asked; in a server the fabric components are asked first,
 * then the host's fabric operation (-47 without one). The blocking form
 * returns the registration's status; -31 before initialisation, -25 when
 * not connected or the connection was lost. The non-blocking form returns
 * 0 when cbfunc will be called (on the progress thread or the host's),
 * -157 when it completed at once (cbfunc is not called), or the failure;
 * fabric must live until cbfunc has run. */
DUVA_EXPORT duva_status_t DUVa_Fabric_register(duva_fabric_t *fabric,
                                               const duva_info_t directives[],
                                               size_t ndirs) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Fabric_register_nb(duva_fabric_t *fabric,
                                                  const duva_info_t directives[], size_t ndirs,
                                                  duva_op_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;

/* Refreshes a registered fabric's description (the old one is replaced).
 * Results as for the registration. */
DUVA_EXPORT duva_status_t DUVa_Fabric_update(duva_fabric_t *fabric) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Fabric_update_nb(duva_fabric_t *fabric, duva_op_cbfunc_t cbfunc,
                                                void *cbdata) DUVA_NOEXCEPT;

/* Forgets a fabric: frees its description and empties the record; nothing
 * is sent. The blocking form returns 0; the non-blocking form completes at
 * once, returns -157 and never calls cbfunc. */
DUVA_EXPORT duva_status_t DUVa_Fabric_deregister(duva_fabric_t *fabric) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Fabric_deregister_nb(duva_fabric_t *fabric, duva_op_cbfunc_t cbfunc,
                                                    void *cbdata) DUVA_NOEXCEPT;

/* ---- Topology and device distances ---- */

/* Fills topo with the node's topology (the library's own, which topo then
 * borrows: the caller must not destroy it). -31 before initialisation. */
DUVA_EXPORT duva_status_t DUVa_Load_topology(duva_topology_t *topo) DUVA_NOEXCEPT;

/* Turns a cpuset text ("hwloc:0x3", as DUVa_server_generate_cpuset_string
 * gives it) into cpuset, whose bitmap the caller then owns. -31 before
 * initialisation. */
DUVA_EXPORT duva_status_t DUVa_Parse_cpuset_string(const char *cpuset_string,
                                                   duva_cpuset_t *cpuset) DUVA_NOEXCEPT;

/* The calling process's (binding 0) or thread's (binding 1) binding.
 * -31 before initialisation. */
DUVA_EXPORT duva_status_t DUVa_Get_cpuset(duva_cpuset_t *cpuset, int binding) DUVA_NOEXCEPT;

/* Which parts of the node two processes with the locality texts share
 * ("duva.locstr" values). -31 before initialisation. */
DUVA_EXPORT duva_status_t DUVa_Get_relative_locality(const char *locality1, const char *locality2,
                                                     duva_locality_t *locality) DUVA_NOEXCEPT;

/* Completion of a distance computation: the distances, lent until
 * release_fn(release_cbdata) is called. */
typedef void (*duva_device_dist_cbfunc_t)(duva_status_t status, duva_device_distance_t *dist,
                                          size_t ndist, void *cbdata,
                                          duva_release_cbfunc_t release_fn, void *release_cbdata);

/* The distances from cpuset (NULL: this process's binding) to the devices
 * of topo (NULL: the node's), filtered by info. Computed here when this
 * process can, else asked of the server. The blocking form hands back a new
 * array of *ndist entries (NULL and 0 without any) that the caller frees
 * (each uuid and osname, then the array). The non-blocking form returns 0
 * when cbfunc will be called on the progress thread; -31 before
 * initialisation, -25 when the server cannot be asked. */
DUVA_EXPORT duva_status_t DUVa_Compute_distances(duva_topology_t *topo, duva_cpuset_t *cpuset,
                                                 duva_info_t info[], size_t ninfo,
                                                 duva_device_distance_t **distances,
                                                 size_t *ndist) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Compute_distances_nb(duva_topology_t *topo, duva_cpuset_t *cpuset,
                                                    duva_info_t info[], size_t ninfo,
                                                    duva_device_dist_cbfunc_t cbfunc,
                                                    void *cbdata) DUVA_NOEXCEPT;

/* Asks the resource manager for a new (1), extended (2), released (3) or
 * reacquired (4) allocation described by info (the directive is passed on
 * unchecked). Sent to the server (command 17), or in a server that is not
 * a launcher handed to the host's allocate operation (-47 without one,
 * else what the host returns). 0 when cbfunc will be called once as for
 * DUVa_Query_info_nb; -31, -25 without a server, or the packing failure.
 * Every entry answered is also kept in this process's own data. */
DUVA_EXPORT duva_status_t DUVa_Allocation_request_nb(duva_alloc_directive_t directive,
                                                     duva_info_t *info, size_t ninfo,
                                                     duva_info_cbfunc_t cbfunc,
                                                     void *cbdata) DUVA_NOEXCEPT;
/* The same, waiting: *results (NULL and 0 first, and without an answer)
 * becomes a new array of *nresults entries the caller releases as for
 * DUVa_Query_info. results and nresults may be NULL. */
DUVA_EXPORT duva_status_t DUVa_Allocation_request(duva_alloc_directive_t directive,
                                                  duva_info_t *info, size_t ninfo,
                                                  duva_info_t **results,
                                                  size_t *nresults) DUVA_NOEXCEPT;

/* Publishing. Data is published under keys for other processes to look up;
 * the host behind the server holds it. The attributes ("duva.wait",
 * "duva.range", "duva.persist", ...) pass to the host unread; the server
 * adds "duva.euid", the caller's user as the server verified it.
 *
 * DUVa_Publish publishes each attribute of info as one key and its value
 * and returns the host's answer; -27 for a NULL info. DUVa_Lookup looks up
 * the keys of the records in data (records with an empty key are skipped;
 * none left: -27) and writes into each record the publisher and a copy of
 * the value found for its key (the caller releases it with
 * duva_value_destruct); records nothing was found for are left as they
 * were. DUVa_Unpublish withdraws the caller's keys (NULL: all of them).
 * The non-blocking forms return 0 when the request went out and report
 * through cbfunc (on the progress thread; the records handed to a lookup's
 * cbfunc are lent for the call); -27 for a lookup without keys. Every call
 * answers -31 before initialisation and -25 when not connected; a
 * connection lost before the answer reports -25. */
DUVA_EXPORT duva_status_t DUVa_Publish(const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Publish_nb(const duva_info_t info[], size_t ninfo,
                                          duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Lookup(duva_pdata_t data[], size_t ndata, const duva_info_t info[],
                                      size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Lookup_nb(char **keys, const duva_info_t info[], size_t ninfo,
                                         duva_lookup_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Unpublish(char **keys, const duva_info_t info[],
                                         size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Unpublish_nb(char **keys, const duva_info_t info[], size_t ninfo,
                                            duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* Connects (disconnects) the processes of procs, a collective: every
 * participant on this node calls it with the same list, and the server
 * hands the list to the host once all of them have (a list whose processes
 * all run on this node completes without the host). With "duva.timeout"
 * (seconds) a connect that the host has not completed in time reports -24.
 * Once connected, the other jobs' data can be got. The blocking forms
 * return the collective's status, the non-blocking forms 0 when the
 * request went out and report through cbfunc. -27 without processes, -31
 * before initialisation, -25 when not connected or the connection was lost
 * before the answer. */
DUVA_EXPORT duva_status_t DUVa_Connect(const duva_proc_t procs[], size_t nprocs,
                                       const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Connect_nb(const duva_proc_t procs[], size_t nprocs,
                                          const duva_info_t info[], size_t ninfo,
                                          duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Disconnect(const duva_proc_t procs[], size_t nprocs,
                                          const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Disconnect_nb(const duva_proc_t procs[], size_t nprocs,
                                             const duva_info_t info[], size_t ninfo,
                                             duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;

/* Asks for an action on processes or jobs: the directives ("duva.jctrl.kill",
 * "duva.jctrl.term", "duva.jctrl.sig", "duva.jctrl.preempt", ...) are the
 * host's to interpret; targets NULL (or none) means the caller's own
 * namespace. Clean-up registrations ("duva.reg.cleanup" a file,
 * "duva.reg.cleanupdir" a directory, with "duva.clnup.recurse",
 * "duva.clnup.lvtop" and "duva.clnup.ignore") are recorded by the server
 * for removal when the caller's namespace (or the caller itself, when it
 * names itself) ends; for other targets only when the host accepts them.
 * Sent to the server (command 18), or in a server that is not a launcher
 * handed to the host's job_control (-47 without one). 0 when cbfunc will
 * be called once with the status and the host's results (lent until the
 * release function is called with its data): -49 when the connection was
 * lost first, the unpacking failure for a reply that cannot be read. -31,
 * -25 without a server. */
DUVA_EXPORT duva_status_t DUVa_Job_control_nb(const duva_proc_t targets[], size_t ntargets,
                                              const duva_info_t directives[], size_t ndirs,
                                              duva_info_cbfunc_t cbfunc,
                                              void *cbdata) DUVA_NOEXCEPT;
/* The same, waiting: *results becomes a new array of *nresults entries the
 * caller releases as for DUVa_Query_info (both may be NULL: nothing is
 * handed out). */
DUVA_EXPORT duva_status_t DUVa_Job_control(const duva_proc_t targets[], size_t ntargets,
                                           const duva_info_t directives[], size_t ndirs,
                                           duva_info_t **results, size_t *nresults) DUVA_NOEXCEPT;

/* Asks to be watched: monitor "duva.monitor.mbeat" expects heartbeats every
 * "duva.monitor.btime" seconds (a uint32) and raises -109 to the caller's
 * namespace when an interval passes without one; "duva.monitor.fmon" (the
 * path) expects the file to change ("duva.monitor.fsize",
 * "duva.monitor.faccess", "duva.monitor.fmod", checked every
 * "duva.monitor.ftime" seconds) and raises -110 after
 * "duva.monitor.fdrop" checks without a change. Other monitors go to the
 * host. Sent to the server (command 19), in a server that is not a
 * launcher to the host's monitor. The monitor "duva.monitor.beat" sends one
 * heartbeat and is never answered: cbfunc is not called. Results and
 * failures as for DUVa_Job_control_nb; -27 without a monitor. */
DUVA_EXPORT duva_status_t DUVa_Process_monitor_nb(const duva_info_t *monitor, duva_status_t error,
                                                  const duva_info_t directives[], size_t ndirs,
                                                  duva_info_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;
/* The same, waiting; a heartbeat returns once it is on its way. */
DUVA_EXPORT duva_status_t DUVa_Process_monitor(const duva_info_t *monitor, duva_status_t error,
                                               const duva_info_t directives[], size_t ndirs,
                                               duva_info_t **results,
                                               size_t *nresults) DUVA_NOEXCEPT;

/* Logs the entries of data through the server's logging framework (command
 * 16), which adds the caller as "duva.log.source" and the time of the call
 * as "duva.log.tstmp"; each entry's key names its channel
 * ("duva.log.stdout", "duva.log.stderr", "duva.log.syslog", or the host's
 * log). 0 when cbfunc will be called once with the server's answer; -27
 * without data, -31, -25 without a server, -47 in a server process. */
DUVA_EXPORT duva_status_t DUVa_Log_nb(const duva_info_t data[], size_t ndata,
                                      const duva_info_t directives[], size_t ndirs,
                                      duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
/* The same, waiting for the server's answer. */
DUVA_EXPORT duva_status_t DUVa_Log(const duva_info_t data[], size_t ndata,
                                   const duva_info_t directives[], size_t ndirs) DUVA_NOEXCEPT;

/* ---- Forwarded input and output ---- */

/* Receives one chunk of forwarded output of a registration made by
 * DUVa_IOF_pull: its reference id, the channel, the process that wrote it,
 * the bytes and the attributes the server added. Runs on the progress
 * thread; everything handed over is the library's and valid only during
 * the call. */
typedef void (*duva_iof_cbfunc_t)(size_t iofhdlr, duva_iof_channel_t channel,
                                  const duva_proc_t *source, duva_byte_object_t *payload,
                                  duva_info_t info[], size_t ninfo);

/* Asks the server for the output of procs on channels (standard output
 * 0x2, standard error 0x4, diagnostics 0x8; standard input 0x1 is refused
 * with -47). Each chunk goes to cbfunc, or, without one, is written to this
 * process's own output as its output-format attributes ask. With regcbfunc:
 * 0, and regcbfunc(status, reference id) once the server answered (all
 * bits set on failure). Without: the reference id (0 or more) or a
 * negative status. -31 before initialisation, -25 when not connected, -49
 * when the connection was lost before the answer. The arrays stay the
 * caller's. */
DUVA_EXPORT duva_status_t DUVa_IOF_pull(const duva_proc_t procs[], size_t nprocs,
                                        const duva_info_t directives[], size_t ndirs,
                                        duva_iof_channel_t channel, duva_iof_cbfunc_t cbfunc,
                                        duva_hdlr_reg_cbfunc_t regcbfunc,
                                        void *regcbdata) DUVA_NOEXCEPT;

/* Cancels the registration iofhdlr. With cbfunc: 0 and cbfunc(status)
 * later (-27 there for an unknown reference id); without: the server's
 * status, -27 for an unknown reference id. -31 before initialisation, -47
 * in a server that is not a launcher, -25 when not connected, -49 when the
 * connection was lost before the answer. */
DUVA_EXPORT duva_status_t DUVa_IOF_deregister(size_t iofhdlr, const duva_info_t directives[],
                                              size_t ndirs, duva_op_cbfunc_t cbfunc,
                                              void *cbdata) DUVA_NOEXCEPT;

/* With bo: sends its bytes to the standard input of targets (in a server
 * that is not a launcher, through the host's push_stdin; -47 without one).
 * With cbfunc: 0 and cbfunc(status) later; without: the status (-49 when
 * the connection was lost before the answer). Without bo: starts
 * forwarding this process's own standard input to targets when the
 * directives hold "duva.iof.stdin" (once a process) and returns -157. -31
 * before initialisation. The arrays and bo stay the caller's. */
DUVA_EXPORT duva_status_t DUVa_IOF_push(const duva_proc_t targets[], size_t ntargets,
                                        duva_byte_object_t *bo, const duva_info_t directives[],
                                        size_t ndirs, duva_op_cbfunc_t cbfunc,
                                        void *cbdata) DUVA_NOEXCEPT;

/* Groups: named sets of processes, constructed collectively or formed by
 * invitation. An answer to an invitation: accept or decline. */
typedef int32_t duva_group_opt_t;
#define DUVA_GROUP_DECLINE 0
#define DUVA_GROUP_ACCEPT 1

/* Constructs the group grp of procs: every member on this node calls it
 * with the same list, and the server completes it at once (members all on
 * this node, or "duva.grp.lcl") or through the host ("duva.grp.actxid"
 * asks the host for a context identifier). The results hold
 * "duva.grp.ctxid" (a size; all bits set when none was assigned) in a new
 * array the caller releases (duva_value_destruct on each value, then
 * free); the callback of the non-blocking form gets them lent until it
 * calls the release function. "duva.embed.barrier" is added (true) unless
 * the caller sets it. -27 without processes. */
DUVA_EXPORT duva_status_t DUVa_Group_construct(const char grp[], const duva_proc_t procs[],
                                               size_t nprocs, const duva_info_t info[],
                                               size_t ninfo, duva_info_t **results,
                                               size_t *nresults) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Group_construct_nb(const char grp[], const duva_proc_t procs[],
                                                  size_t nprocs, const duva_info_t info[],
                                                  size_t ninfo, duva_info_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;

/* Destructs (leaves) the group grp: a collective of its members on this
 * node, completed by the host. -27 without a group, -46 for a group the
 * server does not know; leaving is answered -47. */
DUVA_EXPORT duva_status_t DUVa_Group_destruct(const char grp[], const duva_info_t info[],
                                              size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Group_destruct_nb(const char grp[], const duva_info_t info[],
                                                 size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                 void *cbdata) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Group_leave(const char grp[], const duva_info_t info[],
                                           size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Group_leave_nb(const char grp[], const duva_info_t info[],
                                              size_t ninfo, duva_op_cbfunc_t cbfunc,
                                              void *cbdata) DUVA_NOEXCEPT;

/* Invites procs into the group grp: raises GROUP-INVITED (-159) to them
 * and counts their acceptances (-161). The invitation completes when each
 * listed process (a wildcard rank stands for a whole job and is not waited
 * for) has accepted; the caller counts as accepted when it is listed. It
 * fails with -162 when a listed process declines and with -163 when one
 * terminates. The blocking form then announces GROUP-CONSTRUCT-COMPLETE
 * (-166) to the members and returns the status of that announcement; the
 * results it hands back are NULL and 0. The non-blocking form waits for
 * the invitation to go out, returns 0 and reports its outcome through
 * cbfunc. -27 without group or processes. The attributes are not used. */
DUVA_EXPORT duva_status_t DUVa_Group_invite(const char grp[], const duva_proc_t procs[],
                                            size_t nprocs, const duva_info_t info[], size_t ninfo,
                                            duva_info_t **results, size_t *nresults) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Group_invite_nb(const char grp[], const duva_proc_t procs[],
                                               size_t nprocs, const duva_info_t info[],
                                               size_t ninfo, duva_info_cbfunc_t cbfunc,
                                               void *cbdata) DUVA_NOEXCEPT;

/* Answers an invitation: accepted (-161) with DUVA_GROUP_ACCEPT, declined
 * (-162) otherwise, to leader, or with no leader to every process of the
 * session. The group and the attributes are not used. The status is that
 * of the answer's delivery. */
DUVA_EXPORT duva_status_t DUVa_Group_join(const char grp[], const duva_proc_t *leader,
                                          duva_group_opt_t opt, const duva_info_t info[],
                                          size_t ninfo) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t DUVa_Group_join_nb(const char grp[], const duva_proc_t *leader,
                                             duva_group_opt_t opt, const duva_info_t info[],
                                             size_t ninfo, duva_op_cbfunc_t cbfunc,
                                             void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_H */
