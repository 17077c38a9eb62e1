/*
 * The tool's start-up and finalisation: DUVa_tool_init and
 * DUVa_tool_finalize, with the tool's two permanent receives (events on
 * tag 0, forwarded output on tag 2), the keep-alive pipe watch and the
 * debugger-release wait.
 *
 * The first DUVa_tool_init holds duva_global_lock from its first step until
 * the job data are stored, including the wait for the server's answer. A
 * failure before the init count rises undoes everything the start-up
 * built, so the library is left uninitialised and a later call starts from
 * scratch. The handlers run on the progress thread and wake the caller
 * through the record it handed over.
 */
#include "tool/duva_tool.h"

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/duva_strings.h"
#include "client/duva_client.h"
#include "client/duva_singleton.h"
#include "duva.h"
#include "event/duva_attr_registry.h"
#include "event/duva_event.h"
#include "event/duva_iof.h"
#include "event/duva_keepalive.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pfexec/base/base.h"
#include "mca/pfexec/pfexec.h"
#include "mca/pmdl/base/base.h"
#include "mca/pnet/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "mca/ptl/ptl.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "server/core/server_host.h"
#include "server/core/server_init.h"
#include "server/core/server_message.h"
#include "server/core/server_records.h"
#include "threads/threads.h"
#include "util/environ.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/show_help.h"

extern "C" {
duva_proc_t duva_tool_parent = {{0}, DUVA_RANK_UNDEF};
}

namespace
{

// How long the finalize synchronisation waits for the server.
constexpr int kFinalizeWaitSeconds = 5;

// What the tool attributes ask for.
struct ToolAttrs {
    bool nocon = false;
    bool conopt = false;
    bool fwd_stdin = false;
    bool local_output = true;
    uint32_t type = DUVA_PROC_TOOL;
    std::string nspace;
    bool nspace_given = false;
    bool rank_given = false;
    duva_rank_t rank = DUVA_RANK_UNDEF;
    const char *session_tmpdir = nullptr;
    const char *system_tmpdir = nullptr;
    bool from_env = false;
};

// Reads the attributes; DUVA_ERR_BAD_PARAM for a namespace given twice.
duva_status_t scan_attrs(const duva_info_t info[], size_t ninfo, ToolAttrs *a)
{
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        const duva_info_t &i = info[n];
        if (duva_key_is(i.key, DUVA_TOOL_DO_NOT_CONNECT)) {
            a->nocon = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_TOOL_NSPACE)) {
            if (a->nspace_given) {
                return DUVA_ERR_BAD_PARAM;
            }
            a->nspace = (DUVA_STRING == i.value.type && nullptr != i.value.data.string)
                            ? i.value.data.string
                            : "";
            a->nspace_given = true;
        } else if (duva_key_is(i.key, DUVA_TOOL_RANK)) {
            uint32_t r = 0;
            if (DUVA_PROC_RANK == i.value.type) {
                a->rank = i.value.data.rank;
            } else {
                a->rank =
                    (DUVA_SUCCESS == duva_value_get_uint32(&i.value, &r)) ? r : DUVA_RANK_UNDEF;
            }
            a->rank_given = true;
        } else if (duva_key_is(i.key, DUVA_FWD_STDIN)) {
            a->fwd_stdin = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_LAUNCHER)) {
            if (duva_info_true(&i)) {
                a->type |= DUVA_PROC_LAUNCHER | DUVA_PROC_TOOL | DUVA_PROC_SERVER;
            }
        } else if (duva_key_is(i.key, DUVA_SERVER_TMPDIR) && DUVA_STRING == i.value.type) {
            a->session_tmpdir = i.value.data.string;
        } else if (duva_key_is(i.key, DUVA_SYSTEM_TMPDIR) && DUVA_STRING == i.value.type) {
            a->system_tmpdir = i.value.data.string;
        } else if (duva_key_is(i.key, DUVA_TOOL_CONNECT_OPTIONAL)) {
            a->conopt = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_IOF_LOCAL_OUTPUT)) {
            a->local_output = duva_info_true(&i);
        }
    }
    return DUVA_SUCCESS;
}

