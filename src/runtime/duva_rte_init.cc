#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <event2/thread.h>

#include "duva_attributes.h"
#include "hwloc/duva_hwloc.h"
#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/base/base.h"
#include "mca/pcompress/base/base.h"
#include "mca/pif/base/base.h"
#include "mca/pinstalldirs/base/base.h"
#include "mca/plog/base/base.h"
#include "mca/preg/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/psquash/base/base.h"
#include "mca/psquash/psquash.h"
#include "mca/pstrg/base/base.h"
#include "mca/ptl/base/base.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "util/environ.h"
#include "util/keyval_parse.h"
#include "util/net.h"
#include "util/output.h"
#include "util/show_help.h"
#include "util/info_flag.h"
#include "util/keys.h"

/*
 * Start-up is a list of steps; teardown undoes, in its own order, exactly
 * the steps that were done. The last finalisation and a failed start-up
 * share that teardown, so a failure leaves nothing half built behind and a
 * later initialisation starts again from scratch.
 */

namespace
{

// The frameworks start-up opens and selects, in the order they are opened.
// A framework whose subsystem is not part of this build has no record yet:
// its entry is passed over until that subsystem fills it in.
//
// A process that is only a client reaches some frameworks through a later
// call, if ever (the interface list serves listeners, logging is the
// server's, storage answers local queries): start-up leaves those for their
// first use unless a setting names the framework or the component
// architecture, so that every setting is still taken, checked and reported
// at start-up exactly as before. The first use opens and selects them as
// start-up would have.
struct FrameworkStep {
    const char *open_text;
    const char *select_text;
    duva_mca_base_framework_t *framework;
    duva_status_t (*select)(duva_info_t *info, size_t ninfo);
    bool opened;
    bool on_use = false;
    // Left for its first use; read without the lock by every use.
    std::atomic<bool> pending{false};
};

duva_status_t select_psquash(duva_info_t *, size_t)
{
    return duva_psquash_base_select();
}

// Calls fn with each name of a selection's list, its "^" removed, and
// whether it had one.
template <typename Fn> void each_selected(std::string_view list, Fn &&fn)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        list = (std::string_view::npos == comma) ? std::string_view() : list.substr(comma + 1);
        const bool negated = !name.empty() && '^' == name.front();
        if (negated) {
            name.remove_prefix(1);
        }
        fn(name, negated);
    }
}

// Whether a wire version can write a data array. The job data every
// process meets at start-up (a client or tool reads it, a server writes it
// for its clients) describes the job's nodes and applications in data
// arrays, so a process whose own version cannot write one cannot start.
bool writes_data_arrays(duva_bfrops_module_t *module)
{
    duva_buffer_t scratch;
    DUVA_CONSTRUCT(&scratch, duva_buffer_t);
    scratch.type = DUVA_BFROP_BUFFER_NON_DESC;
    duva_data_array_t empty;
    memset(&empty, 0, sizeof(empty));
    empty.type = DUVA_INFO;
    const duva_status_t rc = module->pack(&scratch, &empty, 1, DUVA_DATA_ARRAY);
    DUVA_DESTRUCT(&scratch);
    return DUVA_SUCCESS == rc;
}

// The built-in wire versions above the given priority, highest first,
// joined by ", ".
std::string later_wire_versions(int priority)
{
    std::vector<const duva_bfrops_base_component_t *> later;
    const duva_mca_base_component_t **comps =
        duva_bfrops_base_framework.framework_static_components;
    for (size_t i = 0; nullptr != comps && nullptr != comps[i]; ++i) {
        // A wire version's record begins with the generic record.
        const auto *c = reinterpret_cast<const duva_bfrops_base_component_t *>(comps[i]);
        if (c->priority > priority) {
            later.push_back(c);
        }
    }
    std::stable_sort(later.begin(), later.end(),
                     [](const auto *a, const auto *b) { return a->priority > b->priority; });
    std::string names;
    for (const auto *c : later) {
        names += (names.empty() ? "" : ", ") + std::string(c->base.duva_mca_component_name);
    }
    return names;
}

