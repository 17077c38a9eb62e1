/*
 * The client's start-up and finalisation: DUVa_Init, DUVa_Initialized,
 * DUVa_Get_version, DUVa_Finalize and DUVa_Abort, with the handlers their
 * requests answer to and the forwarded-output receive on tag 2.
 *
 * The first DUVa_Init holds duva_global_lock from its first step until the
 * job data are stored, including the wait for the server's answer; other
 * threads entering a public call wait until then. The handlers run on the
 * progress thread and wake the caller through the record it handed over.
 */
#include <event2/event.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "client/duva_client_env.h"
#include "event/duva_iof.h"
#include "client/duva_singleton.h"
#include "event/duva_attr_registry.h"
#include "event/duva_event.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/psec/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "mca/ptl/ptl.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

constexpr const char *kVersion = "Corvane 5.1.0a1, repo rev:  (DUVa Standard: 4.1)";
constexpr const char *kGdsModule = DUVA_GDS_MODULE;
constexpr const char *kTopology = DUVA_TOPOLOGY2;
constexpr const char *kBreakpoint = DUVA_BREAKPOINT;
// The programming-model keys, in the order the declaration lists them.
constexpr const char *kModelKeys[] = {DUVA_PROGRAMMING_MODEL, DUVA_MODEL_LIBRARY_NAME,
                                      DUVA_MODEL_LIBRARY_VERSION, DUVA_THREADING_MODEL};

// How long the finalize synchronisation waits for the server.
constexpr int kFinalizeWaitSeconds = 2;

// The outcome of the first DUVa_Init, returned by later ones; guarded by
// duva_global_lock.
duva_status_t init_status = DUVA_ERR_INIT;

// Event notifications on tag 0, handed to the event code.
void notify_recv(duva_peer_t *peer, const void *hdr, duva_buffer_t *buf, void *cbdata)
{
    duva_client_notify_recv(peer, static_cast<duva_ptl_hdr_t *>(const_cast<void *>(hdr)), buf,
                            cbdata);
}

duva_namespace_t *server_ns()
{
    duva_peer_t *srv = duva_globals.myserver;
    return (nullptr == srv) ? nullptr : srv->nptr;
}

/* ---- init reply ---- */

// How long a blocking call's waiter and the progress loop stay awake for
// an answer (threads/threads.h): a round trip to a server on the same node
// takes a few tens of microseconds.
constexpr uint32_t kSpinWaitNs = 50000;

// The number of this job's processes on this node, from the job data just
// stored; 0 when it is not known.
uint32_t local_job_size(duva_gds_base_module_t *gds)
{
    if (nullptr == gds->fetch) {
        return 0;
    }
    duva_proc_t job = duva_globals.myid;
    job.rank = DUVA_RANK_WILDCARD;
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    uint32_t size = 0;
    if (DUVA_SUCCESS ==
            gds->fetch(&job, DUVA_SCOPE_UNDEF, true, DUVA_LOCAL_SIZE, nullptr, 0, &kvs) &&
        1 == duva_list_get_size(&kvs)) {
        auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&kvs));
        if (nullptr == kv->value || DUVA_SUCCESS != duva_value_get_uint32(kv->value, &size)) {
            size = 0;
        }
    }
    duva_list_release_and_destruct(&kvs);
    return size;
}

// The reply to the job-data request: stores the job data and completes the
// start-up's Wait (cbdata).
void init_reply(duva_peer_t *, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva_namespace_t *ns = server_ns();
    const duva_status_t status = duva_client_store_job_reply(duva_globals.myserver, ns, buf, true);
    // Waiters spin for answers that come soon; where the job alone has more
    // processes on this node than there are processors to run them, only
    // while answers come fast (threads/threads.h). There this thread, the
    // progress thread, also waits its turn when an answer wakes it: the
    // server that sent it often has the job's other answers still to send.
    if (DUVA_SUCCESS == status && duva_sync_set_spin(kSpinWaitNs, local_job_size(ns->gds))) {
        duva_progress_thread_defer_wakeups();
    }
    duva::ptl::Wait::of(cbdata)->complete(status);
}

/* ---- programming-model declaration ---- */

struct ModelDecl {
    duva_info_t *info;
    size_t ninfo;
};