// The identity from the attributes or the environment; DUVA_ERR_BAD_PARAM
// (reported) when it is incomplete.
duva_status_t choose_identity(ToolAttrs *a)
{
    if (a->nspace_given != a->rank_given) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    if (a->nspace_given) {
        return DUVA_SUCCESS;
    }
    const char *ns = getenv("DUVA_NAMESPACE");
    const char *rank = getenv("DUVA_RANK");
    if (nullptr == ns && nullptr == rank) {
        return DUVA_SUCCESS;
    }
    if (nullptr == ns || nullptr == rank) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    a->nspace = ns;
    a->rank = static_cast<duva_rank_t>(strtoul(rank, nullptr, 10));
    a->from_env = true;
    a->type |= DUVA_PROC_CLIENT;
    if (0 == (a->type & DUVA_PROC_LAUNCHER)) {
        a->type |= DUVA_PROC_CLIENT_TOOL;
    }
    return DUVA_SUCCESS;
}

// Stores the temporary directories in the server globals and tells the
// transport where to look for rendezvous files.
duva_status_t set_tmpdirs(const ToolAttrs &a)
{
    auto pick = [](const char *given, const char *var) -> char * {
        if (nullptr != given) {
            return strdup(given);
        }
        const char *env = getenv(var);
        return strdup(nullptr != env ? env : duva_util_tmpdir());
    };
    free(duva_server_globals.tmpdir);
    free(duva_server_globals.system_tmpdir);
    duva_server_globals.tmpdir = pick(a.session_tmpdir, "DUVA_SERVER_TMPDIR");
    duva_server_globals.system_tmpdir = pick(a.system_tmpdir, "DUVA_SYSTEM_TMPDIR");
    if (nullptr == duva_server_globals.tmpdir || nullptr == duva_server_globals.system_tmpdir) {
        return DUVA_ERR_NOMEM;
    }
    duva_ptl_base_set_server_tmpdirs(duva_server_globals.tmpdir, duva_server_globals.system_tmpdir);
    return DUVA_SUCCESS;
}

/* ---- the permanent receives ---- */

// Tag 0: an event from one of the tool's servers. It goes to the tool's
// own clients and through its local handlers.
void tool_notify_recv(duva_peer_t *peer, const void *, duva_buffer_t *buf, void *)
{
    duva_output_verbose(2, duva_client_globals.event_output,
                        "duva:tool_notify_recv - processing event");
    if (nullptr == buf || nullptr == buf->unpack_ptr || 0 == buf->bytes_used ||
        buf->unpack_ptr >= buf->base_ptr + buf->bytes_used) {
        return;
    }
    duva_event_chain_t *chain = nullptr;
    duva_status_t rc = duva_tool_read_notification(peer, buf, &chain);
    if (DUVA_SUCCESS == rc) {
        duva_output_verbose(2, duva_client_globals.event_output,
                            "[%s:%d] duva:tool_notify_recv - processing event %s from source "
                            "%s:%d, calling errhandler",
                            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                            DUVa_Error_string(chain->status), chain->source.nspace,
                            static_cast<int>(chain->source.rank));
        rc = duva_server_notify_client_of_event(chain->status, &chain->source, DUVA_RANGE_LOCAL,
                                                chain->info, chain->ninfo, nullptr, nullptr);
        // The server entry copied what it needs.
        DUVA_RELEASE(chain);
        if (DUVA_SUCCESS == rc) {
            return;
        }
    }
    DUVA_REPORT(rc);
    duva_output_verbose(2, duva_client_globals.event_output,
                        "duva:tool_notify_recv - unpack error status =%d, calling def errhandler",
                        rc);
    duva::ObjRef<duva_event_chain_t> made(DUVA_NEW(duva_event_chain_t));
    if (!made || DUVA_SUCCESS != duva_event_chain_alloc_info(made.get(), 0)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    made->status = rc;
    made->final_cbfunc = duva_client_notify_complete;
    made->final_cbdata = made.get();
    duva_invoke_local_event_hdlr(made.release());
}

/* ---- requests to the server ---- */

// The answer to the init request: the namespace, then the job data.
void init_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva::ptl::Wait::of(cbdata)->complete(
        duva_client_store_job_reply(peer, (nullptr == peer) ? nullptr : peer->nptr, buf, false));
}