// A process speaks the first active wire version to itself and to any peer
// that names none: a selection is refused, naming the parameter, only when
// that version cannot write what start-up exchanges. Every other selection
// starts; a peer is spoken to in the version its connect message names.
duva_status_t select_bfrops(duva_info_t *, size_t)
{
    duva_status_t rc = duva_bfrop_base_select();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The actives are in priority order.
    duva_list_t *actives = &duva_bfrops_globals.actives;
    const auto *own =
        reinterpret_cast<const duva_bfrops_base_active_module_t *>(duva_list_get_first(actives));
    if (duva_list_is_empty(actives) || writes_data_arrays(own->module)) {
        return rc;
    }
    const char *selection = duva_bfrops_base_framework.framework_selection;
    const char *name = own->component->base.duva_mca_component_name;
    const std::string later = later_wire_versions(own->pri);
    duva_show_help("help-duva-runtime.txt", "wire-version-unusable", 1,
                   nullptr == selection ? "" : selection, name, name, later.c_str());
    return DUVA_ERR_SILENT;
}

duva_status_t select_pcompress(duva_info_t *, size_t)
{
    return duva_compress_base_select();
}
duva_status_t select_ptl(duva_info_t *, size_t)
{
    return duva_ptl_base_select();
}
duva_status_t select_gds(duva_info_t *info, size_t ninfo)
{
    return duva_gds_base_select(info, ninfo);
}
duva_status_t select_psec(duva_info_t *, size_t)
{
    return duva_psec_base_select();
}
duva_status_t select_preg(duva_info_t *, size_t)
{
    return duva_preg_base_select();
}
duva_status_t select_plog(duva_info_t *, size_t)
{
    return duva_plog_base_select();
}
duva_status_t select_pstrg(duva_info_t *, size_t)
{
    return duva_pstrg_base_select();
}

enum Fw { PSQUASH, BFROPS, PCOMPRESS, PTL, PSEC, GDS, PIF, PREG, PLOG, PSTRG, NFW };

FrameworkStep frameworks[NFW] = {
    {"duva_psquash_base_open", "duva_psquash_base_select", &duva_psquash_base_framework,
     select_psquash, false},
    {"duva_bfrops_base_open", "duva_bfrops_base_select", &duva_bfrops_base_framework, select_bfrops,
     false},
    {"duva_pcompress_base_open", "duva_pcompress_base_select", &duva_pcompress_base_framework,
     select_pcompress, false},
    {"duva_ptl_base_open", "duva_ptl_base_select", &duva_ptl_base_framework, select_ptl, false},
    {"duva_psec_base_open", "duva_psec_base_select", &duva_psec_base_framework, select_psec, false},
    // The data store's modules take the initialisation's attributes.
    {"duva_gds_base_open", "duva_gds_base_select", &duva_gds_base_framework, select_gds, false},
    {nullptr, nullptr, &duva_pif_base_framework, nullptr, false, true},
    {"duva_preg_base_open", "duva_preg_base_select", &duva_preg_base_framework, select_preg, false},
    {"duva_plog_base_open", "duva_plog_base_select", &duva_plog_base_framework, select_plog, false,
     true},
    {"duva_strg_base_open", "duva_pstrg_base_select", &duva_pstrg_base_framework, select_pstrg,
     false, true},
};

// Whether this start-up may leave frameworks for their first use.
bool defer_allowed = false;

// Serialises first uses with each other and with closing.
std::mutex on_use_lock;

// The caller's notification callback, reached through the transport's
// receive on tag 0 (the transport hands its own header type).
duva_runtime_notify_cbfunc_t runtime_notify = nullptr;

void notify_recv(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf, void *cbdata)
{
    if (nullptr != runtime_notify) {
        runtime_notify(peer, hdr, buf, cbdata);
    }
}

// Posts the permanent receive for event notifications on tag 0 when the
// caller asked for notifications.
duva_status_t post_notification_recv(duva_runtime_notify_cbfunc_t notify)
{
    runtime_notify = notify;
    return duva_ptl_base_post_notification_recv(notify_recv);
}

