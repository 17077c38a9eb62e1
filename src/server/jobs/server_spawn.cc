/*
 * Spawn requests: the handler of command 9, the channels of the new job's
 * output that go back to the requester, the hand-over of the spawn to the
 * host, and the host's completion, which registers the requester for the
 * new job's output (unless the job's data says its output is not written
 * locally: the host shows it itself), delivers what output the server
 * already holds, and passes status and namespace on to the reply. A server
 * that is not a launcher hands its own spawns to the host the same way.
 *
 * The host may complete on any thread: the completion moves to the
 * progress thread before it touches the output cache or the registrations.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "include/duva_record.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/core/server_records.h"
#include "server/iof/server_iof.h"
#include "util/info_flag.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"

namespace
{

constexpr duva_iof_channel_t kStdin = 0x1;
constexpr duva_iof_channel_t kStdout = 0x2;
constexpr duva_iof_channel_t kStderr = 0x4;
constexpr duva_iof_channel_t kStddiag = 0x8;

void spawn_log(const char *fmt, auto... args)
{
    if (2 <= duva_server_globals.spawn_verbose) {
        duva_output(duva_server_globals.spawn_output, fmt, args...);
    }
}

void iof_log(const char *fmt, auto... args)
{
    if (2 <= duva_server_globals.iof_verbose) {
        duva_output(duva_server_globals.iof_output, fmt, args...);
    }
}

duva_proc_t name_of(const duva_peer_t *peer)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    duva_ptl_base_peer_name(peer, &p);
    return p;
}

// Frees applications with their contents.
void free_apps(duva_app_t *apps, size_t napps)
{
    for (size_t n = 0; nullptr != apps && n < napps; ++n) {
        duva::records::free_app(apps[n]);
    }
    free(apps);
}

// Registers the requester for the new job's output on the channels it
// asked for, then hands it the output the server already holds for the
// job, by the same walk of the cache a pull's registration takes.
duva_status_t forward_output(duva_setup_caddy_t *cd)
{
    duva::ObjRef<duva_iof_req_t> req(DUVA_NEW(duva_iof_req_t));
    auto *procs = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
    if (!req || nullptr == procs) {
        free(procs);
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(cd->peer);
    req->requestor = cd->peer;
    duva_string_copy(procs[0].nspace, cd->nspace, DUVA_MAX_NSLEN + 1);
    procs[0].rank = DUVA_RANK_WILDCARD;
    req->procs = procs;
    req->nprocs = 1;
    req->channels = cd->channels;
    req->remote_id = 0;
    const int idx = duva_pointer_array_add(&duva_globals.iof_requests, req.get());
    if (idx < 0) {
        return DUVA_ERR_NOMEM;
    }
    req->local_id = static_cast<size_t>(idx);
    // The registration table holds the request from here.
    duva_iof_req_t *kept = req.release();
    iof_log("DUVA:SERVER:SPAWN delivering cached IOF of %s", cd->nspace);
    duva_server_iof_replay_cache(kept);
    return DUVA_SUCCESS;
}

// The completion on the progress thread: the caddy carries the host's
// status and the one copy of the namespace.
void spawn_complete(void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    duva_status_t status = cd->status;
    // The requester could only write the output where it is written (it
    // has no handler for it): a job whose host shows its output itself
    // sends none back, so that no line is shown twice.
    if (DUVA_SUCCESS == status && 0 != cd->channels && nullptr != cd->nspace &&
        nullptr != cd->peer && duva_server_iof_written_locally(cd->nspace)) {
        status = forward_output(cd);
    }
    if (nullptr != cd->spcbfunc) {
        cd->spcbfunc(status, cd->nspace, cd->cbdata);
    }
    free(cd->nspace);
    cd->nspace = nullptr;
    DUVA_RELEASE(cd);
}

// The host's completion: the host may call it on any thread, so the work
// moves to the progress thread first, once, with the only copy of the
// namespace made here.
void spawn_host_cbfunc(duva_status_t status, char nspace[], void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    spawn_log("server:spawn_host_cbfunc called with status %d", status);
    cd->status = status;
    cd->nspace = (nullptr == nspace) ? nullptr : strndup(nspace, DUVA_MAX_NSLEN);
    if (nullptr != nspace && nullptr == cd->nspace && DUVA_SUCCESS == status) {
        cd->status = DUVA_ERR_NOMEM;
    }
    if (!duva_server_reply::shift(spawn_complete, cd)) {
        // Without memory for a counted shift the caddy's own event carries
        // the completion.
        duva_threadshift(
            &cd->ev, nullptr, [](int, short, void *arg) { spawn_complete(arg); }, cd);
    }
}

// Hands the spawn of cd (its arrays its own) to the host for requester.
duva_status_t call_host(duva_setup_caddy_t *cd, const duva_proc_t &requester)
{
    return duva_host_call<&duva_server_module_t::spawn>(&requester, cd->info, cd->ninfo, cd->apps,
                                                        cd->napps, spawn_host_cbfunc, cd);
}

// The registered client the spawn is made for; none when not served here.
duva_peer_t *registered_client(const duva_proc_t &parent)
{
    for (int n = 0; n < duva_server_globals.clients.size; ++n) {
        auto *p = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, n));
        if (nullptr == p || nullptr == p->info) {
            continue;
        }
        const char *ns = p->info->pname.nspace;
        const bool ns_match = nullptr == ns || '\0' == ns[0] || '\0' == parent.nspace[0] ||
                              0 == strncmp(ns, parent.nspace, DUVA_MAX_NSLEN);
        if (ns_match && p->info->pname.rank == parent.rank) {
            return p;
        }
    }
    return nullptr;
}

// A spawn this process makes for itself (for parent when given), on the
// progress thread: cd's reference is the one the host's completion drops.
// The host's answer to the call, or DUVA_ERR_NOT_FOUND when parent is not
// served here.
duva_status_t self_spawn(duva_setup_caddy_t *cd, const duva_proc_t *parent)
{
    duva_peer_t *requester = duva_globals.mypeer;
    if (nullptr != parent) {
        requester = registered_client(*parent);
    }
    if (nullptr == requester) {
        return DUVA_ERR_NOT_FOUND;
    }
    DUVA_RETAIN(requester);
    cd->peer = requester;
    duva_server_spawn_fwd_channels(requester, cd);
    const duva_proc_t me =
        (requester == duva_globals.mypeer) ? duva_globals.myid : name_of(requester);
    return call_host(cd, me);
}

} // namespace

extern "C" {

void duva_server_spawn_fwd_channels(duva_peer_t *peer, duva_setup_caddy_t *cd) noexcept
{
    cd->channels = 0;
    bool seen_out = false;
    bool seen_err = false;
    bool seen_diag = false;
    for (size_t n = 0; nullptr != cd->info && n < cd->ninfo; ++n) {
        const duva_info_t &i = cd->info[n];
        duva_iof_channel_t bit = 0;
        if (0 == strncmp(i.key, DUVA_FWD_STDIN, DUVA_MAX_KEYLEN)) {
            bit = kStdin;
        } else if (0 == strncmp(i.key, DUVA_FWD_STDOUT, DUVA_MAX_KEYLEN)) {
            bit = kStdout;
            seen_out = true;
        } else if (0 == strncmp(i.key, DUVA_FWD_STDERR, DUVA_MAX_KEYLEN)) {
            bit = kStderr;
            seen_err = true;
        } else if (0 == strncmp(i.key, DUVA_FWD_STDDIAG, DUVA_MAX_KEYLEN)) {
            bit = kStddiag;
            seen_diag = true;
        }
        if (0 != bit && duva_info_true(&i)) {
            cd->channels |= bit;
        }
    }
    // A tool gets the new job's output unless it said otherwise; input is
    // never forwarded unasked.
    if (nullptr != peer && 0 != (peer->proc_type.type & DUVA_PROC_TOOL)) {
        cd->channels |=
            (seen_out ? 0 : kStdout) | (seen_err ? 0 : kStderr) | (seen_diag ? 0 : kStddiag);
    }
}

duva_status_t duva_server_spawn(duva_peer_t *peer, duva_buffer_t *msg, duva_spawn_cbfunc_t cbfunc,
                                void *cbdata) noexcept
{
    const duva_proc_t who = name_of(peer);
    spawn_log("recvd SPAWN from %s", duva_util_print_name_args(&who));
    if (nullptr == duva_host_server.spawn) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_setup_caddy_t> cd(DUVA_NEW(duva_setup_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(peer);
    cd->peer = peer;
    cd->spcbfunc = cbfunc;
    cd->cbdata = cbdata;
    // The arrays read are the caddy's: its release frees them.
    duva_status_t rc = duva_server_data::unpack_infos(peer, msg, &cd->info_copies, &cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    cd->info = cd->info_copies;
    if (0 < cd->ninfo) {
        cd->info[cd->ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    duva_server_spawn_fwd_channels(peer, cd.get());
    rc = duva_server_data::unpack_counted<duva_app_t, free_apps>(peer, msg, DUVA_APP,
                                                                 &cd->app_copies, &cd->napps);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    cd->apps = cd->app_copies;
    rc = call_host(cd.get(), who);
    if (DUVA_SUCCESS == rc) {
        // The host's completion releases the caddy.
        (void) cd.release();
    }
    return rc;
}

duva_status_t duva_server_spawn_self(duva_info_t *job_info, size_t ninfo, duva_app_t *apps,
                                     size_t napps, const duva_proc_t *parent,
                                     duva_spawn_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_setup_caddy_t *cd = DUVA_NEW(duva_setup_caddy_t);
    if (nullptr == cd) {
        duva::records::free_info_array(job_info, ninfo);
        free_apps(apps, napps);
        return DUVA_ERR_NOMEM;
    }
    cd->info_copies = job_info;
    cd->info = job_info;
    cd->ninfo = (nullptr == job_info) ? 0 : ninfo;
    cd->app_copies = apps;
    cd->apps = apps;
    cd->napps = (nullptr == apps) ? 0 : napps;
    cd->spcbfunc = cbfunc;
    cd->cbdata = cbdata;
    if (nullptr == duva_host_server.spawn) {
        DUVA_RELEASE(cd);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    // Made from a handler the progress thread runs, the spawn goes on at
    // once: a shift would wait for the thread that waits for it.
    duva_status_t rc = DUVA_SUCCESS;
    (void) duva::ptl::on_progress_thread([&] { rc = self_spawn(cd, parent); });
    if (DUVA_SUCCESS != rc) {
        // The host never calls back: the caddy, and the arrays with it, go.
        DUVA_RELEASE(cd);
    }
    return rc;
}

void spawn_reply_cbfunc(duva_status_t status, char nspace[], void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd->peer) {
        reply = duva_server_reply::build(
            cd->peer, status, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_buffer_t *r) {
                duva_status_t rc = duva_server_reply::pack(cd->peer, r, &nspace, 1, DUVA_STRING);
                if (DUVA_SUCCESS != rc || DUVA_SUCCESS != status || nullptr == nspace) {
                    return rc;
                }
                duva_list_t kvs;
                DUVA_CONSTRUCT(&kvs, duva_list_t);
                duva_gds_base_module_t *gds = (nullptr != duva_globals.mypeer->nptr)
                                                  ? duva_globals.mypeer->nptr->gds
                                                  : nullptr;
                // Without the new job's data the requester still learns the
                // namespace.
                if (DUVA_SUCCESS == duva_server_reply::fetch_job_data(gds, nspace, &kvs)) {
                    rc = duva_server_reply::pack_kvals(cd->peer, r, &kvs);
                }
                duva::records::release_and_destruct_list(&kvs);
                return rc;
            });
    }
    duva_server_reply::complete(cd, reply);
}

} // extern "C"