// Sends the init request to srv and waits for its answer to be stored.
duva_status_t request_job_info(duva_peer_t *srv)
{
    duva_status_t rc;
    auto msg = duva::ptl::request_message(srv, DUVA_REQ_INIT_INFO_CMD, rc);
    if (!msg) {
        return rc;
    }
    return duva::ptl::send_and_wait(srv, msg, init_reply);
}

/* ---- the steps of the first call ---- */

// A new peer with fresh namespace and rank records.
duva_peer_t *new_peer()
{
    duva::ObjRef<duva_peer_t> p(DUVA_NEW(duva_peer_t));
    if (!p) {
        return nullptr;
    }
    p->nptr = DUVA_NEW(duva_namespace_t);
    p->info = DUVA_NEW(duva_rank_info_t);
    if (nullptr == p->nptr || nullptr == p->info) {
        return nullptr;
    }
    return p.release();
}

// A new rank record of the own identity for peer, replacing its old one.
duva_status_t name_peer(duva_peer_t *peer, const char *nspace, duva_rank_t rank)
{
    auto *ri = DUVA_NEW(duva_rank_info_t);
    if (nullptr == ri) {
        return DUVA_ERR_NOMEM;
    }
    ri->pname.nspace = strdup(nspace);
    ri->pname.rank = rank;
    ri->uid = duva_globals.uid;
    ri->gid = duva_globals.gid;
    if (nullptr != peer->info) {
        DUVA_RELEASE(peer->info);
    }
    peer->info = ri;
    return (nullptr == ri->pname.nspace) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

void set_own_identity(const char *nspace, duva_rank_t rank)
{
    memset(duva_globals.myid.nspace, 0, sizeof(duva_globals.myid.nspace));
    snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%.*s", DUVA_MAX_NSLEN,
             nspace);
    duva_globals.myid.rank = rank;
    if (nullptr != duva_globals.myidval.data.proc) {
        *duva_globals.myidval.data.proc = duva_globals.myid;
    }
    duva_globals.myrankval.type = DUVA_PROC_RANK;
    duva_globals.myrankval.data.rank = rank;
}

// The identity of a tool that has no server: "<host>:<pid>" rank 0, also
// the name of the server peer that stands for none.
duva_status_t make_up_identity()
{
    char name[254];
    snprintf(name, sizeof(name), "%s:%lu", duva_globals.hostname,
             static_cast<unsigned long>(getpid()));
    set_own_identity(name, 0);
    duva_peer_t *srv = duva_globals.myserver;
    free(srv->nptr->nspace);
    srv->nptr->nspace = strdup(name);
    if (nullptr == srv->nptr->nspace) {
        return DUVA_ERR_NOMEM;
    }
    return name_peer(srv, name, 0);
}

duva_gds_base_module_t *assign_hash()
{
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", DUVA_GDS_MODULE);
    duva_value_load(&info.value, "hash", DUVA_STRING);
    info.flags |= DUVA_INFO_ARRAY_END;
    duva_gds_base_module_t *gds = duva_gds_base_assign_module(&info, 1);
    duva_value_destruct(&info.value);
    return gds;
}

