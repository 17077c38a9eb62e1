/*
 * The operations table of the stand-in host program: the slots a job of
 * clients on one node needs (connection, finalization, abort, fence and
 * direct modex) and the event slots (register_events, notify_event), each
 * answering in the table's mode (host_ops.h).
 *
 * The event slots record every call (set_record). An event reaching
 * notify_event may carry a request to the host in "duva_host.request" (a
 * string): "define-pset NAME" defines the process set NAME of every rank
 * of the job, "delete-pset NAME" deletes it, and "notify CODE" raises the
 * event CODE to the job's namespace ("duva.evrange" naming the namespace).
 * The host carries a request out on a thread of its own after the slot has
 * returned, so that clients can drive what the host does.
 *
 * The fabric slot hands back a small description of this host's one
 * fabric for a registration (operation 0) and for an update (1): the
 * fabric's identifier "duva_host.loopback", its vendor "duva_host" and its
 * plane "lo". Every call is recorded as "fabric OP KEY..." with the keys of
 * the directives it was given.
 *
 * A tool that connects is given the identity it brings, or a namespace of
 * its own ("tool-<host pid>-<n>", rank 0). A credential the host hands out
 * is the text "duva_host:<nspace>.<rank>" of the requester, typed
 * "duva.sec.ctype" = "duva_host"; validation accepts exactly the
 * credentials the host handed out (-12 for any other text, whatever its
 * form) and answers with the same type. The three slots record their calls: "tool_connected
 * NSPACE:RANK", "get_credential NSPACE:RANK", "validate_credential NSPACE:RANK SIZE". In the inline
 * mode the credential slots answer -47: an answer given at once cannot carry a credential.
 *
 * The request slots answer for the job the host runs: query answers the
 * job's size ("duva.job.size", "duva.univ.size"), the number of its
 * processes on this node ("duva.local.size") and its namespace
 * ("duva.nspace"), the namespaces it knows ("duva.qry.nsinfo": an array
 * of one entry per namespace, each an array holding its "duva.nspace"),
 * its server's contact text ("duva.srvr.uri", set_server_uri), -46 when it
 * knows none of the keys asked; allocate
 * answers DUVA_ERR_NOT_SUPPORTED, or with set_grant a fixed grant
 * ("duva.alloc.netid" "grant-1"); job_control signals, kills
 * ("duva.jctrl.kill", SIGKILL) or terminates ("duva.jctrl.term", SIGTERM)
 * the processes it names, for real (set_signaller, and the spawner for a
 * spawned job's), accepts the other directives, and authorises clean-up
 * registrations and signals only for the requester's own job and the jobs
 * it spawned (a tool's, of no job, only with set_grant): others are
 * refused DUVA_ERR_NO_PERMISSIONS; monitor and log accept everything, except a
 * cancel of monitors, which finds none the host keeps (DUVA_ERR_NOT_FOUND). Each of them records
 * its calls (set_record): "query NSPACE:RANK KEYS", "allocate NSPACE:RANK
 * DIRECTIVE KEYS", "job_control NSPACE:RANK TARGETS DIRECTIVES" (a data
 * array of entries shown as key[inner,keys]), "monitor NSPACE:RANK KEY
 * ERROR DIRECTIVES", "log NSPACE:RANK KEY=VALUE...".
 *
 * iof_pull is acknowledged: the host hands all its processes' output to
 * the server, which sends it to whoever asked. push_stdin writes to the
 * standard input of the ranks of the host's own job it feeds (set_stdin),
 * answering -46 when no target is one of them (a target of another
 * namespace never is); an empty or missing byte object ends
 * that input.
 *
 * Alone, the host completes a fence by handing back the node's own
 * collected data, and has nobody to ask for another process's data: a
 * direct-modex request is answered -46 (not found). As one of several
 * nodes (set_relay), both go through the relay to the other nodes' hosts,
 * and publish, lookup, unpublish, events beyond the node and group
 * operations span the nodes (host_nodes.cc).
 *
 * client_connected and client_finalized keep which processes called init
 * and have not finalized (take_unfinalized), for the host to report one
 * that exits without finalizing, and which connected at all
 * (process_ended deregisters one that ends without having connected).
 * abort records each call as "abort NSPACE:RANK STATUS" (set_record).
 *
 * spawn starts a new job beside the host's own (host_spawn.h): in the later
 * mode it answers with the new namespace once the processes started, in
 * the inline mode it answers -157 at once and starts them all the same.
 *
 * publish, lookup and unpublish keep published data in a PublishStore
 * (host_store.h); each publish is recorded as "publish KEY... euid=UID".
 * The time-out of a held lookup ("duva.timeout") is the host's: a thread of
 * the table's own answers it DUVA_ERR_TIMEOUT once it is up, recorded as
 * "lookup timeout N" (N lookups at once). A job_control request carrying
 * "duva.jctrl.cancel" withdraws every lookup its requester left held (the
 * server asks so for a requester it lost), answered DUVA_ERR_NOT_FOUND and
 * recorded as "lookup withdrawn NSPACE:RANK N".
 * connect and disconnect accept every collective the server hands over
 * and record it as "connect NSPACE:RANK..." (the same for disconnect); as
 * one of several nodes they complete once every node with members has
 * handed its own over (host_nodes.cc).
 * group accepts every construct and destruct, recorded as "group construct
 * NAME NSPACE:RANK..." ("group destruct NAME ...") with " endpt" after it
 * when the members' endpoint data came along: a construct that asks
 * for a context identifier ("duva.grp.actxid") gets the next one, counted
 * from 1, and the members' endpoint data it was handed goes back as the
 * group's ("duva.grp.endpt"), since no other node contributes any.
 */
