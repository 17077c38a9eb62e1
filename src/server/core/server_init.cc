/*
 * Server start-up and finalisation: DUVa_server_init turns the process into
 * a server for the host that embeds the library, DUVa_server_finalize ends
 * it. The start-up runs on the host's thread under duva_global_lock; the
 * callbacks (keep-alive pipe, forwarded output, debugger events) run on the
 * progress thread.
 */
#include "server/core/server_init.h"

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duva_events.h"
#include "duva_server.h"
#include "event/duva_iof.h"
#include "event/duva_attr_registry.h"
#include "event/duva_event.h"
#include "event/duva_keepalive.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pgpu/base/base.h"
#include "mca/pmdl/base/base.h"
#include "mca/pnet/base/base.h"
#include "mca/prm/base/base.h"
#include "mca/psensor/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/core/server_records.h"
#include "threads/threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/environ.h"
#include "util/output.h"
#include "mca/base/mca_base_var.h"
#include "util/show_help.h"

extern "C" {
char *duva_server_security_modes = nullptr;
char *duva_server_bfrops_modes = nullptr;
char *duva_server_gds_modes = nullptr;
duva_proc_t duva_server_parent = {{0}, DUVA_RANK_UNDEF};
duva_server_listener_hooks_t duva_server_listener_hooks = {duva_ptl_base_start_listening,
                                                           duva_ptl_base_stop_listening};
}