// The encoding, security, buffer type and data-store choices, for the own
// namespace and the server's alike.
duva_status_t choose_modules()
{
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva_namespace_t *srv = duva_globals.myserver->nptr;
    own->bfrops = duva_bfrops_base_assign_module(nullptr);
    if (nullptr == own->bfrops) {
        return DUVA_ERR_INIT;
    }
    srv->bfrops = own->bfrops;
    own->psec = duva_psec_base_assign_module(getenv("DUVA_SECURITY_MODE"));
    if (nullptr == own->psec) {
        return DUVA_ERR_INIT;
    }
    srv->psec = own->psec;
    const char *btype = getenv("DUVA_BFROP_BUFFER_TYPE");
    uint8_t type = duva_bfrops_globals.default_type;
    if (nullptr != btype) {
        type = (0 == strcmp(btype, "DUVA_BFROP_BUFFER_FULLY_DESC")) ? DUVA_BFROP_BUFFER_FULLY_DESC
                                                                    : DUVA_BFROP_BUFFER_NON_DESC;
    }
    own->buffer_type = type;
    srv->buffer_type = type;
    own->gds = assign_hash();
    if (nullptr == own->gds) {
        return DUVA_ERR_INIT;
    }
    srv->gds = own->gds;
    return DUVA_SUCCESS;
}