// How far start-up got.
struct Progress {
    bool output, installdirs, showhelp, keyval, var, params, mca, evbase, globals, peer;
    bool psquash_init, registered_attrs;
};
Progress done = {};

// The start count; see duva_runtime_init.
int start_count = 0;

void report(const char *step, duva_status_t rc)
{
    if (DUVA_ERR_SILENT != rc) {
        duva_show_help("help-duva-runtime.txt", "duva_init:startup:internal-failure", 1,
                       nullptr == step ? "(none)" : step, rc);
    }
}

void close_framework(Fw fw)
{
    std::lock_guard<std::mutex> hold(on_use_lock);
    frameworks[fw].pending.store(false, std::memory_order_relaxed);
    if (frameworks[fw].opened) {
        frameworks[fw].opened = false;
        (void) duva_mca_base_framework_close(frameworks[fw].framework);
    }
}

void setup_globals()
{
    duva_globals.pid = getpid();
    memset(&duva_globals.myid, 0, sizeof(duva_globals.myid));
    duva_globals.myid.rank = DUVA_RANK_INVALID;
    auto *me = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
    if (nullptr != me) {
        me->rank = DUVA_RANK_INVALID;
    }
    duva_globals.myidval.type = DUVA_PROC;
    duva_globals.myidval.data.proc = me;
    duva_globals.myrankval.type = DUVA_PROC_RANK;
    duva_globals.myrankval.data.rank = DUVA_RANK_INVALID;
    DUVA_CONSTRUCT(&duva_globals.events, duva_events_t);
    duva_globals.event_window.tv_sec = duva_runtime_params.event_caching_window;
    duva_globals.event_window.tv_usec = 0;
    DUVA_CONSTRUCT(&duva_globals.cached_events, duva_list_t);
    DUVA_CONSTRUCT(&duva_globals.notifications, duva_hotel_t);
    DUVA_CONSTRUCT(&duva_globals.iof_residuals, duva_list_t);
    DUVA_CONSTRUCT(&duva_globals.iof_requests, duva_pointer_array_t);
    DUVA_CONSTRUCT(&duva_globals.stdin_targets, duva_list_t);
    DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
    memset(&duva_globals.iof_flags, 0, sizeof(duva_globals.iof_flags));
    // Forwarded output is written locally unless "duva.iof.local" says not.
    duva_globals.iof_flags.local_output = true;
}

void teardown_globals()
{
    DUVA_DESTRUCT(&duva_globals.events);
    duva_list_release_and_destruct(&duva_globals.cached_events);
    // An empty cache, the usual case, is left without reading its rooms,
    // most of which were never touched.
    const int rooms =
        duva_hotel_is_empty(&duva_globals.notifications) ? 0 : duva_globals.notifications.num_rooms;
    for (int room = 0; room < rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_checkout_and_return_occupant(&duva_globals.notifications, room, &occupant);
        if (nullptr != occupant) {
            DUVA_RELEASE(occupant);
        }
    }
    DUVA_DESTRUCT(&duva_globals.notifications);
    duva_pointer_array_t *reqs = &duva_globals.iof_requests;
    for (int32_t i = 0; i < reqs->size; ++i) {
        void *req = duva_pointer_array_get_item(reqs, i);
        if (nullptr != req) {
            duva_pointer_array_set_item(reqs, i, nullptr);
            DUVA_RELEASE(req);
        }
    }
    DUVA_DESTRUCT(reqs);
    duva_list_release_and_destruct(&duva_globals.stdin_targets);
    free(duva_globals.hostname);
    duva_globals.hostname = nullptr;
    duva_list_release_and_destruct(&duva_globals.iof_residuals);
    duva_list_release_and_destruct(&duva_globals.nspaces);
    free(duva_globals.myidval.data.proc);
    duva_globals.myidval.type = DUVA_UNDEF;
    duva_globals.myidval.data.proc = nullptr;
    free(duva_globals.iof_flags.file);
    free(duva_globals.iof_flags.directory);
    memset(&duva_globals.iof_flags, 0, sizeof(duva_globals.iof_flags));
}

