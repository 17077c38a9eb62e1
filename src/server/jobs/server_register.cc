/*
 * Registration of namespaces and clients by the host. The public calls
 * check, copy into a setup caddy and shift the work onto the progress
 * thread; the workers fill the library's namespace and rank records and the
 * data store, and release collectives whose participants became known.
 */
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pmdl/pmdl.h"
#include "mca/pnet/pnet.h"
#include "mca/psensor/psensor.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_init.h"
#include "server/core/server_lost.h"
#include "server/core/server_records.h"
#include "util/output.h"

namespace
{

void base_log(const char *fmt, const char *a, long b = 0)
{
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, fmt, a, b);
    }
}

void finish(duva_setup_caddy_t *cd, duva_status_t status)
{
    if (nullptr != cd->opcbfunc) {
        cd->opcbfunc(status, cd->cbdata);
    }
    free(cd->nspace);
    cd->nspace = nullptr;
    cd->info = nullptr; // borrowed from the host
    cd->ninfo = 0;
    DUVA_RELEASE(cd);
}

duva_namespace_t *find_or_add_nspace(const char *name)
{
    duva_namespace_t *ns = duva_find_nspace(name);
    if (nullptr != ns) {
        return ns;
    }
    duva::ObjRef<duva_namespace_t> made(DUVA_NEW(duva_namespace_t));
    if (!made) {
        return nullptr;
    }
    made->nspace = strndup(name, DUVA_MAX_NSLEN);
    if (nullptr == made->nspace) {
        return nullptr;
    }
    ns = made.release();
    duva_list_append(&duva_globals.nspaces, &ns->super);
    return ns;
}

// A collective whose local contributions all arrived before its
// participants were known goes on now, as the message handler of its kind
// would have sent it on: completed here or handed to the host, once, with
// a failure answering every participant. It may have ended or gone on
// since the re-check shifted it (a time-out, a lost participant, a late
// request), and then is left as it is.
void deferred_collective_upcall(int, short, void *cbdata)
{
    duva::ObjRef<duva_trkr_caddy_t> tcd(static_cast<duva_trkr_caddy_t *>(cbdata));
    duva_server_trkr_t *trk = tcd->trk;
    if (!duva_server_data::is_open_collective(trk) || !trk->def_complete || trk->host_called ||
        duva_list_get_size(&trk->local_cbs) != trk->nlocal) {
        return;
    }
    switch (trk->type) {
    case DUVA_FENCENB_CMD:
        (void) duva_server_fence_locally_complete(trk, nullptr);
        return;
    case DUVA_CONNECTNB_CMD:
    case DUVA_DISCONNECTNB_CMD:
        (void) duva_server_connect_locally_complete(trk, nullptr);
        return;
    case DUVA_GROUP_CONSTRUCT_CMD:
    case DUVA_GROUP_DESTRUCT_CMD:
        (void) duva_server_group_locally_complete(trk, nullptr);
        return;
    default:
        // No handler makes a tracker of any other kind.
        DUVA_ERROR_LOG(DUVA_ERR_NOT_FOUND);
        return;
    }
}

// Re-examines the collectives whose participants were not all known,
// counting their local participants as a new tracker would, and shifts
// each whose local participants have all arrived on to
// deferred_collective_upcall. One that cannot be counted or shifted for
// want of memory stays incomplete: the next registration examines it
// again, and its time-out or its requesters' loss ends the wait otherwise.
void recheck_collectives()
{
    duva_server_trkr_t *trk;
    DUVA_LIST_FOREACH(trk, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (trk->def_complete) {
            continue;
        }
        if (!duva_server_data::count_participants(trk)) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            continue;
        }
        if (!trk->def_complete || duva_list_get_size(&trk->local_cbs) != trk->nlocal) {
            continue;
        }
        auto *tcd = DUVA_NEW(duva_trkr_caddy_t);
        if (nullptr == tcd) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            trk->def_complete = false;
            continue;
        }
        DUVA_RETAIN(trk);
        tcd->trk = trk;
        DUVA_THREADSHIFT(tcd, deferred_collective_upcall);
    }
}