void model_declared(duva_status_t, void *cbdata)
{
    auto *d = static_cast<ModelDecl *>(cbdata);
    for (size_t n = 0; n < d->ninfo; ++n) {
        duva_value_destruct(&d->info[n].value);
    }
    free(d->info);
    delete d;
}

void declare_model(const duva_info_t info[], size_t ninfo)
{
    const duva_info_t *found[std::size(kModelKeys)] = {};
    size_t nfound = 0;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        for (size_t k = 0; k < std::size(kModelKeys); ++k) {
            if (duva_key_is(info[n].key, kModelKeys[k])) {
                if (nullptr == found[k]) {
                    ++nfound;
                }
                found[k] = &info[n]; // the last occurrence counts
            }
        }
    }
    if (0 == nfound) {
        return;
    }
    auto *d = new (std::nothrow) ModelDecl{nullptr, 0};
    if (nullptr == d) {
        return;
    }
    d->info = static_cast<duva_info_t *>(calloc(nfound + 1, sizeof(duva_info_t)));
    if (nullptr == d->info) {
        delete d;
        return;
    }
    for (const duva_info_t *f : found) {
        if (nullptr == f) {
            continue;
        }
        duva_info_t &dst = d->info[d->ninfo++];
        memcpy(dst.key, f->key, sizeof(dst.key));
        dst.flags = f->flags & ~DUVA_INFO_ARRAY_END;
        (void) duva_value_xfer(&dst.value, &f->value);
    }
    duva_info_t &last = d->info[d->ninfo++];
    snprintf(last.key, sizeof(last.key), "%s", DUVA_EVENT_NON_DEFAULT);
    bool yes = true;
    duva_value_load(&last.value, &yes, DUVA_BOOL);
    last.flags |= DUVA_INFO_ARRAY_END;
    const duva_status_t rc =
        DUVa_Notify_event(DUVA_MODEL_DECLARED, &duva_globals.myid, DUVA_RANGE_PROC_LOCAL, d->info,
                          d->ninfo, model_declared, d);
    if (DUVA_SUCCESS != rc) {
        model_declared(rc, d);
    }
}

/* ---- waiting for a debugger ---- */

// Tells the host's resource manager this process is ready for a debugger:
// it stopped at the start-up breakpoint.
void announce_ready_for_debug()
{
    duva_info_t ev[2];
    memset(ev, 0, sizeof(ev));
    snprintf(ev[0].key, sizeof(ev[0].key), "%s", DUVA_EVENT_NON_DEFAULT);
    bool yes = true;
    duva_value_load(&ev[0].value, &yes, DUVA_BOOL);
    snprintf(ev[1].key, sizeof(ev[1].key), "%s", kBreakpoint);
    duva_value_load(&ev[1].value, "duva-init", DUVA_STRING);
    ev[1].flags |= DUVA_INFO_ARRAY_END;
    (void) DUVa_Notify_event(DUVA_READY_FOR_DEBUG, &duva_globals.myid, DUVA_RANGE_RM, ev, 2,
                             nullptr, nullptr);
    duva_value_destruct(&ev[0].value);
    duva_value_destruct(&ev[1].value);
}

// Waits when the job data name this process's rank, or every rank.
void maybe_wait_for_debugger()
{
    const duva_client_stop_in_init_t stop = duva_client_stop_in_init();
    const duva_rank_t me = duva_globals.myid.rank;
    if (stop.has_rank &&
        (stop.rank == me || DUVA_RANK_WILDCARD == stop.rank || DUVA_RANK_WILDCARD == me)) {
        duva_client_wait_for_release("WAIT-FOR-DEBUGGER", "REGISTERING WAIT FOR DEBUGGER",
                                     announce_ready_for_debug);
    }
}

/* ---- the steps of the first DUVa_Init ---- */

// The server peer with its namespace and rank records.
duva_status_t create_server_peer()
{
    duva::ObjRef<duva_peer_t> srv(DUVA_NEW(duva_peer_t));
    if (!srv) {
        return DUVA_ERR_NOMEM;
    }
    srv->nptr = DUVA_NEW(duva_namespace_t);
    srv->info = DUVA_NEW(duva_rank_info_t);
    if (nullptr == srv->nptr || nullptr == srv->info) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != duva_globals.myserver) {
        DUVA_RELEASE(duva_globals.myserver);
    }
    duva_globals.myserver = srv.release();
    return DUVA_SUCCESS;
}