namespace
{

constexpr const char *kGateway = DUVA_SERVER_GATEWAY;
constexpr const char *kScheduler = DUVA_SERVER_SCHEDULER;
constexpr const char *kServerTmpdir = DUVA_SERVER_TMPDIR;
constexpr const char *kSystemTmpdir = DUVA_SYSTEM_TMPDIR;
constexpr const char *kServerNspace = DUVA_SERVER_NSPACE;
constexpr const char *kServerRank = DUVA_SERVER_RANK;
constexpr const char *kShareTopology = DUVA_SERVER_SHARE_TOPOLOGY;
constexpr const char *kLocalOutput = DUVA_IOF_LOCAL_OUTPUT;
constexpr const char *kSingleton = DUVA_SINGLETON;

// Reference to the own peer taken by start-up (step "retain the own peer").
duva_peer_t *own_peer_ref = nullptr;

char *dup_text(const char *s)
{
    return (nullptr == s) ? nullptr : strdup(s);
}

// Returns once the progress thread has run everything queued before.
void flush_progress_thread()
{
    if (nullptr != duva_globals.evbase) {
        (void) duva::ptl::on_progress_thread([] {});
    }
}

// Forwarded output on tag 2. Only the launcher this server attached to as a
// tool may forward output to it; the server has no launcher attachment
// until it attaches to one, so output from any other peer is dropped.
void server_iof_recv(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *)
{
    const size_t n = (nullptr == buf) ? 0 : duva_bfrop_buffer_remaining(buf);
    if (0 < duva_client_globals.iof_verbose) {
        duva_output_verbose(
            2, duva_client_globals.iof_output, "recvd IOF with %d bytes from %s",
            static_cast<int>(n),
            (nullptr != peer && nullptr != peer->info && nullptr != peer->info->pname.nspace)
                ? peer->info->pname.nspace
                : "unknown");
    }
    if (0 == n) {
        return;
    }
    duva_output(0,
                "duva:server dropped %d bytes of forwarded output from a peer that is not "
                "this server's launcher",
                static_cast<int>(n));
}

// Ready-for-debug events of the local processes: counts the namespace's
// waiting processes down. Handing the last one on to the host needs the
// resource-manager framework, which this library does not have yet.
void debugger_aggregator(size_t, duva_status_t, const duva_proc_t *source, duva_info_t[], size_t,
                         duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc,
                         void *cbdata)
{
    if (nullptr != source) {
        duva_namespace_t *ns;
        DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
        {
            if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, source->nspace)) {
                if (0 < ns->num_waiting) {
                    --ns->num_waiting;
                }
                break;
            }
        }
    }
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Opens a server-only framework and selects its modules; 0 or the failure.
duva_status_t open_and_select(duva_mca_base_framework_t *fw, duva_status_t (*select)())
{
    int rc = duva_mca_base_framework_open(fw, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return select();
}

void teardown() noexcept;

// What start-up reads from its attributes.
struct InitAttrs {
    uint32_t type = DUVA_PROC_SERVER;
    const char *nspace = nullptr;
    bool nspace_given = false;
    bool rank_given = false;
    duva_rank_t rank = 0;
    bool share_topology = false;
    const char *singleton = nullptr;
};

duva_status_t register_singleton(const char *text)
{
    char *copy = strdup(text);
    if (nullptr == copy) {
        return DUVA_ERR_NOMEM;
    }
    char *dot = strrchr(copy, '.');
    if (nullptr == dot || dot == copy) {
        // No rank or no namespace: nothing sensible to register.
        free(copy);
        return DUVA_ERR_BAD_PARAM;
    }
    *dot = '\0';
    const auto rank = static_cast<duva_rank_t>(strtoul(dot + 1, nullptr, 10));
    duva::ObjRef<duva_namespace_t> ns(DUVA_NEW(duva_namespace_t));
    duva::ObjRef<duva_rank_info_t> ri(DUVA_NEW(duva_rank_info_t));
    if (!ns || !ri || nullptr == (ns->nspace = strdup(copy)) ||
        nullptr == (ri->pname.nspace = strdup(copy))) {
        free(copy);
        return DUVA_ERR_NOMEM;
    }
    ns->nprocs = 1;
    ns->nlocalprocs = 1;
    ns->all_registered = true;
    ri->pname.rank = rank;
    ri->uid = geteuid();
    ri->gid = getegid();
    duva_list_append(&ns->ranks, &ri.release()->super);
    duva_list_append(&duva_globals.nspaces, &ns.release()->super);
    free(copy);
    return DUVA_SUCCESS;
}

// Steps of the teardown shared by finalisation and a failed listener start;
// the caller holds duva_global_lock.
void teardown() noexcept
{
    flush_progress_thread();
    (void) duva_progress_thread_pause(nullptr);
    duva_server_device_dists_stop();
    duva_iof_finalize_sinks();
    if (nullptr != duva_server_listener_hooks.stop) {
        duva_server_listener_hooks.stop();
    }
    duva_keepalive_disarm();
    if (duva_server_globals.constructed) {
        for (int n = 0; n < duva_server_globals.clients.size; ++n) {
            auto *peer = static_cast<duva_peer_t *>(
                duva_pointer_array_get_item(&duva_server_globals.clients, n));
            if (nullptr != peer) {
                duva_execute_epilog(&peer->epilog);
            }
        }
    }
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        duva_execute_epilog(&ns->epilog);
    }
    // A lookup the host still holds is never answered now.
    duva_server_withdraw_lookups(nullptr);
    duva_server_globals_destruct();
#define SERVER_OUTPUT(area) &duva_server_globals.area##_output,
    for (int *id : {&duva_server_globals.base_output, DUVA_DEBUG_AREAS(SERVER_OUTPUT)}) {
#undef SERVER_OUTPUT
        if (0 <= *id) {
            duva_output_close(*id);
            *id = -1;
        }
    }
    for (char **text :
         {&duva_server_security_modes, &duva_server_bfrops_modes, &duva_server_gds_modes}) {
        free(*text);
        *text = nullptr;
    }
    (void) duva_mca_base_framework_close(&duva_psensor_base_framework);
    (void) duva_mca_base_framework_close(&duva_pnet_base_framework);
    (void) duva_mca_base_framework_close(&duva_pgpu_base_framework);
    (void) duva_mca_base_framework_close(&duva_pmdl_base_framework);
    (void) duva_mca_base_framework_close(&duva_prm_base_framework);
    if (nullptr != own_peer_ref) {
        DUVA_RELEASE(own_peer_ref);
        own_peer_ref = nullptr;
    }
    duva_client_globals_finalize();
    duva_runtime_finalize();
    duva_ptl_base_set_server_tmpdirs(nullptr, nullptr);
    duva_server_host_install(nullptr);
}