#ifndef DUVA_HOST_HOST_TABLE_H
#define DUVA_HOST_HOST_TABLE_H

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "duva_server.h"
#include "host_ops.h"
#include "host_relay.h"
#include "host_spawn.h"
#include "host_store.h"

namespace duva_host
{

// An attribute holding the unsigned 32-bit v under key.
duva_info_t uint32_entry(const char *key, uint32_t v);

// The status the server gave its part of a collective ("duva.loc.col.st":
// -52 when a participant of this node left without finalizing), 0 without
// one. A collective this node completes alone ends with it.
duva_status_t part_status(const duva_info_t info[], size_t ninfo);

class HostTable
{
  public:
    // What the host does when a process of its own job aborts it: told
    // the aborting process's rank, the status and the message. An abort
    // from a spawned job ends that job only, and one from a process of no
    // job the host runs (a tool) is refused DUVA_ERR_NO_PERMISSIONS.
    using AbortHandler = std::function<void(duva_rank_t rank, int status, const std::string &msg)>;

    // One table a process; the slots reach it through a process-wide pointer.
    HostTable(OpsMode mode, AbortHandler on_abort);
    HostTable(const HostTable &) = delete;
    HostTable &operator=(const HostTable &) = delete;
    ~HostTable();

    // The table to hand to DUVa_server_init; empty in the absent mode.
    duva_server_module_t *module() { return &table_; }

    // The job spans nodes (the later mode only): fences and direct-modex
    // requests go through relay from now on, and publish, lookup,
    // unpublish, events beyond the node and group operations span the
    // nodes as host_nodes.cc describes.
    void set_relay(Relay *relay);

    // Whether the process nspace:rank connected (called init) and has not
    // finalized since; forgets it. For the host to ask once the process
    // has exited.
    bool take_unfinalized(const std::string &nspace, duva_rank_t rank);

    // The process nspace:rank has ended (any thread; nothing waits for the
    // server). One that never connected is deregistered from the server, so
    // that the collectives and data requests waiting for it end at once, as
    // they do for a client whose connection is lost; in the absent mode,
    // whose table hears of no connection, every process that ends is.
    void process_ended(const std::string &nspace, duva_rank_t rank);