duva_status_t set_identity(duva_proc_t *proc)
{
    memset(&duva_globals.myid, 0, sizeof(duva_globals.myid));
    const char *nspace = getenv("DUVA_NAMESPACE");
    if (nullptr != nspace) {
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", nspace);
        const char *rank = getenv("DUVA_RANK");
        if (nullptr == rank) {
            return DUVA_ERR_DATA_VALUE_NOT_FOUND;
        }
        duva_globals.myid.rank = static_cast<duva_rank_t>(strtoul(rank, nullptr, 10));
    } else {
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "singleton.%s.%lu",
                 duva_globals.hostname, static_cast<unsigned long>(getpid()));
        duva_globals.myid.rank = 0;
    }
    if (nullptr != proc) {
        memset(proc, 0, sizeof(*proc));
        *proc = duva_globals.myid;
    }
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    free(own->nspace);
    own->nspace = strdup(duva_globals.myid.nspace);
    if (nullptr == own->nspace) {
        return DUVA_ERR_NOMEM;
    }
    // The rank record is made from the identity just set, never from the
    // caller's proc, which may be absent.
    duva_globals.pindex = -1;
    auto *ri = DUVA_NEW(duva_rank_info_t);
    if (nullptr == ri) {
        return DUVA_ERR_NOMEM;
    }
    ri->pname.nspace = strdup(duva_globals.myid.nspace);
    ri->pname.rank = duva_globals.myid.rank;
    if (nullptr != duva_globals.mypeer->info) {
        DUVA_RELEASE(duva_globals.mypeer->info);
    }
    duva_globals.mypeer->info = ri;
    if (nullptr == ri->pname.nspace) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != duva_globals.myidval.data.proc) {
        *duva_globals.myidval.data.proc = duva_globals.myid;
    }
    duva_globals.myrankval.type = DUVA_PROC_RANK;
    duva_globals.myrankval.data.rank = duva_globals.myid.rank;
    return DUVA_SUCCESS;
}

duva_gds_base_module_t *assign_gds(const char *name)
{
    if (nullptr == name) {
        return duva_gds_base_assign_module(nullptr, 0);
    }
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", kGdsModule);
    duva_value_load(&info.value, name, DUVA_STRING);
    info.flags |= DUVA_INFO_ARRAY_END;
    duva_gds_base_module_t *gds = duva_gds_base_assign_module(&info, 1);
    duva_value_destruct(&info.value);
    return gds;
}

duva_status_t choose_modules(duva_info_t info[], size_t ninfo)
{
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva_namespace_t *srv = server_ns();
    duva_psec_module_t *psec = duva_psec_base_assign_module(getenv("DUVA_SECURITY_MODE"));
    if (nullptr == psec) {
        return DUVA_ERR_INIT;
    }
    own->psec = psec;
    srv->psec = psec;

    const char *btype = getenv("DUVA_BFROP_BUFFER_TYPE");
    uint8_t type = duva_bfrops_globals.default_type;
    if (nullptr != btype) {
        type = (0 == strcmp(btype, "DUVA_BFROP_BUFFER_FULLY_DESC")) ? DUVA_BFROP_BUFFER_FULLY_DESC
                                                                    : DUVA_BFROP_BUFFER_NON_DESC;
    }
    own->buffer_type = type;
    srv->buffer_type = type;

    srv->gds = assign_gds(getenv("DUVA_GDS_MODULE"));
    if (nullptr == srv->gds) {
        return DUVA_ERR_INIT;
    }

    const char *own_gds = nullptr;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, kGdsModule) && DUVA_STRING == info[n].value.type) {
            own_gds = info[n].value.data.string;
        } else if (duva_key_is(info[n].key, kTopology) && DUVA_TOPO == info[n].value.type &&
                   nullptr != info[n].value.data.topo) {
            const duva_topology_t *t = info[n].value.data.topo;
            free(duva_globals.topology.source);
            duva_globals.topology.source = (nullptr == t->source) ? nullptr : strdup(t->source);
            duva_globals.topology.topology = t->topology;
            duva_globals.external_topology = true;
        }
    }
    own->gds = assign_gds(nullptr == own_gds ? "hash" : own_gds);
    if (nullptr == own->gds) {
        return DUVA_ERR_INIT;
    }
    // The transport settles the wire version when it connects; a process
    // that reaches no server speaks the default one.
    if (nullptr == own->bfrops) {
        own->bfrops = duva_bfrops_base_assign_module(nullptr);
    }
    if (nullptr == srv->bfrops) {
        srv->bfrops = own->bfrops;
    }
    return (nullptr == own->bfrops) ? DUVA_ERR_INIT : DUVA_SUCCESS;
}