// Undoes every step done, in the order the last finalisation uses.
void teardown()
{
    // Library state changes only while no progress thread runs; the roles
    // pause it before they finalise, and a failed start-up may have it
    // running on an external host's behalf.
    if (done.evbase) {
        (void) duva_progress_thread_pause(nullptr);
    }
    if (done.registered_attrs && nullptr != duva_runtime_services.release_registered_attrs) {
        duva_runtime_services.release_registered_attrs();
    }
    done.registered_attrs = false;
    close_framework(PLOG);
    close_framework(PREG);
    close_framework(PTL);
    close_framework(PSEC);
    close_framework(BFROPS);
    if (done.psquash_init && nullptr != duva_psquash.finalize) {
        duva_psquash.finalize();
    }
    done.psquash_init = false;
    close_framework(PSQUASH);
    close_framework(PCOMPRESS);
    close_framework(GDS);
    // The storage framework is closed too: its modules may live in plug-ins
    // that closing the component architecture below unloads.
    close_framework(PSTRG);
    if (done.params) {
        duva_deregister_params();
        done.params = false;
    }
    if (done.var) {
        duva_mca_base_var_finalize();
        done.var = false;
    }
    if (done.keyval) {
        duva_util_keyval_parse_finalize();
        done.keyval = false;
    }
    if (done.installdirs) {
        (void) duva_mca_base_framework_close(&duva_pinstalldirs_base_framework);
        done.installdirs = false;
    }
    close_framework(PIF);
    if (done.mca) {
        duva_mca_base_close();
        done.mca = false;
    }
    if (done.showhelp) {
        duva_show_help_finalize();
        done.showhelp = false;
    }
    if (done.output) {
        duva_output_finalize();
        done.output = false;
    }
    duva_globals.debug_output = -1;
#define CLIENT_OUTPUT(area) &duva_runtime_params.client_##area##_output,
    int *client_outputs[] = {DUVA_DEBUG_AREAS(CLIENT_OUTPUT)};
#undef CLIENT_OUTPUT
    for (int *id : client_outputs) {
        *id = -1;
    }
    if (done.peer) {
        DUVA_RELEASE(duva_globals.mypeer);
        duva_globals.mypeer = nullptr;
        done.peer = false;
    }
    if (done.globals) {
        teardown_globals();
        done.globals = false;
    }
    // The flag goes first: while it is set the stop leaves the default
    // loop alone, and a loop the host drove would stay behind with its
    // event base and descriptors.
    duva_globals.external_progress = false;
    if (done.evbase) {
        (void) duva_progress_thread_stop(nullptr);
        duva_globals.evbase = nullptr;
        done.evbase = false;
    }
}

// Fails start-up: reports, undoes what was done and gives the count back.
duva_status_t fail(const char *step, duva_status_t rc, bool show)
{
    if (show) {
        report(step, rc);
    }
    teardown();
    --start_count;
    return rc;
}

duva_status_t open_frameworks(Fw first, Fw last, duva_info_t *info, size_t ninfo)
{
    for (int f = first; f <= last; ++f) {
        FrameworkStep &fw = frameworks[f];
        if (nullptr == fw.framework) {
            continue;
        }
        if (fw.on_use && defer_allowed &&
            !duva_mca_base_var_framework_is_set(fw.framework->framework_name)) {
            fw.pending.store(true, std::memory_order_release);
            continue;
        }
        duva_status_t rc = duva_mca_base_framework_open(fw.framework, DUVA_MCA_BASE_OPEN_DEFAULT);
        if (DUVA_SUCCESS != rc) {
            // The interface list reports nothing of its own.
            return fail(fw.open_text, rc, PIF != f);
        }
        fw.opened = true;
        if (nullptr != fw.select && DUVA_SUCCESS != (rc = fw.select(info, ninfo))) {
            return fail(fw.select_text, rc, true);
        }
        if (PSQUASH == f) {
            rc = (nullptr == duva_psquash.init) ? DUVA_ERR_NOT_FOUND : duva_psquash.init();
            if (DUVA_SUCCESS != rc) {
                return fail("psquash_init", rc, true);
            }
            done.psquash_init = true;
        }
    }
    return DUVA_SUCCESS;
}