    // Every call of register_events, notify_event and fabric is appended to
    // the file at path as one line, written at once: "register_events
    // CODE...", "notify_event CODE NSPACE:RANK RANGE" or "fabric OP KEY...".
    // Empty: nothing is recorded.
    void set_record(const std::string &path);

    // The job the requests carried by events act on: its namespace and its
    // number of processes.
    void set_job(const std::string &nspace, unsigned nprocs);

    // The jobs spawn starts (host_spawn.h): named after the host's job,
    // ended after time_limit, their output lines tagged or not.
    void set_spawn(const std::string &nspace, std::chrono::seconds time_limit, bool tag_output)
    {
        spawner_.configure(nspace, time_limit, tag_output);
    }
    // Tells the processes a debugger will attach ("duva.dbg.notify" is then
    // in the job data): once nprocs processes of the job have connected,
    // the host raises DEBUGGER-RELEASE to the job's namespace from a thread
    // of its own, saying so first on standard error ("duva_host: debugger
    // release") and recording "release STATUS".
    void set_debugger_release(unsigned nprocs);

    // Where push_stdin puts the data for a rank (end: the input is over);
    // false when the rank takes no input. Empty: nothing takes input.
    using StdinSink = std::function<bool(unsigned rank, std::string data, bool end)>;
    void set_stdin(StdinSink sink);

    // The contact text of the host's own server, which query answers.
    void set_server_uri(const std::string &uri);

    // Sends a signal to the process of a rank of the job; false when it has
    // none running. Set while the job's processes run, empty otherwise.
    using Signaller = std::function<bool(duva_rank_t rank, int sig)>;
    void set_signaller(Signaller signaller);

    // allocate grants every request with a fixed answer instead of
    // answering DUVA_ERR_NOT_SUPPORTED, and tools get job_control's
    // authority over every job the host runs.
    void set_grant(bool grant) { grant_ = grant; }

    // Waits for the jobs spawn started to end on their own, until until at
    // the most or until wake_fd (-1: none) becomes readable; false when
    // some still run (finish() ends them).
    bool wait_spawned(std::chrono::steady_clock::time_point until, int wake_fd)
    {
        return spawner_.wait_ended(until, wake_fd);
    }

    // Completes what is still pending (held lookups are answered
    // DUVA_ERR_NOT_FOUND); call before the server is finalized. Completions
    // arriving later run at once.
    void finish()
    {
        spawner_.stop();
        expiry_.stop();
        run_answers(store_.drain());
        actions_.stop();
        completer_.stop();
    }

    // The status of a refused request.
    static constexpr duva_status_t kRefusal = DUVA_ERROR;

    // How many lookups the store holds, for tests.
    size_t held_lookups() { return store_.held(); }