// The init request and the wait for its answer. Caller holds the global
// lock.
duva_status_t request_job_info()
{
    duva_status_t rc;
    auto msg = duva::ptl::request_message(duva_globals.myserver, DUVA_REQ_INIT_INFO_CMD, rc);
    return msg ? duva::ptl::send_and_wait(duva_globals.myserver, msg, init_reply) : rc;
}

// Everything of the first call while the global lock is held; the caller
// stores the result as the init status and releases the lock.
duva_status_t first_init(duva_proc_t *proc, duva_info_t info[], size_t ninfo)
{
    duva_event_attach_transport();
    duva_status_t rc = duva_runtime_init(DUVA_PROC_CLIENT, info, ninfo, notify_recv);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    rc = duva_client_start_progress();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }

    if (DUVA_SUCCESS != duva_client_default_iof_request() ||
        DUVA_SUCCESS != duva_client_globals_init() || DUVA_SUCCESS != create_server_peer()) {
        return DUVA_ERR_NOMEM;
    }
    duva_client_globals_t &g = duva_client_globals;
    if (1 <= g.base_verbose && g.base_output < 0) {
        g.base_output = duva_output_open(nullptr);
        duva_output_set_verbosity(g.base_output, g.base_verbose);
    }
    duva_output_verbose(2, g.base_output, "duva: init called");

    if (DUVA_SUCCESS != (rc = duva_client_check_launcher_env()) ||
        DUVA_SUCCESS != (rc = set_identity(proc))) {
        return rc;
    }
    if (DUVA_SUCCESS != (rc = choose_modules(info, ninfo))) {
        return rc;
    }

    rc = (nullptr == duva_ptl.connect_to_peer)
             ? DUVA_ERR_UNREACH
             : duva_ptl.connect_to_peer(duva_globals.myserver, info, ninfo);
    if (DUVA_SUCCESS != rc) {
        duva_client_report_unreached(info, ninfo);
        // No server checked the parameters this process was given.
        (void) duva_mca_base_var_report_unknown();
        g.singleton = true;
        rc = duva_client_singleton_job_data();
        return (DUVA_SUCCESS == rc) ? DUVA_ERR_UNREACH : rc;
    }
    if (duva_globals.mypeer->proc_type.type & DUVA_PROC_CLIENT_SYSTEM) {
        return duva_client_singleton_job_data();
    }
    return request_job_info();
}

// What the first call does after the global lock is released.
duva_status_t finish_init(duva_info_t info[], size_t ninfo)
{
    maybe_wait_for_debugger();
    if (nullptr != info && 0 < ninfo) {
        declare_model(info, ninfo);
    }
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr != srv && nullptr != srv->info && nullptr != srv->info->pname.nspace) {
        const duva_status_t rc =
            duva_client_store_server_name(srv->info->pname.nspace, srv->info->pname.rank);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
    duva_register_client_attrs_on_use();
    return DUVA_SUCCESS;
}

/* ---- finalize synchronisation ---- */

// The own peer record is read on the progress thread (lost-connection
// handling): it is marked there.
void mark_own_peer_finalized()
{
    duva::ptl::on_progress_thread([] { duva_globals.mypeer->finalized = true; },
                                  duva::ptl::NoThread::run_here);
}

// Progress thread, in the hand-off that sends the finalize message: this
// process is marked finalized first, and a server whose connection is
// already gone gets no message.
bool mark_before_sync()
{
    duva_globals.mypeer->finalized = true;
    return !duva_globals.myserver->finalized;
}