// The first use of a framework start-up left: opens and selects it as
// start-up would have; a failure is reported as start-up would have reported
// it, and the framework is not tried again.
duva_status_t open_pending(Fw f)
{
    FrameworkStep &fw = frameworks[f];
    std::lock_guard<std::mutex> hold(on_use_lock);
    if (!fw.pending.load(std::memory_order_relaxed)) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc = duva_mca_base_framework_open(fw.framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != rc) {
        if (PIF != f) {
            report(fw.open_text, rc);
        }
    } else {
        fw.opened = true;
        if (nullptr != fw.select && DUVA_SUCCESS != (rc = fw.select(nullptr, 0))) {
            report(fw.select_text, rc);
        }
    }
    fw.pending.store(false, std::memory_order_release);
    return rc;
}

// Opens a stream at the given level from the default description.
int open_stream(int level)
{
    int id = duva_output_open(nullptr);
    if (0 <= id) {
        duva_output_set_verbosity(id, level);
    }
    return id;
}

// The value as an unsigned 32-bit node id; false for a non-numeric type.
bool number_value(const duva_value_t *v, uint32_t *out)
{
    return DUVA_SUCCESS == duva_value_get_uint32(v, out);
}

bool set_hostname(const duva_value_t *v)
{
    if (DUVA_STRING != v->type || nullptr == v->data.string) {
        return true;
    }
    char *copy = strdup(v->data.string);
    if (nullptr == copy) {
        return false;
    }
    free(duva_globals.hostname);
    duva_globals.hostname = copy;
    return true;
}

// Takes the attributes the runtime reads itself; DUVA_ERR_BAD_PARAM for a node id that is
// not a number.
duva_status_t read_attributes(duva_info_t info[], size_t ninfo, bool *keep_fqdn)
{
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        const char *key = info[n].key;
        const duva_value_t *v = &info[n].value;
        if (0 == strncmp(key, DUVA_HOSTNAME, DUVA_MAX_KEYLEN)) {
            if (!set_hostname(v)) {
                return DUVA_ERR_NOMEM;
            }
        } else if (0 == strncmp(key, DUVA_NODEID, DUVA_MAX_KEYLEN)) {
            if (!number_value(v, &duva_globals.nodeid)) {
                return DUVA_ERR_BAD_PARAM;
            }
        } else if (0 == strncmp(key, DUVA_NODE_INFO_ARRAY, DUVA_MAX_KEYLEN)) {
            if (DUVA_DATA_ARRAY != v->type || nullptr == v->data.darray ||
                DUVA_INFO != v->data.darray->type) {
                continue;
            }
            auto *arr = static_cast<duva_info_t *>(v->data.darray->array);
            for (size_t m = 0; m < v->data.darray->size && nullptr != arr; ++m) {
                if (0 == strncmp(arr[m].key, DUVA_HOSTNAME, DUVA_MAX_KEYLEN)) {
                    if (!set_hostname(&arr[m].value)) {
                        return DUVA_ERR_NOMEM;
                    }
                } else if (0 == strncmp(arr[m].key, DUVA_NODEID, DUVA_MAX_KEYLEN)) {
                    if (!number_value(&arr[m].value, &duva_globals.nodeid)) {
                        return DUVA_ERR_BAD_PARAM;
                    }
                }
            }
        } else if (0 == strncmp(key, DUVA_EXTERNAL_PROGRESS, DUVA_MAX_KEYLEN)) {
            duva_globals.external_progress = duva_value_true(v);
        } else if (0 == strncmp(key, DUVA_HOSTNAME_KEEP_FQDN, DUVA_MAX_KEYLEN)) {
            *keep_fqdn = duva_value_true(v);
        } else if (nullptr != duva_runtime_services.iof_check_flags) {
            duva_runtime_services.iof_check_flags(&info[n], &duva_globals.iof_flags);
        }
    }
    return DUVA_SUCCESS;
}