  private:
    static duva_status_t client_connected(const duva_proc_t *proc, void *server_object,
                                          duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t client_connected2(const duva_proc_t *proc, void *server_object,
                                           duva_info_t info[], size_t ninfo,
                                           duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t client_finalized(const duva_proc_t *proc, void *server_object,
                                          duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t abort(const duva_proc_t *proc, void *server_object, int status,
                               const char msg[], duva_proc_t procs[], size_t nprocs,
                               duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t fence_nb(const duva_proc_t procs[], size_t nprocs,
                                  const duva_info_t info[], size_t ninfo, char *data, size_t ndata,
                                  duva_modex_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t direct_modex(const duva_proc_t *proc, const duva_info_t info[],
                                      size_t ninfo, duva_modex_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t register_events(duva_status_t *codes, size_t ncodes,
                                         const duva_info_t info[], size_t ninfo,
                                         duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t notify_event(duva_status_t code, const duva_proc_t *source,
                                      duva_data_range_t range, duva_info_t info[], size_t ninfo,
                                      duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t fabric(const duva_proc_t *requestor, duva_fabric_operation_t op,
                                const duva_info_t directives[], size_t ndirs,
                                duva_info_cbfunc_t cbfunc, void *cbdata);
    static void tool_connected(duva_info_t *info, size_t ninfo,
                               duva_tool_connection_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t get_credential(const duva_proc_t *proc, const duva_info_t directives[],
                                        size_t ndirs, duva_credential_cbfunc_t cbfunc,
                                        void *cbdata);
    static duva_status_t validate_credential(const duva_proc_t *proc,
                                             const duva_byte_object_t *cred,
                                             const duva_info_t directives[], size_t ndirs,
                                             duva_validation_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t query(duva_proc_t *proct, duva_query_t *queries, size_t nqueries,
                               duva_info_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t allocate(const duva_proc_t *client, duva_alloc_directive_t directive,
                                  const duva_info_t data[], size_t ndata, duva_info_cbfunc_t cbfunc,
                                  void *cbdata);
    static duva_status_t job_control(const duva_proc_t *requestor, const duva_proc_t targets[],
                                     size_t ntargets, const duva_info_t directives[], size_t ndirs,
                                     duva_info_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t monitor(const duva_proc_t *requestor, const duva_info_t *monitor,
                                 duva_status_t error, const duva_info_t directives[], size_t ndirs,
                                 duva_info_cbfunc_t cbfunc, void *cbdata);
    static void log(const duva_proc_t *client, const duva_info_t data[], size_t ndata,
                    const duva_info_t directives[], size_t ndirs, duva_op_cbfunc_t cbfunc,
                    void *cbdata);
    // Answers an info request in the table's mode with status and the
    // entries (taken over; freed once the library releases them).
    static duva_status_t info_done(duva_status_t status, std::vector<duva_info_t> answer,
                                   duva_info_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t publish(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                                 duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t lookup(const duva_proc_t *proc, char **keys, const duva_info_t info[],
                                size_t ninfo, duva_lookup_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t unpublish(const duva_proc_t *proc, char **keys, const duva_info_t info[],
                                   size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t spawn(const duva_proc_t *proc, const duva_info_t job_info[], size_t ninfo,
                               const duva_app_t apps[], size_t napps, duva_spawn_cbfunc_t cbfunc,
                               void *cbdata);
    static duva_status_t connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                                 size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t disconnect(const duva_proc_t procs[], size_t nprocs,
                                    const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata);
    static duva_status_t iof_pull(const duva_proc_t procs[], size_t nprocs,
                                  const duva_info_t directives[], size_t ndirs,
                                  duva_iof_channel_t channels, duva_op_cbfunc_t cbfunc,
                                  void *cbdata);
    static duva_status_t push_stdin(const duva_proc_t *source, const duva_proc_t targets[],
                                    size_t ntargets, const duva_info_t directives[], size_t ndirs,
                                    const duva_byte_object_t *bo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata);
    static duva_status_t group(duva_group_operation_t op, char grp[], const duva_proc_t procs[],
                               size_t nprocs, const duva_info_t directives[], size_t ndirs,
                               duva_info_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t op_done(duva_op_cbfunc_t cbfunc, void *cbdata);
    // As op_done, with the status the callback gets; a failure in the
    // inline mode is returned instead.
    static duva_status_t status_done(duva_status_t status, duva_op_cbfunc_t cbfunc, void *cbdata);
    // As op_done, with the status the callback gets (the inline mode
    // returns -157 whatever it is).
    static duva_status_t answer_with(duva_status_t status, duva_op_cbfunc_t cbfunc, void *cbdata);
    // Runs answers the store gave: at once in the inline mode, else on the
    // completer's thread.
    void run_answers(std::vector<PublishStore::Answer> due);
    // A lookup of proc for the store, from this node or another one; its
    // answer runs as run_answers says, and a lookup held with a time-out
    // sets the alarm that ends it.
    void store_lookup(const duva_proc_t &proc, char **keys, const duva_info_t info[], size_t ninfo,
                      duva_lookup_cbfunc_t cbfunc, void *cbdata);
    // Ends the held lookups whose time is up (the alarm's thread).
    void expire_lookups();
    // Ends the lookups proc left held: on this node's store, or the first
    // node's.
    void withdraw_lookups(const duva_proc_t &proc);
    void record(const std::string &line);
    void carry_out(const std::string &request);
    void connected(const duva_proc_t *proc);
    // Authority follows the job: whether nspace is the host's own job;
    // whether a process of job requester may signal or clean up after job
    // target (its own job, or one it spawned; a process of no job the host
    // runs only with set_grant); signals the targets' running processes
    // (false when the host's own job has no signaller).
    bool is_host_job(const std::string &nspace);
    bool may_control(const std::string &requester, const std::string &target);
    bool signal_targets(const duva_proc_t targets[], size_t ntargets, int sig);
    // Over several nodes (host_nodes.cc): whether the slots span them;
    // whether this node sends publish, lookup and unpublish to the first;
    // the slots' work there.
    bool across_nodes() const;
    bool asks_first_node() const;
    void serve_node(uint32_t op, const std::string &data, NodeRequests::Respond respond);
    struct RemoteLookup;
    static void answer_remote_lookup(duva_status_t status, duva_pdata_t data[], size_t ndata,
                                     void *cbdata);
    void put_back(const std::string &records);
    void ask_first(uint32_t op, const duva_proc_t *proc, char **keys, const duva_info_t info[],
                   size_t ninfo, NodeRequests::ReplyFn done);
    duva_status_t publish_on_first(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                                   duva_op_cbfunc_t cbfunc, void *cbdata);
    duva_status_t lookup_on_first(const duva_proc_t *proc, char **keys, const duva_info_t info[],
                                  size_t ninfo, duva_lookup_cbfunc_t cbfunc, void *cbdata);
    duva_status_t unpublish_on_first(const duva_proc_t *proc, char **keys, duva_op_cbfunc_t cbfunc,
                                     void *cbdata);
    void event_to_nodes(duva_status_t code, const duva_proc_t *source, duva_data_range_t range,
                        const duva_info_t info[], size_t ninfo);
    static void raise_from_node(const std::string &packed);
    duva_status_t group_across(duva_group_operation_t op, const char *grp,
                               const duva_proc_t procs[], size_t nprocs,
                               const duva_info_t directives[], size_t ndirs,
                               duva_info_cbfunc_t cbfunc, void *cbdata);
    duva_status_t connect_across(bool connect, const duva_proc_t procs[], size_t nprocs,
                                 const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                                 void *cbdata);
    duva_status_t fence_across(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                               size_t ninfo, char *data, size_t ndata, duva_modex_cbfunc_t cbfunc,
                               void *cbdata);
    // A process of the job finalized: with several nodes, the relay counts
    // it gone.
    void client_left(const duva_proc_t *proc);
    void release_for_debugger();

    std::mutex record_mu_;
    int record_fd_ = -1;
    std::string nspace_;
    unsigned nprocs_ = 0;
    unsigned release_after_ = 0; // connections before the debugger release; 0: none
    unsigned connected_ = 0;
    StdinSink stdin_;     // under record_mu_
    unsigned ntools_ = 0; // tools given a namespace so far
    std::string server_uri_;
    Signaller signaller_;
    bool grant_ = false;
    // The processes that connected and have not finalized, as
    // "nspace:rank"; under record_mu_.
    std::set<std::string> unfinalized_;
    // The processes that connected and have not ended, as "nspace:rank";
    // under record_mu_.
    std::set<std::string> running_clients_;
    // The credentials get_credential handed out; under record_mu_.
    std::set<std::string> issued_;

    OpsMode mode_;
    AbortHandler on_abort_;
    Relay *relay_ = nullptr;
    PublishStore store_;
    Spawner spawner_;
    std::atomic<size_t> next_ctxid_{1};
    duva_server_module_t table_{};
    // Declared last: destroyed first, so callbacks still queued run while
    // the rest of the table exists.
    Completer completer_;
    // Runs the requests events carry, apart from the slots' completions.
    Completer actions_;
    // Ends held lookups when their time is up.
    Alarm expiry_{[this] { expire_lookups(); }};
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_TABLE_H */