// Marks this process finalized and tells the server it is leaving; 0 once
// answered or timed out, DUVA_ERR_UNREACH when the connection is already
// gone, or a pack failure.
duva_status_t finalize_sync()
{
    duva_peer_t *srv = duva_globals.myserver;
    duva_status_t rc;
    auto msg = duva::ptl::request_message(srv, DUVA_FINALIZE_CMD, rc);
    if (!msg) {
        mark_own_peer_finalized();
        return rc;
    }
    duva_output_verbose(2, duva_client_globals.base_output,
                        "%s:%d duva:client sending finalize sync to server",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank));
    rc = duva_client_finalize_wait(srv, msg.release(), kFinalizeWaitSeconds,
                                   duva_client_globals.base_output, "client", mark_before_sync);
    if (DUVA_ERR_NOMEM == rc) {
        // Nothing reached the progress thread.
        mark_own_peer_finalized();
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_client_globals.base_output,
                        "%s:%d duva:client finalize sync received", duva_globals.myid.nspace,
                        static_cast<int>(duva_globals.myid.rank));
    return DUVA_SUCCESS;
}

bool wants_barrier(const duva_info_t info[], size_t ninfo)
{
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_EMBED_BARRIER)) {
            return duva_info_true(&info[n]);
        }
    }
    return false;
}

} // namespace

extern "C" {

/* ---- shared helpers ---- */

duva_client_state_t duva_client_state(void) noexcept
{
    duva::SyncLockGuard guard(&duva_global_lock);
    duva_client_state_t s;
    s.initialized = duva_globals_initialized_locked();
    s.connected = duva_globals_connected();
    s.singleton = duva_client_globals.singleton;
    s.is_server = nullptr != duva_globals.mypeer &&
                  0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
    return s;
}

duva_status_t duva_client_entry_state(void) noexcept
{
    const duva_client_state_t st = duva_client_state();
    if (!st.initialized) {
        return DUVA_ERR_INIT;
    }
    if (!st.connected) {
        return DUVA_ERR_UNREACH;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_client_store_job_reply(duva_peer_t *peer, duva_namespace_t *ns,
                                          duva_buffer_t *buf, bool check_nspace) noexcept
{
    if (nullptr == buf || 0 == duva_bfrop_buffer_remaining(buf) || nullptr == ns) {
        // Empty: the server could not build the job data, or the connection
        // is gone.
        return DUVA_ERROR;
    }
    if (buf->type != ns->buffer_type) {
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERROR;
    }
    char *nspace = nullptr;
    int32_t cnt = 1;
    duva_status_t rc;
    duva_status_t status = DUVA_ERROR;
    DUVA_BFROPS_UNPACK(rc, peer, buf, &nspace, &cnt, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    } else if (check_nspace && nullptr != nspace && '\0' != nspace[0] &&
               '\0' != duva_globals.myid.nspace[0] &&
               0 != strncmp(nspace, duva_globals.myid.nspace, DUVA_MAX_NSLEN)) {
        DUVA_ERROR_LOG(DUVA_ERR_INVALID_VAL);
    } else if (nullptr == ns->gds || nullptr == ns->gds->store_job_info) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_SUPPORTED);
    } else {
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE JOB INFO WITH %s", __FILE__,
                            __LINE__, ns->gds->name);
        status = ns->gds->store_job_info(nullptr == nspace ? "" : nspace, buf);
        if (DUVA_SUCCESS != status) {
            DUVA_REPORT(status);
        }
    }
    free(nspace);
    return status;
}

void duva_client_wait_cbfunc(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf,
                             void *cbdata) noexcept
{
    duva_output_verbose(2, duva_client_globals.base_output, "duva:client wait_cbfunc received");
    // A refused abort did nothing: the caller must hear the refusal, not
    // success. An empty reply is what a lost connection delivers.
    duva::ptl::Wait::of(cbdata)->complete(duva::ptl::reply_status(peer, buf));
}