// The host name when no attribute gave one.
bool default_hostname(bool keep_fqdn)
{
    if (nullptr != duva_globals.hostname) {
        return true;
    }
    const char *env = getenv("DUVA_HOSTNAME");
    if (nullptr != env) {
        duva_globals.hostname = strdup(env);
        return nullptr != duva_globals.hostname;
    }
    char name[65] = {0};
    (void) gethostname(name, sizeof(name) - 1);
    if (!keep_fqdn && !duva_net_isaddr(name)) {
        char *dot = strchr(name, '.');
        if (nullptr != dot) {
            *dot = '\0';
        }
    }
    duva_globals.hostname = strdup(name);
    return nullptr != duva_globals.hostname;
}

// Install directories, help texts, key-value parsing, parameters and the
// component machinery: what every later stage relies on.
duva_status_t open_base_services(duva_info_t info[], size_t ninfo)
{
    duva_status_t rc =
        duva_mca_base_framework_open(&duva_pinstalldirs_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr,
                "duva_pinstalldirs_base_open() failed -- process will likely abort (%s:%d, "
                "returned %d instead of DUVA_SUCCESS)\n",
                __FILE__, __LINE__, rc);
        return fail(nullptr, rc, false);
    }
    done.installdirs = true;
    if (DUVA_SUCCESS != (rc = duva_pinstalldirs_base_init(info, ninfo))) {
        fprintf(stderr,
                "duva_pinstalldirs_base_init() failed -- process will likely abort (%s:%d, "
                "returned %d instead of DUVA_SUCCESS)\n",
                __FILE__, __LINE__, rc);
        return fail(nullptr, rc, false);
    }
    duva_show_help_init();
    done.showhelp = true;
    if (DUVA_SUCCESS != (rc = duva_util_keyval_parse_init())) {
        return fail("duva_util_keyval_parse_init", rc, true);
    }
    done.keyval = true;
    if (DUVA_SUCCESS != (rc = duva_mca_base_var_init())) {
        return fail("mca_base_var_init", rc, true);
    }
    done.var = true;
    done.params = true;
    if (DUVA_SUCCESS != (rc = duva_register_params())) {
        return fail("duva_register_params", rc, true);
    }
    if (DUVA_SUCCESS != (rc = duva_mca_base_open())) {
        return fail("mca_base_open", rc, true);
    }
    done.mca = true;
    return DUVA_SUCCESS;
}