// Process data given with a negative local count: "duva.pdata" holds a
// rank followed by its key-values.
void store_pdata(duva_namespace_t *ns, duva_info_t *info, size_t ninfo)
{
    if (nullptr == ns->gds || nullptr == ns->gds->store) {
        return;
    }
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", ns->nspace);
    proc.rank = DUVA_RANK_UNDEF;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strncmp(info[n].key, DUVA_PROC_DATA, DUVA_MAX_KEYLEN) &&
            DUVA_DATA_ARRAY == info[n].value.type && nullptr != info[n].value.data.darray &&
            DUVA_INFO == info[n].value.data.darray->type) {
            auto *arr = static_cast<duva_info_t *>(info[n].value.data.darray->array);
            const size_t sz = info[n].value.data.darray->size;
            if (0 == sz || nullptr == arr) {
                continue;
            }
            proc.rank = arr[0].value.data.rank;
            for (size_t k = 1; k < sz; ++k) {
                duva_kval_t kv;
                DUVA_CONSTRUCT(&kv, duva_kval_t);
                kv.key = arr[k].key;
                kv.value = &arr[k].value;
                (void) ns->gds->store(&proc, DUVA_REMOTE, &kv);
                kv.key = nullptr;
                kv.value = nullptr;
                DUVA_DESTRUCT(&kv);
            }
        } else if (0 == strncmp(info[n].key, DUVA_GROUP_CONTEXT_ID, DUVA_MAX_KEYLEN) &&
                   DUVA_RANK_UNDEF != proc.rank) {
            duva_kval_t kv;
            DUVA_CONSTRUCT(&kv, duva_kval_t);
            kv.key = info[n].key;
            kv.value = &info[n].value;
            (void) ns->gds->store(&proc, DUVA_GLOBAL, &kv);
            kv.key = nullptr;
            kv.value = nullptr;
            DUVA_DESTRUCT(&kv);
        }
    }
}

void register_nspace_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    base_log("duva:server _register_nspace %s", cd->nspace);
    duva_namespace_t *ns = find_or_add_nspace(cd->nspace);
    if (nullptr == ns) {
        finish(cd, DUVA_ERR_NOMEM);
        return;
    }
    if (cd->nlocalprocs < 0) {
        store_pdata(ns, cd->info, cd->ninfo);
        finish(cd, DUVA_SUCCESS);
        return;
    }
    ns->nlocalprocs = static_cast<size_t>(cd->nlocalprocs);
    if (ns->nlocalprocs == duva_list_get_size(&ns->ranks)) {
        ns->all_registered = true;
    }
    for (size_t n = 0; n < cd->ninfo; ++n) {
        if (0 == strcmp(cd->info[n].key, DUVA_REGISTER_NODATA)) {
            finish(cd, DUVA_SUCCESS);
            return;
        }
    }
    duva_gds_base_active_module_t *am;
    DUVA_LIST_FOREACH(am, &duva_gds_globals.active_modules, duva_gds_base_active_module_t)
    {
        if (nullptr != am->module->add_nspace &&
            DUVA_SUCCESS != am->module->add_nspace(cd->nspace,
                                                   static_cast<uint32_t>(cd->nlocalprocs), cd->info,
                                                   cd->ninfo)) {
            finish(cd, DUVA_ERROR);
            return;
        }
    }
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    if (nullptr == ns->gds) {
        ns->gds = gds;
    }
    if (nullptr != gds && nullptr != gds->cache_job_info) {
        const duva_status_t rc =
            gds->cache_job_info(ns, cd->info, cd->ninfo, &duva_server_globals.gdata);
        if (DUVA_SUCCESS != rc) {
            finish(cd, rc);
            return;
        }
    }
    // The job's data is complete: the programming models work out what
    // their processes will need.
    if (const duva_status_t rc = duva_pmdl.register_nspace(ns);
        DUVA_SUCCESS != rc && DUVA_ERR_INIT != rc) {
        finish(cd, rc);
        return;
    }
    recheck_collectives();
    // Held gets for processes that turn out not to live here go to the host.
    send_pending_to_host(ns);
    finish(cd, DUVA_SUCCESS);
}