duva_status_t duva_client_iof_unpack(duva_peer_t *peer, duva_buffer_t *buf,
                                     duva_client_iof_msg_t *msg) noexcept
{
    memset(msg, 0, sizeof(*msg));
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, buf, &msg->source, &cnt, DUVA_PROC);
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &msg->channel, &cnt, DUVA_IOF_CHANNEL);
    }
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &msg->refid, &cnt, DUVA_SIZE);
    }
    size_t ninfo = 0;
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &ninfo, &cnt, DUVA_SIZE);
    }
    // Every entry takes bytes on the wire: a count beyond the bytes left is
    // a damaged message, refused before anything is allocated for it.
    if (DUVA_SUCCESS == rc && ninfo > duva_bfrop_buffer_remaining(buf)) {
        rc = DUVA_ERR_UNPACK_FAILURE;
    }
    if (DUVA_SUCCESS == rc && 0 < ninfo) {
        msg->info = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
        if (nullptr == msg->info) {
            rc = DUVA_ERR_NOMEM;
        } else {
            msg->ninfo = ninfo;
            cnt = static_cast<int32_t>(ninfo);
            DUVA_BFROPS_UNPACK(rc, peer, buf, msg->info, &cnt, DUVA_INFO);
            msg->info[ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
        }
    }
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &msg->payload, &cnt, DUVA_BYTE_OBJECT);
    }
    if (DUVA_SUCCESS != rc) {
        duva_client_iof_msg_release(msg);
    }
    return rc;
}

void duva_client_iof_msg_release(duva_client_iof_msg_t *msg) noexcept
{
    for (size_t n = 0; nullptr != msg->info && n < msg->ninfo; ++n) {
        duva_value_destruct(&msg->info[n].value);
    }
    free(msg->info);
    free(msg->payload.bytes);
    memset(msg, 0, sizeof(*msg));
}

/* ---- the public calls ---- */

duva_status_t DUVa_Init(duva_proc_t *proc, duva_info_t info[], size_t ninfo) noexcept
{
    duva_globals_init_enter();
    const bool later = duva_globals_initialized_locked() ||
                       (nullptr != duva_globals.mypeer &&
                        0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER));
    if (later) {
        if (nullptr != proc) {
            *proc = duva_globals.myid;
        }
        ++duva_globals.init_cntr;
        const bool is_server = nullptr != duva_globals.mypeer &&
                               0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
        const bool connected = duva_globals_connected();
        duva_sync_lock_release(&duva_global_lock);
        if (nullptr != info && 0 < ninfo) {
            declare_model(info, ninfo);
        }
        // A server is its own server: there is nothing to connect to.
        if (!connected && !is_server && nullptr != duva_ptl.connect_to_peer &&
            nullptr != duva_globals.myserver &&
            DUVA_SUCCESS == duva_ptl.connect_to_peer(duva_globals.myserver, info, ninfo)) {
            duva::SyncLockGuard guard(&duva_global_lock);
            init_status = DUVA_SUCCESS;
            duva_client_globals.singleton = false;
        }
        duva::SyncLockGuard guard(&duva_global_lock);
        // A server never ran a client start-up: its own start-up's success
        // is the answer, not the status left from no client start-up.
        return is_server ? DUVA_SUCCESS : init_status;
    }

    // Refusals before anything starts leave the library uninitialised: a
    // raised count over nothing would let every later call act on records
    // that were never made.
    if (duva_runtime_refuse_usock()) {
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_ERR_INIT;
    }
    ++duva_globals.init_cntr;
    duva_status_t rc = first_init(proc, info, ninfo);
    if (nullptr == duva_globals.mypeer) {
        // The runtime did not start: nothing runs that a finalize could end.
        duva_globals.init_cntr = 0;
    }
    init_status = rc;
    duva_sync_lock_release(&duva_global_lock);
    if (DUVA_SUCCESS != rc) {
        // Also a singleton (DUVA_ERR_UNREACH): it runs on its own data from here.
        return rc;
    }
    return finish_init(info, ninfo);
}

int DUVa_Initialized(void) noexcept
{
    return duva_globals_initialized() ? 1 : 0;
}

const char *DUVa_Get_version(void) noexcept
{
    return kVersion;
}