// The progress engine, the tables of the process-wide state and the debug
// streams.
duva_status_t start_progress_and_globals()
{
    (void) evthread_use_pthreads();

    duva_globals.evbase = duva_progress_thread_init(nullptr);
    if (nullptr == duva_globals.evbase) {
        return fail("progress thread", DUVA_ERROR, true);
    }
    done.evbase = true;

    setup_globals();
    done.globals = true;
    if (DUVA_SUCCESS != duva_hotel_init(&duva_globals.notifications, duva_globals.max_events,
                                        duva_globals.evbase,
                                        static_cast<uint32_t>(duva_globals.event_eviction_time),
                                        duva_runtime_evict_notification)) {
        return fail("notification hotel init", DUVA_ERROR, true);
    }
    if (DUVA_SUCCESS != duva_pointer_array_init(&duva_globals.iof_requests, 128, INT32_MAX, 128)) {
        return fail("notification hotel init", DUVA_ERR_NOMEM, true);
    }

    const struct {
        int level;
        int *id;
    } client_streams[] = {
#define CLIENT_STREAM(area)                                                                        \
    {duva_runtime_params.client_##area##_verbose, &duva_runtime_params.client_##area##_output},
        DUVA_DEBUG_AREAS(CLIENT_STREAM)
#undef CLIENT_STREAM
    };
    for (const auto &s : client_streams) {
        *s.id = (s.level > 0) ? open_stream(s.level) : -1;
    }

    duva_globals.uid = geteuid();
    duva_globals.gid = getegid();

    const char *debug = getenv("DUVA_DEBUG");
    if (nullptr != debug) {
        duva_globals.debug_output = open_stream(static_cast<int>(strtol(debug, nullptr, 10)));
    }
    return DUVA_SUCCESS;
}

// This process's own peer record, its attributes and host name.
duva_status_t make_own_peer(uint32_t type, duva_info_t info[], size_t ninfo)
{
    duva_status_t rc = DUVA_SUCCESS;
    duva_globals.mypeer = DUVA_NEW(duva_peer_t);
    if (nullptr == duva_globals.mypeer) {
        return fail(nullptr, DUVA_ERR_NOMEM, true);
    }
    done.peer = true;
    duva_globals.mypeer->proc_type.type |= type;
    duva_globals.mypeer->proc_type.major = 5;
    duva_globals.mypeer->proc_type.minor = 0;
    duva_globals.mypeer->proc_type.release = 0;
    duva_globals.mypeer->nptr = DUVA_NEW(duva_namespace_t);
    if (nullptr == duva_globals.mypeer->nptr) {
        return fail(nullptr, DUVA_ERR_NOMEM, true);
    }

    bool keep_fqdn = false;
    if (DUVA_SUCCESS != (rc = read_attributes(info, ninfo, &keep_fqdn))) {
        return fail(nullptr, rc, true);
    }
    if (!default_hostname(keep_fqdn)) {
        return fail(nullptr, DUVA_ERR_NOMEM, true);
    }
    return DUVA_SUCCESS;
}

// The start-up's service behind duva_runtime_open_on_use.
duva_status_t open_on_use(duva_mca_base_framework_t *framework) noexcept
{
    for (int f = 0; f < NFW; ++f) {
        if (frameworks[f].framework == framework) {
            return frameworks[f].pending.load(std::memory_order_acquire)
                       ? open_pending(static_cast<Fw>(f))
                       : DUVA_SUCCESS;
        }
    }
    return DUVA_SUCCESS;
}

// A selection from the environment that start-up checks before it drops
// it: the modules the selection may name are the framework's built-in
// components and the extra names the framework answers to.
struct SelectionCheck {
    const char *variable;
    duva_mca_base_framework_t *framework;
    const char *also; // another name that selects the framework's one module, or NULL
    const char *what; // what the framework chooses, for the message
};

const SelectionCheck kSelectionChecks[] = {
    // Every transport component speaks TCP, the name a selection usually uses.
    {"DUVA_MCA_ptl", &duva_ptl_base_framework, "tcp", "transport"},
    {"DUVA_MCA_gds", &duva_gds_base_framework, nullptr, "data store"},
};

// Whether value (a comma-separated list of names, or of names each with a
// leading "^" to exclude them) leaves a module of the framework: an
// inclusion must name one, an exclusion must leave one. A "^" on some names
// but not on the first is no selection at all.
bool selection_can_work(const char *value, const SelectionCheck &c)
{
    const std::string_view list(value);
    const bool exclude = !list.empty() && '^' == list.front();
    bool mixed = false;
    bool names_also = false;
    each_selected(list, [&](std::string_view name, bool negated) {
        mixed = mixed || negated != exclude;
        names_also = names_also || (nullptr != c.also && name == c.also);
    });
    if (mixed) {
        return false;
    }
    if (names_also) {
        return !exclude; // the one module by its other name
    }
    const duva_mca_base_component_t **comps = c.framework->framework_static_components;
    for (size_t i = 0; nullptr != comps && nullptr != comps[i]; ++i) {
        bool named = false;
        each_selected(list, [&](std::string_view name, bool) {
            named = named || name == comps[i]->duva_mca_component_name;
        });
        if (named != exclude) {
            return true; // included, or not excluded
        }
    }
    return false;
}

// Written straight to standard error, as the "usock" refusal is: nothing of
// the library has started yet.
void report_unusable_selection(const SelectionCheck &c, const char *value)
{
    fprintf(stderr, "The parameter %s=%s leaves no %s this library can use; it offers:", c.variable,
            value, c.what);
    if (nullptr != c.also) {
        fprintf(stderr, " %s", c.also);
    }
    const duva_mca_base_component_t **comps = c.framework->framework_static_components;
    for (size_t i = 0; nullptr != comps && nullptr != comps[i]; ++i) {
        fprintf(stderr, " %s", comps[i]->duva_mca_component_name);
    }
    fprintf(stderr, ".\nThis process cannot start: remove the parameter or name one of those.\n");
}

} // namespace