void deregister_nspace_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    base_log("duva:server _deregister_nspace %s", cd->proc.nspace);
    duva_status_t status = DUVA_SUCCESS;
    duva_gds_base_active_module_t *am;
    DUVA_LIST_FOREACH(am, &duva_gds_globals.active_modules, duva_gds_base_active_module_t)
    {
        if (nullptr != am->module->del_nspace &&
            DUVA_SUCCESS != am->module->del_nspace(cd->proc.nspace)) {
            status = DUVA_ERROR;
        }
    }
    duva_server_purge_events(nullptr, &cd->proc);
    duva_pnet.deregister_nspace(cd->proc.nspace);
    duva_pmdl.deregister_nspace(cd->proc.nspace);
    duva_namespace_t *ns = duva_find_nspace(cd->proc.nspace);
    if (nullptr != ns) {
        duva_execute_epilog(&ns->epilog);
        duva_list_remove_item(&duva_globals.nspaces, &ns->super);
        DUVA_RELEASE(ns);
    }
    finish(cd, status);
}

void register_client_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output,
                    "duva:server _register_client for nspace %s rank %d %s object", cd->proc.nspace,
                    static_cast<int>(cd->proc.rank),
                    (nullptr == cd->server_object) ? "NULL" : "NON-NULL");
    }
    duva_namespace_t *ns = find_or_add_nspace(cd->proc.nspace);
    duva::ObjRef<duva_rank_info_t> ri((nullptr == ns) ? nullptr : DUVA_NEW(duva_rank_info_t));
    if (!ri || nullptr == (ri->pname.nspace = strdup(ns->nspace))) {
        finish(cd, DUVA_ERR_NOMEM);
        return;
    }
    ri->pname.rank = cd->proc.rank;
    ri->uid = cd->uid;
    ri->gid = cd->gid;
    ri->server_object = cd->server_object;
    duva_list_append(&ns->ranks, &ri.release()->super);
    if (SIZE_MAX != ns->nlocalprocs && ns->nlocalprocs == duva_list_get_size(&ns->ranks)) {
        ns->all_registered = true;
        recheck_collectives();
    }
    finish(cd, DUVA_SUCCESS);
}