duva_status_t DUVa_Finalize(const duva_info_t info[], size_t ninfo) noexcept
{
    duva_status_t rc;
    if (!duva_globals_finalize_last(&rc)) {
        return rc;
    }
    duva_peer_t *srv = duva_globals.myserver;
    // The socket belongs to the progress thread until it is paused below;
    // the connected flag tells from here whether the server is still there.
    const bool server_up = nullptr != srv && srv != duva_globals.mypeer && duva_globals_connected();
    if (server_up && wants_barrier(info, ninfo)) {
        // The barrier is a public call: it runs while the library is still
        // initialised and without the global lock, then finalisation starts
        // over with whatever other threads did meanwhile.
        duva_sync_lock_release(&duva_global_lock);
        const duva_status_t frc = DUVa_Fence(nullptr, 0, nullptr, 0);
        if (DUVA_SUCCESS != frc && DUVA_ERR_SILENT != frc) {
            DUVA_ERROR_LOG(frc);
        }
        duva_sync_lock_acquire(&duva_global_lock);
        if (1 != duva_globals.init_cntr) {
            const bool gone = !duva_globals_initialized_locked();
            if (!gone) {
                --duva_globals.init_cntr;
            }
            duva_sync_lock_release(&duva_global_lock);
            return gone ? DUVA_ERR_INIT : DUVA_SUCCESS;
        }
        srv = duva_globals.myserver;
    }
    duva_globals.init_cntr = 0;
    duva_output_verbose(2, duva_client_globals.base_output, "%s:%d duva:client finalize called",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank));
    duva_status_t result = DUVA_SUCCESS;
    const bool tell_server =
        nullptr != srv && srv != duva_globals.mypeer && duva_globals_connected();
    if (!tell_server) {
        mark_own_peer_finalized();
        // A client that started with its server and lost it since could
        // not tell it that it leaves; a singleton, or a start-up that
        // failed, never had one to tell.
        const bool is_server = nullptr != duva_globals.mypeer &&
                               0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
        if (DUVA_SUCCESS == init_status && nullptr != srv && srv != duva_globals.mypeer &&
            !duva_client_globals.singleton && !is_server) {
            result = DUVA_ERR_UNREACH;
        }
    }
    // The lock is let go while the server is told and while every request
    // still out is answered (before the pause, so that its callback has run
    // once when this call returns): a reply handled meanwhile on the
    // progress thread (one raising an event among them) or a callback (the
    // library's own among them) may call into the library and take it, and
    // this thread waits for that thread. Those calls find the library
    // finalized; a start-up waits until the finalize is done (the flag is
    // cleared last).
    duva_globals.finalizing = true;
    duva_sync_lock_release(&duva_global_lock);
    if (tell_server) {
        // A failed synchronisation does not stop the teardown: the process
        // leaves all the same, and a library left half alive could neither
        // be used nor finalized again.
        result = finalize_sync();
    }
    duva_client_answer_requests_left();
    duva_sync_lock_acquire(&duva_global_lock);
    (void) duva_progress_thread_pause(nullptr);
    // What waits after this is the teardown's own business, not answers.
    duva_sync_set_spin(0, 0);
    duva_iof_finalize_sinks();
    if (nullptr != srv && srv != duva_globals.mypeer && 0 <= srv->sd) {
        // The progress thread is paused, so the socket's events can go here.
        duva_peer_close_socket(srv);
    }
    duva_client_get_finalize();
    duva_client_put_finalize();
    duva_client_spawn_finalize();
    duva_client_globals_finalize();
    // The topology a client loaded (its own, or an image it adopted) and its
    // binding go with the client; a later DUVa_Init sets them up again.
    duva_hwloc_finalize();
    duva_hwloc_destruct_cpuset(&duva_globals.cpuset);
    duva_globals_set_connected(false);
    duva_runtime_finalize();
    duva_sync_lock_release(&duva_global_lock);
    (void) duva_class_finalize();
    duva_sync_lock_acquire(&duva_global_lock);
    duva_globals.finalizing = false;
    duva_sync_lock_release(&duva_global_lock);
    return result;
}

duva_status_t DUVa_Abort(int status, const char msg[], duva_proc_t procs[], size_t nprocs) noexcept
{
    duva_output_verbose(2, duva_client_globals.base_output, "duva:client abort called");
    if (const duva_status_t rc = duva_client_entry_state(); DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva_status_t rc;
    auto buf = duva::ptl::request_message(srv, DUVA_ABORT_CMD, rc, [&](duva::ptl::Packer &p) {
        const duva_status_t code = status;
        p.put(&code, 1, DUVA_STATUS).put(&msg, 1, DUVA_STRING).counted(procs, nprocs, DUVA_PROC);
    });
    return buf ? duva::ptl::send_and_wait(srv, buf, duva_client_wait_cbfunc) : rc;
}

} // extern "C"