// The runtime and the progress thread, with the tool's identity when it
// brought one. *started tells the caller whether the runtime runs.
duva_status_t start_runtime(duva_info_t info[], size_t ninfo, const ToolAttrs &a, bool *started)
{
    duva_event_attach_transport();
    duva_status_t rc = set_tmpdirs(a);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_runtime_init(a.type, info, ninfo, tool_notify_recv);
    if (DUVA_ERR_SILENT == rc) {
        return rc;
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    *started = true;
    duva_keepalive_arm("tool");
    if (a.nspace_given || a.from_env) {
        set_own_identity(a.nspace.c_str(), a.rank);
    }
    // Tag 2: forwarded output from one of the tool's servers, read as a
    // client reads it.
    rc = duva_client_start_progress();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_globals.iof_flags.local_output = a.local_output;
    return DUVA_SUCCESS;
}

// The client calls' record and the peer record of the tool's server
// (duva_globals.myserver, which holds the reference).
duva_status_t make_server_peer()
{
    if (DUVA_SUCCESS != duva_client_globals_init()) {
        return DUVA_ERR_NOMEM;
    }
    duva_peer_t *srv = new_peer();
    if (nullptr == srv) {
        return DUVA_ERR_NOMEM;
    }
    duva_globals.myserver = srv;
    duva_client_globals_t &g = duva_client_globals;
    if (1 <= g.base_verbose && g.base_output < 0) {
        g.base_output = duva_output_open(nullptr);
        duva_output_set_verbosity(g.base_output, g.base_verbose);
    }
    duva_output_verbose(2, duva_globals.debug_output, "duva: init called");
    return DUVA_SUCCESS;
}

// Connects to the server the attributes name, unless the tool starts
// without one; a tool that starts without a server, or may and could not
// reach one, makes up an identity of its own.
duva_status_t connect_or_make_up(duva_peer_t *srv, duva_info_t info[], size_t ninfo,
                                 const ToolAttrs &a)
{
    duva_status_t rc;
    if (a.nocon) {
        duva_globals_set_connected(false);
        if (!a.nspace_given && DUVA_SUCCESS != (rc = make_up_identity())) {
            return rc;
        }
        return DUVA_SUCCESS;
    }
    rc = (nullptr == duva_ptl.connect_to_peer) ? DUVA_ERR_UNREACH
                                               : duva_ptl.connect_to_peer(srv, info, ninfo);
    if (DUVA_SUCCESS != rc) {
        if (!a.conopt) {
            return rc;
        }
        if (DUVA_SUCCESS != (rc = make_up_identity())) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Files the server's peer among the server side's clients (a reference of
// its own) and names the tool's own peer and namespace; a launcher tool
// starts listening for its clients' messages.
duva_status_t file_peers(duva_peer_t *srv, const ToolAttrs &a)
{
    DUVA_RETAIN(srv);
    if (0 > duva_pointer_array_add(&duva_server_globals.clients, srv)) {
        DUVA_RELEASE(srv);
        return DUVA_ERR_NOMEM;
    }
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    if (nullptr == own->nspace && nullptr == (own->nspace = strdup(duva_globals.myid.nspace))) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc =
        name_peer(duva_globals.mypeer, duva_globals.myid.nspace, duva_globals.myid.rank);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (0 != (a.type & DUVA_PROC_LAUNCHER)) {
        DUVA_PTL_POST_RECV(rc, DUVA_PTL_TAG_ANY, duva_server_message_handler, nullptr);
    }
    return rc;
}

// Everything of the first call up to the raise of the init count, under
// duva_global_lock. *started tells the caller whether the runtime runs.
duva_status_t start_tool(duva_proc_t *proc, duva_info_t info[], size_t ninfo, const ToolAttrs &a,
                         bool *started)
{
    duva_status_t rc = start_runtime(info, ninfo, a, started);
    if (DUVA_SUCCESS != rc || DUVA_SUCCESS != (rc = make_server_peer())) {
        return rc;
    }
    if (0 != (a.type & DUVA_PROC_CLIENT)) {
        duva_globals.pindex = -1;
        if (DUVA_SUCCESS != (rc = name_peer(duva_globals.mypeer, duva_globals.myid.nspace,
                                            duva_globals.myid.rank))) {
            return rc;
        }
    }
    if (DUVA_SUCCESS != (rc = choose_modules())) {
        return rc;
    }
    if (DUVA_SUCCESS != (rc = duva_server_globals_setup())) {
        DUVA_REPORT(rc);
        return rc;
    }
    // A tool serves no host; its own clients' spawns go to its server.
    duva_server_host_install(nullptr);
    duva_server_relay_install(duva_tool_relay_op);

    duva_peer_t *srv = duva_globals.myserver;
    if (DUVA_SUCCESS != (rc = connect_or_make_up(srv, info, ninfo, a))) {
        return rc;
    }
    memset(proc, 0, sizeof(*proc));
    *proc = duva_globals.myid;
    if (DUVA_SUCCESS != (rc = file_peers(srv, a))) {
        return rc;
    }
    rc = duva_mca_base_framework_open(&duva_pmdl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != rc || DUVA_SUCCESS != (rc = duva_pmdl_base_select())) {
        return rc;
    }
    return duva_client_default_iof_request();
}

// The rest of the first call under duva_global_lock, after the count rose:
// the tool's own job data, and those of its server.
duva_status_t fetch_job_data(const ToolAttrs &a)
{
    duva_status_t rc = duva_client_singleton_job_data();
    if (DUVA_SUCCESS != rc || a.nocon || !duva_globals_connected()) {
        return rc;
    }
    if (DUVA_SUCCESS != (rc = request_job_info(duva_globals.myserver))) {
        return rc;
    }
    // Job data that came without the tool's namespace leave the tool with
    // its own one-process description.
    duva_proc_t wild;
    memset(&wild, 0, sizeof(wild));
    memcpy(wild.nspace, duva_globals.myid.nspace, sizeof(wild.nspace));
    wild.rank = DUVA_RANK_WILDCARD;
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    rc = gds->fetch(&wild, DUVA_INTERNAL, true, nullptr, nullptr, 0, &kvs);
    const bool found = DUVA_SUCCESS == rc && 0 < duva_list_get_size(&kvs);
    duva_list_release_and_destruct(&kvs);
    if (found) {
        return DUVA_SUCCESS;
    }
    duva_output_verbose(5, duva_client_globals.get_output,
                        "duva:tool:client data not found in internal storage");
    return duva_client_singleton_job_data();
}

/* ---- teardown ---- */

bool listening = false;

// Tears down what start-up built, in the order finalisation uses. The
// caller has answered every request still out first
// (duva_client_answer_requests_left, after what the progress thread had
// queued), without duva_global_lock: a callback (the library's own among
// them) may call into the library and take it.
void teardown()
{
    (void) duva_progress_thread_pause(nullptr);
    // Output still queued on the sinks is written before they go.
    duva_iof_finalize_sinks();
    duva_keepalive_disarm();
    if (listening) {
        duva_ptl_base_stop_listening();
        listening = false;
    }
    duva_client_get_finalize();
    // Every server connection goes: the array's references and the active
    // server's; the sockets close with the last reference.
    duva_server_relay_install(nullptr);
    duva_server_globals_destruct();
    duva_client_globals_finalize();
    (void) duva_mca_base_framework_close(&duva_pfexec_base_framework);
    (void) duva_mca_base_framework_close(&duva_pmdl_base_framework);
    (void) duva_mca_base_framework_close(&duva_pnet_base_framework);
    duva_globals_set_connected(false);
    duva_runtime_finalize();
    duva_ptl_base_set_server_tmpdirs(nullptr, nullptr);
    memset(&duva_tool_parent, 0, sizeof(duva_tool_parent));
    duva_tool_parent.rank = DUVA_RANK_UNDEF;
}

/* ---- the launcher's steps and the report to a launcher ---- */

// Ends every child a launcher started and that still runs. The list
// belongs to the progress thread: the names are read there, and each kill
// (which waits on that thread for the child's end) is asked for here.
void kill_children()
{
    if (nullptr == duva_pfexec.kill_proc || nullptr == duva_globals.evbase ||
        duva_globals.external_progress) {
        return;
    }
    std::vector<duva_proc_t> procs;
    duva::ptl::on_progress_thread([&] {
        duva_pfexec_child_t *child;
        DUVA_LIST_FOREACH(child, &duva_pfexec_globals.children, duva_pfexec_child_t)
        {
            if (!child->completed) {
                procs.push_back(child->proc);
            }
        }
    });
    for (const duva_proc_t &p : procs) {
        (void) duva_pfexec.kill_proc(&p);
    }
}

duva_status_t start_launcher(duva_info_t info[], size_t ninfo)
{
    duva_status_t rc =
        duva_mca_base_framework_open(&duva_pfexec_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != rc || DUVA_SUCCESS != (rc = duva_pfexec_base_select())) {
        return rc;
    }
    rc = duva_hwloc_setup_topology(info, ninfo, &duva_server_globals.gdata,
                                   duva_server_globals.tmpdir);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_mca_base_framework_open(&duva_pnet_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != rc || DUVA_SUCCESS != (rc = duva_pnet_base_select())) {
        return rc;
    }
    if (DUVA_SUCCESS != duva_ptl_base_start_listening(info, ninfo)) {
        duva_show_help("help-duva-server.txt", "listener-thread-start", 1);
        return DUVA_ERR_INIT;
    }
    listening = true;
    return DUVA_SUCCESS;
}

duva_info_t info_of(const char *key, const void *data, duva_data_type_t type)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, data, type);
    return i;
}

// Reports to the launcher whose contact text DUVA_LAUNCHER_RNDZ_URI holds:
// attaches to it as the active server, asks it for job data, then makes
// the first server active again.
duva_status_t report_to_launcher(const char *uri)
{
    duva_proc_t first;
    memset(&first, 0, sizeof(first));
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr != srv && nullptr != srv->info && nullptr != srv->info->pname.nspace) {
        snprintf(first.nspace, sizeof(first.nspace), "%.*s", DUVA_MAX_NSLEN,
                 srv->info->pname.nspace);
        first.rank = srv->info->pname.rank;
    }
    const int two = 2;
    const bool yes = true;
    duva_info_t attrs[3] = {info_of(DUVA_SERVER_URI, uri, DUVA_STRING),
                            info_of(DUVA_TIMEOUT, &two, DUVA_INT),
                            info_of(DUVA_PRIMARY_SERVER, &yes, DUVA_BOOL)};
    attrs[2].flags |= DUVA_INFO_ARRAY_END;
    duva_status_t rc = DUVa_tool_attach_to_server(nullptr, &duva_tool_parent, attrs, 3);
    for (duva_info_t &i : attrs) {
        duva_value_destruct(&i.value);
    }
    if (DUVA_SUCCESS != rc) {
        return DUVA_ERR_UNREACH;
    }
    duva_value_t parent;
    duva_value_load(&parent, &duva_tool_parent, DUVA_PROC);
    rc = DUVa_Store_internal(&duva_globals.myid, DUVA_PARENT_ID, &parent);
    duva_value_destruct(&parent);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The attach made the launcher the active server; the caller's thread
    // may read it: only this thread changes it during start-up.
    if (DUVA_SUCCESS != (rc = request_job_info(duva_globals.myserver))) {
        return rc;
    }
    return DUVa_tool_set_server(&first, nullptr, 0);
}

/* ---- the debugger-release wait ---- */

// Waits when the job data ask for it, whatever rank they name; a tool says
// only that it waits.
void maybe_wait_for_debugger()
{
    if (duva_client_stop_in_init().present) {
        duva_client_wait_for_release("WAIT-FOR-RELEASE", "WAITING IN INIT FOR RELEASE", nullptr);
    }
}

// What the first call does once duva_global_lock is released.
duva_status_t finish_init(const ToolAttrs &a, duva_info_t info[], size_t ninfo)
{
    duva_status_t rc;
    if (0 != (a.type & DUVA_PROC_LAUNCHER) && DUVA_SUCCESS != (rc = start_launcher(info, ninfo))) {
        return rc;
    }
    if (const char *uri = getenv("DUVA_LAUNCHER_RNDZ_URI"); nullptr != uri) {
        if (DUVA_SUCCESS != (rc = report_to_launcher(uri))) {
            return rc;
        }
    }
    if (DUVA_SUCCESS != (rc = duva_register_tool_attrs())) {
        return rc;
    }
    maybe_wait_for_debugger();
    return DUVA_SUCCESS;
}

/* ---- finalize synchronisation ---- */

// Tells the active server this tool is leaving and waits for its answer or
// the timer. 0, or the pack failure.
duva_status_t finalize_sync(duva_peer_t *srv)
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:tool sending finalize sync to server");
    duva_status_t rc;
    auto msg = duva::ptl::request_message(srv, DUVA_FINALIZE_CMD, rc);
    if (!msg) {
        return rc;
    }
    rc = duva_client_finalize_wait(srv, msg.release(), kFinalizeWaitSeconds,
                                   duva_globals.debug_output, "tool", nullptr);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_globals.debug_output, "duva:tool finalize sync received");
    return DUVA_SUCCESS;
}