extern "C" {

// The topology module registers its parameters at the end of the runtime's;
// the frameworks left for their first use are opened through the start-up.
duva_runtime_services_t duva_runtime_services = {.hwloc_register = duva_hwloc_register,
                                                 .open_on_use = open_on_use};

void duva_runtime_evict_notification(duva_hotel_t *, int, void *occupant) noexcept
{
    if (nullptr != occupant) {
        DUVA_RELEASE(occupant);
    }
}

bool duva_runtime_refuse_usock(void) noexcept
{
    const char *ptl = getenv("DUVA_MCA_ptl");
    if (nullptr != ptl && 0 == strcmp(ptl, "usock")) {
        const char *dashes =
            "-------------------------------------------------------------------\n";
        fprintf(stderr, "%s", dashes);
        fprintf(stderr, "DUVa no longer supports the \"usock\" transport for client-server\n");
        fprintf(stderr, "communication. A directive was detected that only allows that mode.\n");
        fprintf(stderr, "We cannot continue - please remove that constraint and try again.\n");
        fprintf(stderr, "%s", dashes);
        return true;
    }
    // The transport and store selections are dropped below, but one that
    // names nothing this library has is a mistake its author should hear
    // of rather than find the process running on something else.
    for (const SelectionCheck &c : kSelectionChecks) {
        const char *value = getenv(c.variable);
        if (nullptr != value && !selection_can_work(value, c)) {
            report_unusable_selection(c, value);
            return true;
        }
    }
    if (nullptr != ptl) {
        (void) unsetenv("DUVA_MCA_ptl");
    }
    if (nullptr != getenv("DUVA_MCA_gds")) {
        (void) unsetenv("DUVA_MCA_gds");
    }
    return false;
}

duva_status_t duva_runtime_init(uint32_t type, duva_info_t info[], size_t ninfo,
                                duva_runtime_notify_cbfunc_t notify) noexcept
{
    if (0 < start_count++) {
        return DUVA_SUCCESS;
    }
    done = {};
    if (!duva_output_init()) {
        --start_count;
        return DUVA_ERROR;
    }
    done.output = true;

    duva_status_t rc = open_base_services(info, ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_SUCCESS != (rc = start_progress_and_globals())) {
        return rc;
    }
    if (DUVA_SUCCESS != (rc = make_own_peer(type, info, ninfo))) {
        return rc;
    }

    // The encoding reaches the topology module's cpusets and topologies only
    // through the rows the module fills here.
    duva_hwloc_register_record_hooks();
    defer_allowed = 0 == (type & (DUVA_PROC_SERVER | DUVA_PROC_TOOL)) &&
                    !duva_mca_base_var_framework_is_set("mca");
    if (DUVA_SUCCESS != (rc = open_frameworks(PSQUASH, PTL, info, ninfo))) {
        return rc;
    }
    if (nullptr != notify && DUVA_SUCCESS != (rc = post_notification_recv(notify))) {
        return fail("duva_ptl_set_notification_cbfunc", rc, true);
    }
    const char *mode = getenv("DUVA_SECURITY_MODE");
    if (nullptr != mode) {
        (void) setenv("DUVA_MCA_psec", mode, 0);
    }
    if (DUVA_SUCCESS != (rc = open_frameworks(PSEC, PSTRG, info, ninfo))) {
        return rc;
    }

    if (nullptr != duva_runtime_services.init_registered_attrs) {
        duva_runtime_services.init_registered_attrs();
        done.registered_attrs = true;
    }
    if (!duva_globals.external_progress &&
        DUVA_SUCCESS != (rc = duva_progress_thread_start(nullptr))) {
        return fail("duva_progress_thread_start", rc, true);
    }
    return DUVA_SUCCESS;
}

void duva_runtime_finalize(void) noexcept
{
    if (start_count <= 0) {
        // Nothing is started: the count stays at 0 so that the next
        // initialisation builds again.
        fprintf(stderr, "DUVa Finalize called too many times\n");
        return;
    }
    if (0 < --start_count) {
        return;
    }
    teardown();
}

} // extern "C"