// Reads the start-up attributes into `a` and `local_output`, and sets the
// server's and the system's temporary directories (attribute, environment,
// then the platform default).
void read_init_attrs(const duva_info_t info[], size_t ninfo, InitAttrs &a, bool &local_output)
{
    free(duva_server_globals.tmpdir);
    free(duva_server_globals.system_tmpdir);
    duva_server_globals.tmpdir = nullptr;
    duva_server_globals.system_tmpdir = nullptr;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        const duva_info_t &i = info[n];
        if (duva_key_is(i.key, kGateway)) {
            if (duva_info_true(&i)) {
                a.type |= DUVA_PROC_SERVER | DUVA_PROC_GATEWAY;
            }
        } else if (duva_key_is(i.key, kScheduler)) {
            if (duva_info_true(&i)) {
                a.type |= DUVA_PROC_SERVER | DUVA_PROC_SCHEDULER;
            }
        } else if (duva_key_is(i.key, kServerTmpdir) && DUVA_STRING == i.value.type) {
            free(duva_server_globals.tmpdir);
            duva_server_globals.tmpdir = dup_text(i.value.data.string);
        } else if (duva_key_is(i.key, kSystemTmpdir) && DUVA_STRING == i.value.type) {
            free(duva_server_globals.system_tmpdir);
            duva_server_globals.system_tmpdir = dup_text(i.value.data.string);
        } else if (duva_key_is(i.key, kServerNspace) && DUVA_STRING == i.value.type) {
            a.nspace = i.value.data.string;
            a.nspace_given = true;
        } else if (duva_key_is(i.key, kServerRank)) {
            a.rank = i.value.data.rank;
            a.rank_given = true;
        } else if (duva_key_is(i.key, kShareTopology)) {
            a.share_topology = true;
        } else if (duva_key_is(i.key, kLocalOutput)) {
            local_output = duva_info_true(&i);
        } else if (duva_key_is(i.key, kSingleton) && DUVA_STRING == i.value.type) {
            a.singleton = i.value.data.string;
        }
    }
    if (nullptr == duva_server_globals.tmpdir) {
        const char *d = getenv("DUVA_SERVER_TMPDIR");
        duva_server_globals.tmpdir = strdup(nullptr != d ? d : duva_util_tmpdir());
    }
    if (nullptr == duva_server_globals.system_tmpdir) {
        const char *d = getenv("DUVA_SYSTEM_TMPDIR");
        duva_server_globals.system_tmpdir = strdup(nullptr != d ? d : duva_util_tmpdir());
    }
}

// Gives the server's own namespace its encoding, security and store modules.
duva_status_t assign_own_modules()
{
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    own->bfrops = duva_bfrops_base_assign_module(nullptr);
    own->buffer_type = duva_bfrops_globals.default_type;
    own->psec = duva_psec_base_assign_module(nullptr);
    duva_info_t gdsinfo;
    memset(&gdsinfo, 0, sizeof(gdsinfo));
    snprintf(gdsinfo.key, sizeof(gdsinfo.key), "%s", DUVA_GDS_MODULE);
    duva_bfrops_base_value_load(&gdsinfo.value, "hash", DUVA_STRING);
    own->gds = duva_gds_base_assign_module(&gdsinfo, 1);
    duva_value_destruct(&gdsinfo.value);
    if (nullptr == own->bfrops || nullptr == own->psec || nullptr == own->gds) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_FOUND);
        return DUVA_ERR_NOT_FOUND;
    }
    return DUVA_SUCCESS;
}

// The server acts as its own server for the client-side calls it makes.
duva_status_t take_own_peer()
{
    duva_status_t rc = duva_client_globals_init();
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    DUVA_RETAIN(duva_globals.mypeer);
    own_peer_ref = duva_globals.mypeer;
    if (nullptr == duva_globals.myserver) {
        DUVA_RETAIN(duva_globals.mypeer);
        duva_globals.myserver = duva_globals.mypeer;
    }
    return DUVA_SUCCESS;
}