// The own peer record is read on the progress thread: it is marked there.
// The answer says whether the active server is marked finalized, read on
// the same thread.
bool mark_finalized()
{
    bool server_gone = false;
    duva::ptl::on_progress_thread(
        [&] {
            duva_globals.mypeer->finalized = true;
            server_gone = nullptr == duva_globals.myserver || duva_globals.myserver->finalized ||
                          0 > duva_globals.myserver->sd;
        },
        duva::ptl::NoThread::run_here);
    return server_gone;
}

} // namespace

extern "C" {

duva_status_t duva_tool_read_notification(duva_peer_t *peer, duva_buffer_t *buf,
                                          duva_event_chain_t **chain) noexcept
{
    duva_event_chain_t *made = nullptr;
    const duva_status_t rc = duva_event_unpack_notification(peer, buf, &made);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    made->final_cbfunc = duva_client_notify_complete;
    made->final_cbdata = made;
    *chain = made;
    return DUVA_SUCCESS;
}

duva_status_t DUVa_tool_init(duva_proc_t *proc, duva_info_t info[], size_t ninfo) noexcept
{
    duva_globals_init_enter();
    if (nullptr == proc) {
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_ERR_BAD_PARAM;
    }
    if (duva_globals_initialized_locked()) {
        memset(proc, 0, sizeof(*proc));
        *proc = duva_globals.myid;
        ++duva_globals.init_cntr;
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_SUCCESS;
    }
    memset(&duva_tool_parent, 0, sizeof(duva_tool_parent));
    duva_tool_parent.rank = DUVA_RANK_UNDEF;
    if (duva_runtime_refuse_usock()) {
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_ERR_INIT;
    }
    ToolAttrs a;
    duva_status_t rc = scan_attrs(info, ninfo, &a);
    if (DUVA_SUCCESS == rc) {
        rc = choose_identity(&a);
    }
    if (DUVA_SUCCESS != rc) {
        duva_sync_lock_release(&duva_global_lock);
        return rc;
    }
    bool started = false;
    rc = start_tool(proc, info, ninfo, a, &started);
    if (DUVA_SUCCESS != rc) {
        // Nothing of a half-built tool may stay behind: the runtime and
        // its progress thread stop, and a later call starts from scratch.
        // The requests still out are answered with the lock let go, as a
        // finalize does; a start-up on another thread waits meanwhile.
        if (started) {
            duva_globals.finalizing = true;
            duva_sync_lock_release(&duva_global_lock);
            duva_client_answer_requests_left();
            duva_sync_lock_acquire(&duva_global_lock);
            teardown();
        }
        duva_sync_lock_release(&duva_global_lock);
        if (started) {
            (void) duva_class_finalize();
            duva_sync_lock_acquire(&duva_global_lock);
            duva_globals.finalizing = false;
            duva_sync_lock_release(&duva_global_lock);
        }
        return rc;
    }
    ++duva_globals.init_cntr;
    rc = fetch_job_data(a);
    duva_sync_lock_release(&duva_global_lock);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Standard input is read from here on: the reader's chunks go to the
    // active server, or to the host's push_stdin in a launcher.
    if (a.fwd_stdin && DUVA_SUCCESS != (rc = duva_client_iof_forward_stdin())) {
        DUVA_REPORT(rc);
    }
    return finish_init(a, info, ninfo);
}

duva_status_t DUVa_tool_finalize(void) noexcept
{
    duva_status_t rc;
    if (!duva_globals_finalize_last(&rc)) {
        return rc;
    }
    duva_globals.init_cntr = 0;
    // The rest runs without the lock: handlers on the progress thread (the
    // keep-alive pipe's among them) take it, and the teardown waits for
    // that thread. Other callers see the count at 0 from here; a start-up
    // waits until the finalize is done.
    duva_globals.finalizing = true;
    duva_sync_lock_release(&duva_global_lock);
    duva_output_verbose(2, duva_globals.debug_output, "duva:tool finalize called");
    // A server that is gone cannot be told; the teardown happens all the
    // same, or the library could neither be used nor finalized again.
    const bool server_gone = mark_finalized();
    duva_peer_t *srv = duva_globals.myserver;
    duva_status_t result = DUVA_SUCCESS;
    if (duva_globals_connected() && !server_gone && srv != duva_globals.mypeer) {
        result = finalize_sync(srv);
    }
    if (0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_LAUNCHER)) {
        kill_children();
    }
    duva_client_answer_requests_left();
    teardown();
    (void) duva_class_finalize();
    duva_sync_lock_acquire(&duva_global_lock);
    duva_globals.finalizing = false;
    duva_sync_lock_release(&duva_global_lock);
    return result;
}

} // extern "C"