void deregister_client_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output,
                    "duva:server _deregister_client for nspace %s rank %d", cd->proc.nspace,
                    static_cast<int>(cd->proc.rank));
    }
    duva_namespace_t *ns = nullptr;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, cd->proc.nspace)) {
            break;
        }
    }
    if (&ns->super == duva_list_get_end(&duva_globals.nspaces)) {
        ns = nullptr;
    }
    duva_rank_info_t *ri = nullptr;
    if (nullptr != ns) {
        duva_rank_info_t *r;
        DUVA_LIST_FOREACH(r, &ns->ranks, duva_rank_info_t)
        {
            if (r->pname.rank == cd->proc.rank) {
                ri = r;
                break;
            }
        }
    }
    if (nullptr == ri) {
        finish(cd, DUVA_SUCCESS);
        return;
    }
    duva_peer_t *peer = nullptr;
    if (0 <= ri->peerid && duva_server_globals.constructed) {
        peer = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, ri->peerid));
    }
    // A client deregistered while connected and before it finalized ended
    // without finalizing (the host saw it end before its connection
    // closed here): it counts as finalized, but a collective that misses it
    // misses a failed process.
    const bool ended_unfinalized = nullptr != peer && !peer->finalized;
    if (ended_unfinalized) {
        ri->deregistered = true;
    }
    if (nullptr != peer) {
        if (!peer->finalized) {
            peer->finalized = true;
            ++ns->nfinalized;
        }
        if (0 == (peer->proc_type.type & DUVA_PROC_TOOL)) {
            duva_pnet.child_finalized(&cd->proc);
        }
        duva_execute_epilog(&peer->epilog);
        // Its monitors end with it, whether or not its connection is
        // still there to be lost below.
        (void) duva_psensor.stop(peer, nullptr, nullptr, nullptr);
        if (0 <= peer->sd) {
            // The connection goes as when it is lost, so that the
            // collectives and data requests waiting for this client no
            // longer wait; being finalized, it raises no lost-connection
            // event.
            duva_ptl_base_lost_connection(peer);
        }
    } else if (!ri->departed_finalized && !ri->deregistered) {
        // A client that never connected, or was lost before it finalized,
        // still counts as finalized, once; one that finalized has been
        // counted.
        ++ns->nfinalized;
        duva_pnet.child_finalized(&cd->proc);
    }
    // A client that never connected never will: the collectives and the
    // requests for its data that wait for it end now, as they do when a
    // client's connection is lost (which a client that connected has gone
    // through already, or went through above).
    const bool never_connected = nullptr == peer && !ri->departed;
    // One that left without finalizing failed: a collective made later
    // that names it must still learn that it is missing.
    const bool failed =
        never_connected || ended_unfinalized || (nullptr == peer && !ri->departed_finalized);
    if (ns->nfinalized == ns->nlocalprocs) {
        duva_pnet.local_app_finalized(ns);
    }
    if (failed) {
        // It stays listed as a process that left without finalizing, so
        // that a collective or a get that names it later knows it will not
        // come, on every layout; it is counted as finalized above.
        ri->departed = true;
        ri->departed_finalized = false;
        ri->deregistered = true;
    } else {
        duva_list_remove_item(&ns->ranks, &ri->super);
        DUVA_RELEASE(ri);
    }
    if (never_connected) {
        duva_server_withdraw_participant(&cd->proc);
        duva_server_purge_events(nullptr, &cd->proc);
    }
    finish(cd, DUVA_SUCCESS);
}

// Node-level attributes every client sees: each one's key and value are
// copied onto gdata. A failed copy stops there; earlier entries stay.
void register_resources_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    duva_status_t status = DUVA_SUCCESS;
    for (size_t n = 0; n < cd->ninfo; ++n) {
        duva::ObjRef<duva_kval_t> kv(DUVA_NEW(duva_kval_t));
        if (!kv) {
            status = DUVA_ERR_NOMEM;
            break;
        }
        kv->key = strndup(cd->info[n].key, DUVA_MAX_KEYLEN);
        kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        if (nullptr == kv->key || nullptr == kv->value) {
            status = DUVA_ERR_NOMEM;
            break;
        }
        status = duva_value_xfer(kv->value, &cd->info[n].value);
        if (DUVA_SUCCESS != status) {
            break;
        }
        duva_list_append(&duva_server_globals.gdata, &kv.release()->super);
    }
    finish(cd, status);
}

// Removes, per attribute, the first gdata entry with its key.
void deregister_resources_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    for (size_t n = 0; n < cd->ninfo; ++n) {
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, &duva_server_globals.gdata, duva_kval_t)
        {
            if (nullptr != kv->key && 0 == strncmp(kv->key, cd->info[n].key, DUVA_MAX_KEYLEN)) {
                duva_list_remove_item(&duva_server_globals.gdata, &kv->super);
                DUVA_RELEASE(kv);
                break;
            }
        }
    }
    finish(cd, DUVA_SUCCESS);
}

// The public resource calls: print, check, copy and shift.
duva_status_t resources(const char *what, duva_info_t info[], size_t ninfo,
                        duva_event_cbfunc_t worker, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "%s", what);
    }
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == info && 0 < ninfo) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *cd = DUVA_NEW(duva_setup_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->info = info;
    cd->ninfo = ninfo;
    return duva_server_shift_setup(cd, worker, cbfunc, cbdata);
}