// Names the server (attribute, environment, then a default) and records the
// name in its own peer, namespace and rank records.
duva_status_t set_own_identity(const InitAttrs &a)
{
    memset(duva_globals.myid.nspace, 0, sizeof(duva_globals.myid.nspace));
    if (a.nspace_given) {
        if (nullptr != a.nspace) {
            snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", a.nspace);
        }
    } else if (const char *e = getenv("DUVA_SERVER_NAMESPACE"); nullptr != e) {
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", e);
    } else {
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "duva-server");
    }
    if (a.rank_given) {
        duva_globals.myid.rank = a.rank;
    } else if (const char *e = getenv("DUVA_SERVER_RANK"); nullptr != e) {
        duva_globals.myid.rank = static_cast<duva_rank_t>(strtoul(e, nullptr, 10));
    } else {
        duva_globals.myid.rank = static_cast<duva_rank_t>(getpid());
    }
    if (nullptr != duva_globals.myidval.data.proc) {
        *duva_globals.myidval.data.proc = duva_globals.myid;
    }
    duva_globals.myrankval.type = DUVA_PROC_RANK;
    duva_globals.myrankval.data.rank = duva_globals.myid.rank;

    duva_peer_t *me = duva_globals.mypeer;
    if (nullptr == me->info) {
        me->info = DUVA_NEW(duva_rank_info_t);
    }
    if (nullptr == me->nptr) {
        me->nptr = DUVA_NEW(duva_namespace_t);
        if (nullptr != me->nptr) {
            DUVA_RETAIN(me->nptr);
            duva_list_prepend(&duva_globals.nspaces, &me->nptr->super);
        }
    }
    if (nullptr == me->info || nullptr == me->nptr) {
        return DUVA_ERR_NOMEM;
    }
    free(me->nptr->nspace);
    me->nptr->nspace = strdup(duva_globals.myid.nspace);
    free(me->info->pname.nspace);
    me->info->pname.nspace = strdup(duva_globals.myid.nspace);
    me->info->pname.rank = duva_globals.myid.rank;
    me->info->uid = duva_globals.uid;
    me->info->gid = duva_globals.gid;
    return DUVA_SUCCESS;
}

// Everything start-up does under duva_global_lock, in order; stops at the
// first failure. Only a failed listener start undoes what was built.
duva_status_t start_server(duva_server_module_t *module, duva_info_t info[], size_t ninfo)
{
    if (duva_runtime_refuse_usock()) {
        return DUVA_ERR_INIT;
    }

    memset(&duva_server_parent, 0, sizeof(duva_server_parent));
    duva_server_parent.rank = DUVA_RANK_UNDEF;

    bool local_output =
        (nullptr == getenv("DUVA_LAUNCHER_RNDZ_URI")) && (nullptr == getenv("DUVA_KEEPALIVE_PIPE"));

    duva_server_host_install(module);
    duva_event_attach_transport();

    InitAttrs a;
    read_init_attrs(info, ninfo, a, local_output);
    duva_ptl_base_set_server_tmpdirs(duva_server_globals.tmpdir, duva_server_globals.system_tmpdir);

    duva_status_t rc = duva_runtime_init(a.type, info, ninfo, nullptr);
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        return rc;
    }

    duva_keepalive_arm("server");

    if (DUVA_SUCCESS != (rc = assign_own_modules()) || DUVA_SUCCESS != (rc = take_own_peer())) {
        return rc;
    }

    if (DUVA_SUCCESS != (rc = duva_server_globals_setup())) {
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        return rc;
    }

    DUVA_PTL_POST_RECV(rc, DUVA_PTL_TAG_IOF, server_iof_recv, nullptr);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }

    duva_globals.iof_flags.local_output = local_output;

    if (DUVA_SUCCESS != (rc = set_own_identity(a))) {
        return rc;
    }

    // Programming-model support and the sensors that watch local processes.
    if (DUVA_SUCCESS != (rc = open_and_select(&duva_pmdl_base_framework, duva_pmdl_base_select)) ||
        DUVA_SUCCESS !=
            (rc = open_and_select(&duva_psensor_base_framework, duva_psensor_base_select))) {
        return rc;
    }

    if (nullptr != a.singleton && DUVA_SUCCESS != (rc = register_singleton(a.singleton))) {
        return rc;
    }

    DUVA_PTL_POST_RECV(rc, DUVA_PTL_TAG_ANY, duva_server_message_handler, nullptr);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }

    if (DUVA_SUCCESS != (rc = duva_register_server_attrs())) {
        return rc;
    }

    rc = duva_hwloc_setup_topology(info, ninfo, &duva_server_globals.gdata,
                                   duva_server_globals.tmpdir);
    if (DUVA_SUCCESS != rc && a.share_topology) {
        return rc;
    }

    // Fabric and GPU support: their components open only where the
    // topology just set up shows one of their devices.
    if (DUVA_SUCCESS != (rc = open_and_select(&duva_pnet_base_framework, duva_pnet_base_select)) ||
        DUVA_SUCCESS != (rc = open_and_select(&duva_pgpu_base_framework, duva_pgpu_base_select))) {
        return rc;
    }

    if (nullptr != duva_server_listener_hooks.start &&
        DUVA_SUCCESS != duva_server_listener_hooks.start(info, ninfo)) {
        duva_show_help("help-duva-server.txt", "listener-thread-start", 1);
        teardown();
        return DUVA_ERR_INIT;
    }
    return DUVA_SUCCESS;
}

// Registers the handler that counts the local processes' ready-for-debug
// events, and waits until the progress thread has it in place.
void register_debugger_aggregator()
{
    duva_status_t code = DUVA_READY_FOR_DEBUG;
    duva_info_t hinfo;
    memset(&hinfo, 0, sizeof(hinfo));
    snprintf(hinfo.key, sizeof(hinfo.key), "%s", DUVA_EVENT_HDLR_NAME);
    duva_bfrops_base_value_load(&hinfo.value, "DEBUGGER-AGGREGATOR", DUVA_STRING);
    duva::ptl::Wait w;
    (void) w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Register_event_handler(&code, 1, &hinfo, 1, debugger_aggregator,
                                           duva::ptl::wait_reg_done, wp);
    });
    duva_value_destruct(&hinfo.value);
}

} // namespace

extern "C" {

bool duva_server_is_running(void) noexcept
{
    return duva_globals_initialized();
}

duva_status_t duva_server_globals_setup(void) noexcept
{
    duva_server_globals_construct();
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "duva:server init called");
    }
    const duva_runtime_params_t &p = duva_runtime_params;
    struct Area {
        int level;
        int *verbose;
        int *output;
    };
    duva_server_globals_t &g = duva_server_globals;
    // clang-format off
    const Area areas[] = {
#define SERVER_AREA(area) {p.server_##area##_verbose, &g.area##_verbose, &g.area##_output},
        DUVA_DEBUG_AREAS(SERVER_AREA)
#undef SERVER_AREA
        {p.server_base_verbose, &g.base_verbose, &g.base_output},
    };
    // clang-format on
    for (const Area &a : areas) {
        *a.verbose = a.level;
        if (1 <= a.level && *a.output < 0) {
            *a.output = duva_output_open(nullptr);
            duva_output_set_verbosity(*a.output, a.level);
        }
    }
    g.fence_localonly_opt = p.server_fence_localonly_opt;
    if (0 < p.max_iof_cache) {
        g.max_iof_cache = static_cast<size_t>(p.max_iof_cache);
    }
    g.max_iof_cache_bytes = p.max_iof_cache_bytes;
    free(duva_server_security_modes);
    free(duva_server_bfrops_modes);
    free(duva_server_gds_modes);
    duva_server_security_modes = duva_psec_base_get_available_modules();
    duva_server_bfrops_modes = duva_bfrops_base_get_available_modules();
    duva_server_gds_modes = duva_gds_base_get_available_modules();
    // The resource-manager framework carries events that leave the node.
    return open_and_select(&duva_prm_base_framework, duva_prm_base_select);
}

duva_status_t DUVa_server_init(duva_server_module_t *module, duva_info_t info[],
                               size_t ninfo) noexcept
{
    duva_globals_init_enter();
    // A second start-up while the server runs would rebuild everything over
    // live state; like the other roles it only counts up.
    if (duva_globals_initialized_locked()) {
        ++duva_globals.init_cntr;
        duva_sync_lock_release(&duva_global_lock);
        return DUVA_SUCCESS;
    }
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "duva:server init called");
    }
    const duva_status_t rc = start_server(module, info, ninfo);
    if (DUVA_SUCCESS == rc) {
        ++duva_globals.init_cntr;
        // Every parameter the server uses is registered now; the processes
        // it starts inherit its environment and read the same files, so a
        // misspelled name is reported here, once for the whole job.
        (void) duva_mca_base_var_report_unknown();
    }
    duva_sync_lock_release(&duva_global_lock);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }

    register_debugger_aggregator();

    if (nullptr != getenv("DUVA_LAUNCHER_RNDZ_URI")) {
        // Attaching to a launcher needs the tool role, which this library
        // does not have yet: the attach fails and the server stays up.
        return DUVA_ERR_UNREACH;
    }
    return DUVA_SUCCESS;
}

duva_status_t DUVa_server_finalize(void) noexcept
{
    duva_status_t rc;
    if (!duva_globals_finalize_last(&rc)) {
        return rc;
    }
    duva_globals.init_cntr = 0;
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "duva:server finalize called");
    }
    teardown();
    duva_sync_lock_release(&duva_global_lock);
    return DUVA_SUCCESS;
}

} // extern "C"