duva_setup_caddy_t *new_caddy(const duva_proc_t *proc, const char *nspace)
{
    duva::ObjRef<duva_setup_caddy_t> cd(DUVA_NEW(duva_setup_caddy_t));
    if (!cd) {
        return nullptr;
    }
    if (nullptr != proc) {
        cd->proc = *proc;
    }
    if (nullptr != nspace) {
        snprintf(cd->proc.nspace, sizeof(cd->proc.nspace), "%s", nspace);
        cd->nspace = strndup(nspace, DUVA_MAX_NSLEN);
        if (nullptr == cd->nspace) {
            return nullptr;
        }
    }
    return cd.release();
}

} // namespace

extern "C" {

duva_status_t DUVa_server_register_nspace(const char nspace[], int nlocalprocs, duva_info_t info[],
                                          size_t ninfo, duva_op_cbfunc_t cbfunc,
                                          void *cbdata) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == nspace) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_setup_caddy_t *cd = new_caddy(nullptr, nspace);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->nlocalprocs = nlocalprocs;
    if (0 < ninfo) {
        cd->info = info;
        cd->ninfo = ninfo;
    }
    return duva_server_shift_setup(cd, register_nspace_worker, cbfunc, cbdata);
}

void DUVa_server_deregister_nspace(const char nspace[], duva_op_cbfunc_t cbfunc,
                                   void *cbdata) noexcept
{
    base_log("duva:server deregister nspace %s", (nullptr == nspace) ? "NULL" : nspace);
    if (!duva_server_is_running()) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_INIT, cbdata);
        }
        return;
    }
    duva_setup_caddy_t *cd = new_caddy(nullptr, (nullptr == nspace) ? "" : nspace);
    if (nullptr == cd) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_NOMEM, cbdata);
        }
        return;
    }
    cd->proc.rank = DUVA_RANK_WILDCARD;
    (void) duva_server_shift_setup(cd, deregister_nspace_worker, cbfunc, cbdata);
}

duva_status_t DUVa_server_register_client(const duva_proc_t *proc, uid_t uid, gid_t gid,
                                          void *server_object, duva_op_cbfunc_t cbfunc,
                                          void *cbdata) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == proc) {
        return DUVA_ERR_BAD_PARAM;
    }
    base_log("duva:server register client %s:%d", proc->nspace, static_cast<long>(proc->rank));
    duva_setup_caddy_t *cd = new_caddy(proc, nullptr);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->uid = uid;
    cd->gid = gid;
    cd->server_object = server_object;
    return duva_server_shift_setup(cd, register_client_worker, cbfunc, cbdata);
}

void DUVa_server_deregister_client(const duva_proc_t *proc, duva_op_cbfunc_t cbfunc,
                                   void *cbdata) noexcept
{
    if (!duva_server_is_running()) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_INIT, cbdata);
        }
        return;
    }
    if (nullptr == proc) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_BAD_PARAM, cbdata);
        }
        return;
    }
    base_log("duva:server deregister client %s:%d", proc->nspace, static_cast<long>(proc->rank));
    duva_setup_caddy_t *cd = new_caddy(proc, nullptr);
    if (nullptr == cd) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_NOMEM, cbdata);
        }
        return;
    }
    (void) duva_server_shift_setup(cd, deregister_client_worker, cbfunc, cbdata);
}

duva_status_t DUVa_server_register_resources(duva_info_t info[], size_t ninfo,
                                             duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return resources("duva:server register resources", info, ninfo, register_resources_worker,
                     cbfunc, cbdata);
}

duva_status_t DUVa_server_deregister_resources(duva_info_t info[], size_t ninfo,
                                               duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return resources("duva:server deregister resources", info, ninfo, deregister_resources_worker,
                     cbfunc, cbdata);
}

} // extern "C"
