/*
 * Fabric registration (command 30), fabric update (command 31) and device
 * distances (command 32) asked by clients and tools.
 *
 * A fabric request is offered to the fabric components first; only when
 * none of them takes it does it go to the host's fabric operation. A
 * component that takes a registration may complete it later through its
 * callback, from any thread, the progress thread included: the request then
 * continues in that completion instead of waiting for it here, so a
 * component that completes on the progress thread cannot stall the server.
 *
 * Device distances are always computed here, with the topology the
 * requester sent or the server's own, and the cpuset the requester sent or
 * the one this server stores for it ("duva.cpuset").
 *
 * Threading: the handlers run on the progress thread; the components' and
 * the host's completions may come on any thread and only shift the reply
 * back there (server/core/server_reply.h). A device-distance request that
 * carries a topology is unpacked and computed on the "DEVDIST" thread, so
 * that a large topology one client sends holds up no other client; its
 * answer is shifted back. One without a topology of its own is answered at
 * once on the progress thread.
 */
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "duva_attributes.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/gds.h"
#include "mca/gds/base/base.h"
#include "mca/pnet/pnet.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/services/server_requests.h"
#include "util/output.h"

namespace
{

using duva::records::free_info_array;

void base_debug(const char *msg)
{
    if (2 <= duva_server_globals.base_verbose && 0 < duva_server_globals.base_output) {
        duva_output(duva_server_globals.base_output, "%s", msg);
    }
}

/* ---- fabric requests ---- */

// One fabric request a component holds: the fabric record it fills, and
// the query caddy that carries the reply callback and the request caddy.
struct FabricCall {
    duva_event_t ev;
    duva_status_t status = DUVA_SUCCESS;
    duva_fabric_t fabric;
    duva_query_caddy_t *qcd = nullptr; // reference, handed to the reply callback
    duva_info_cbfunc_t cbfunc = nullptr;

    FabricCall()
    {
        memset(&ev, 0, sizeof(ev));
        memset(&fabric, 0, sizeof(fabric));
    }
    FabricCall(const FabricCall &) = delete;
    FabricCall &operator=(const FabricCall &) = delete;
    ~FabricCall()
    {
        free_info_array(fabric.info, fabric.ninfo);
        free(fabric.name);
    }
};

// Release function of the fabric's description once it is packed.
void fabric_call_release(void *cbdata)
{
    delete static_cast<FabricCall *>(cbdata);
}

// Answers with the fabric record's description; progress thread.
void fabric_reply_event(int, short, void *arg)
{
    auto *call = static_cast<FabricCall *>(arg);
    duva_query_caddy_t *qcd = call->qcd;
    call->qcd = nullptr;
    call->cbfunc(call->status, call->fabric.info, call->fabric.ninfo, qcd, fabric_call_release,
                 call);
}

// A component's completion of a registration it took; any thread.
void fabric_sync_cbfunc(duva_status_t status, void *cbdata)
{
    auto *call = static_cast<FabricCall *>(cbdata);
    call->status = status;
    DUVA_THREADSHIFT(call, fabric_reply_event);
}

// A new query caddy for a fabric request, holding the request caddy (whose
// reference it takes over once the handler returns 0) and the reply
// callback.
duva_query_caddy_t *new_fabric_caddy(duva_server_caddy_t *cd, duva_info_cbfunc_t cbfunc)
{
    auto *qcd = DUVA_NEW(duva_query_caddy_t);
    if (nullptr != qcd) {
        qcd->cbfunc = cbfunc;
        qcd->cbdata = cd;
    }
    return qcd;
}

// Drops a query caddy whose request is answered by the message handler:
// the request caddy stays the handler's.
void drop_fabric_caddy(duva_query_caddy_t *qcd)
{
    qcd->cbdata = nullptr;
    DUVA_RELEASE(qcd);
}

// Hands the request to the host's fabric operation with the caddy's
// entries. 0 when the reply callback answers; otherwise the caddy is
// dropped and the failure returned.
duva_status_t fabric_to_host(duva_server_caddy_t *cd, duva_query_caddy_t *qcd,
                             duva_fabric_operation_t op, duva_info_cbfunc_t cbfunc)
{
    const duva_proc_t who = duva_server_requester(cd->peer);
    const duva_status_t rc = duva_host_call<&duva_server_module_t::fabric>(
        &who, op, qcd->info, qcd->ninfo, cbfunc, static_cast<void *>(qcd));
    if (DUVA_SUCCESS == rc) {
        return DUVA_SUCCESS;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        // Done at once with nothing to hand back: the requester still gets
        // the count its reply is read by.
        cbfunc(DUVA_SUCCESS, nullptr, 0, qcd, nullptr, nullptr);
        return DUVA_SUCCESS;
    }
    drop_fabric_caddy(qcd);
    return rc;
}

/* ---- device distances ---- */

// What a device-distance request unpacked and what its computation gave,
// released at the end of the request.
struct DistRequest {
    duva_topology_t topo{nullptr, nullptr};
    duva_cpuset_t cpuset{nullptr, nullptr};
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    duva_device_distance_t *dist = nullptr;
    size_t ndist = 0;
    DistRequest() = default;
    DistRequest(const DistRequest &) = delete;
    DistRequest &operator=(const DistRequest &) = delete;
    ~DistRequest()
    {
        // The topology was unpacked here (never the process's own, which is
        // held apart).
        duva_hwloc_destruct_topology(&topo);
        duva_hwloc_destruct_cpuset(&cpuset);
        // An empty record keeps the source text its unpacking gave it.
        free(topo.source);
        free(cpuset.source);
        free_info_array(info, ninfo);
        for (size_t n = 0; nullptr != dist && n < ndist; ++n) {
            free(dist[n].uuid);
            free(dist[n].osname);
        }
        free(dist);
    }
};

// The cpuset this server stores for the requester ("duva.cpuset"), parsed
// into cpuset.
duva_status_t stored_cpuset(duva_server_caddy_t *cd, duva_cpuset_t *cpuset)
{
    duva_peer_t *peer = cd->peer;
    if (nullptr == peer || nullptr == peer->nptr || nullptr == peer->nptr->gds ||
        nullptr == peer->nptr->gds->fetch) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_gds_base_module_t *gds = peer->nptr->gds;
    const duva_proc_t who = duva_server_requester(cd->peer);
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    // The host registers a process's cpuset with its job data, which the
    // store keeps among the process's internal data: the fetch looks there
    // first and then in the rest of what is held for the process.
    duva_status_t rc = gds->fetch(&who, DUVA_SCOPE_UNDEF, true, DUVA_CPUSET, nullptr, 0, &kvs);
    if (DUVA_SUCCESS == rc) {
        auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&kvs));
        if (duva_list_get_size(&kvs) < 1 || nullptr == kv->value ||
            DUVA_STRING != kv->value->type || nullptr == kv->value->data.string) {
            rc = DUVA_ERR_NOT_FOUND;
        } else {
            // The cpuset record is the request's from here; a bitmap the
            // parse leaves is freed with it.
            duva_hwloc_destruct_cpuset(cpuset);
            free(cpuset->source);
            cpuset->source = nullptr;
            rc = duva_hwloc_parse_cpuset_string(kv->value->data.string, cpuset);
        }
    }
    duva_list_release_and_destruct(&kvs);
    return rc;
}

// Whether the request's next item is a topology record without a
// topology, in the very bytes the requester's wire version and buffer type
// give one: such a request is served at once with the server's topology.
// Any other bytes are read as a topology the requester sent.
bool names_no_topology(duva_peer_t *peer, const duva_buffer_t *msg)
{
    duva_buffer_t probe;
    DUVA_CONSTRUCT(&probe, duva_buffer_t);
    probe.type = msg->type;
    duva_topology_t none{nullptr, nullptr};
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, &probe, &none, 1, DUVA_TOPO);
    const size_t left = static_cast<size_t>(msg->pack_ptr - msg->unpack_ptr);
    const bool same = DUVA_SUCCESS == rc && 0 < probe.bytes_used && probe.bytes_used <= left &&
                      0 == memcmp(msg->unpack_ptr, probe.base_ptr, probe.bytes_used);
    DUVA_DESTRUCT(&probe);
    return same;
}

// Reads the cpuset and the directives that follow the topology.
duva_status_t unpack_rest(duva_peer_t *peer, duva_buffer_t *msg, DistRequest *req)
{
    duva_status_t rc = duva_server_data::unpack_one(peer, msg, &req->cpuset, DUVA_PROC_CPUSET);
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_unpack_infos(peer, msg, 0, &req->info, &req->ninfo);
    }
    return rc;
}

// Computes the distances with the server's own topology, which only the
// progress thread loads; progress thread.
duva_status_t compute_with_own_topology(DistRequest *req)
{
    duva_topology_t own{nullptr, nullptr};
    duva_status_t rc = duva_hwloc_load_topology(&own);
    if (DUVA_SUCCESS == rc && nullptr == own.topology) {
        rc = DUVA_ERR_NOT_AVAILABLE;
    }
    if (DUVA_SUCCESS == rc) {
        rc = duva_hwloc_compute_distances(&own, &req->cpuset, req->info, req->ninfo, &req->dist,
                                          &req->ndist);
    }
    // The process's own topology is only borrowed.
    free(own.source);
    return rc;
}

// Answers a request with rc and, on success, its distances; the reply
// callback takes the request caddy's reference.
void answer_dists(duva_status_t rc, const DistRequest *req, duva_server_caddy_t *cd,
                  duva_dist_fn_t cbfunc)
{
    if (DUVA_SUCCESS == rc) {
        cbfunc(DUVA_SUCCESS, req->dist, req->ndist, cd, nullptr, nullptr);
    } else {
        cbfunc(rc, nullptr, 0, cd, nullptr, nullptr);
    }
}

// A request without a topology of its own, served at once on the progress
// thread: it waits behind no request that carries a topology and is
// counted against none of their bounds.
void dists_here(duva_server_caddy_t *cd, duva_buffer_t *msg, duva_dist_fn_t cbfunc)
{
    DistRequest req;
    duva_status_t rc = duva_server_data::unpack_one(cd->peer, msg, &req.topo, DUVA_TOPO);
    if (DUVA_SUCCESS == rc) {
        rc = unpack_rest(cd->peer, msg, &req);
    }
    if (DUVA_SUCCESS == rc && nullptr == req.cpuset.bitmap) {
        rc = stored_cpuset(cd, &req.cpuset);
    }
    if (DUVA_SUCCESS == rc) {
        rc = compute_with_own_topology(&req);
    }
    answer_dists(rc, &req, cd, cbfunc);
}

// A request that carries a topology is unpacked and computed on a thread
// of its own ("DEVDIST"): importing a large topology takes long, and the
// progress thread serves every other client meanwhile. At most
// kDistInFlight such requests wait there or are computed, at most
// kDistPerJob of them from the connections of one job and one from each
// connection, so that one requester, however many connections its job
// opens, leaves room for others; a further one is refused at once. Only
// the answer goes back to the progress thread.
constexpr const char *kDistThread = "DEVDIST";
constexpr size_t kDistInFlight = 4;
constexpr size_t kDistPerJob = 2;

struct DistJob {
    duva_event_t work_ev;
    duva_event_t done_ev;
    duva_server_caddy_t *cd = nullptr; // reference, handed to the reply callback
    duva_buffer_t *msg = nullptr;      // owned; a copy of the rest of the request
    duva_dist_fn_t cbfunc = nullptr;
    DistRequest req;
    duva_cpuset_t stored{nullptr, nullptr}; // the requester's stored cpuset
    duva_status_t stored_rc = DUVA_SUCCESS;
    duva_status_t rc = DUVA_SUCCESS;
    bool own_topology = false; // computed on the progress thread

    DistJob()
    {
        memset(&work_ev, 0, sizeof(work_ev));
        memset(&done_ev, 0, sizeof(done_ev));
    }
    DistJob(const DistJob &) = delete;
    DistJob &operator=(const DistJob &) = delete;
    ~DistJob()
    {
        if (nullptr != msg) {
            DUVA_RELEASE(msg);
        }
        duva_hwloc_destruct_cpuset(&stored);
        free(stored.source);
    }
};

// Both progress thread only: the DEVDIST thread's base, and the requests
// there (each holds its requester's peer through its caddy).
duva_event_base_t *dist_base = nullptr;
std::array<const DistJob *, kDistInFlight> dist_jobs{};

// Whether one more request of peer may go to the DEVDIST thread.
bool dist_admits(const duva_peer_t *peer)
{
    size_t all = 0;
    size_t same_job = 0;
    for (const DistJob *j : dist_jobs) {
        if (nullptr == j) {
            continue;
        }
        ++all;
        if (j->cd->peer == peer) {
            return false;
        }
        if (j->cd->peer->nptr == peer->nptr) {
            ++same_job;
        }
    }
    return all < kDistInFlight && same_job < kDistPerJob;
}

// Files a request admitted by dist_admits among those in flight, or takes
// one out of them.
void dist_file(const DistJob *job, const DistJob *in_place_of)
{
    for (const DistJob *&j : dist_jobs) {
        if (in_place_of == j) {
            j = job;
            return;
        }
    }
}

// Answers a request on the progress thread; one that named no topology
// after all is computed here with the server's own.
void dist_done(int, short, void *arg)
{
    auto *job = static_cast<DistJob *>(arg);
    duva_status_t rc = job->rc;
    if (DUVA_SUCCESS == rc && job->own_topology) {
        rc = compute_with_own_topology(&job->req);
    }
    dist_file(nullptr, job);
    // The reply callback takes the request caddy's reference.
    duva_server_caddy_t *cd = job->cd;
    job->cd = nullptr;
    answer_dists(rc, &job->req, cd, job->cbfunc);
    delete job;
}

// Unpacks a request and, when it carries a topology, computes the
// distances; on the DEVDIST thread. The request's message and caddy are
// this job's alone, and the peer's records it reads do not change while
// the peer is connected.
void dist_work(int, short, void *arg)
{
    auto *job = static_cast<DistJob *>(arg);
    if (nullptr != duva_server_device_dists_seam) {
        duva_server_device_dists_seam();
    }
    duva_peer_t *peer = job->cd->peer;
    DistRequest &req = job->req;
    // The topology comes from the requester: its import is bounded by the
    // hwloc_max_xml_size parameter, as a committed one is, and refused when
    // hwloc cannot load it (duva_hwloc_unpack_topology).
    duva_status_t rc = duva_server_data::unpack_one(peer, job->msg, &req.topo, DUVA_TOPO);
    if (DUVA_SUCCESS == rc) {
        rc = unpack_rest(peer, job->msg, &req);
    }
    if (DUVA_SUCCESS == rc && nullptr == req.cpuset.bitmap) {
        rc = job->stored_rc;
        if (DUVA_SUCCESS == rc) {
            // The request's record takes the stored cpuset over.
            free(req.cpuset.source);
            req.cpuset = job->stored;
            job->stored = duva_cpuset_t{nullptr, nullptr};
        }
    }
    if (DUVA_SUCCESS == rc && nullptr == req.topo.topology) {
        job->own_topology = true;
    } else if (DUVA_SUCCESS == rc) {
        rc = duva_hwloc_compute_distances(&req.topo, &req.cpuset, req.info, req.ninfo, &req.dist,
                                          &req.ndist);
    }
    job->rc = rc;
    duva_threadshift(&job->done_ev, nullptr, dist_done, job);
}

// Starts the DEVDIST thread on first use; false when it cannot run.
bool dist_thread_up()
{
    if (nullptr != dist_base) {
        return true;
    }
    dist_base = duva_progress_thread_init(kDistThread);
    if (nullptr == dist_base) {
        return false;
    }
    if (DUVA_SUCCESS != duva_progress_thread_start(kDistThread)) {
        dist_base = nullptr;
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void (*duva_server_device_dists_seam)(void) = nullptr;

duva_status_t duva_server_fabric_register(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                          duva_info_cbfunc_t cbfunc) noexcept
{
    base_debug("recvd register_fabric request from client");
    duva_query_caddy_t *qcd = new_fabric_caddy(cd, cbfunc);
    if (nullptr == qcd) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = duva_server_unpack_infos(cd->peer, msg, 0, &qcd->info, &qcd->ninfo);
    if (DUVA_SUCCESS != rc) {
        drop_fabric_caddy(qcd);
        return rc;
    }
    auto *call = new (std::nothrow) FabricCall;
    if (nullptr == call) {
        drop_fabric_caddy(qcd);
        return DUVA_ERR_NOMEM;
    }
    call->qcd = qcd;
    call->cbfunc = cbfunc;
    rc = duva_pnet.register_fabric(&call->fabric, qcd->info, qcd->ninfo, fabric_sync_cbfunc, call);
    if (DUVA_SUCCESS == rc) {
        // A component took it and answers through fabric_sync_cbfunc.
        return DUVA_SUCCESS;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        call->status = DUVA_SUCCESS;
        DUVA_THREADSHIFT(call, fabric_reply_event);
        return DUVA_SUCCESS;
    }
    call->qcd = nullptr;
    delete call;
    return fabric_to_host(cd, qcd, DUVA_FABRIC_REQUEST_INFO, cbfunc);
}

duva_status_t duva_server_fabric_update(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                        duva_info_cbfunc_t cbfunc) noexcept
{
    base_debug("recvd update_fabric request from client");
    duva_query_caddy_t *qcd = new_fabric_caddy(cd, cbfunc);
    if (nullptr == qcd) {
        return DUVA_ERR_NOMEM;
    }
    auto *call = new (std::nothrow) FabricCall;
    if (nullptr == call) {
        drop_fabric_caddy(qcd);
        return DUVA_ERR_NOMEM;
    }
    const duva_status_t rc =
        duva_server_data::unpack_one(cd->peer, msg, &call->fabric.index, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        delete call;
        drop_fabric_caddy(qcd);
        return rc;
    }
    call->qcd = qcd;
    call->cbfunc = cbfunc;
    if (DUVA_SUCCESS == duva_pnet.update_fabric(&call->fabric)) {
        DUVA_THREADSHIFT(call, fabric_reply_event);
        return DUVA_SUCCESS;
    }
    const size_t index = call->fabric.index;
    call->qcd = nullptr;
    delete call;
    if (nullptr == duva_host_server.fabric) {
        drop_fabric_caddy(qcd);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    // The host is told which fabric by its index alone.
    qcd->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
    if (nullptr == qcd->info) {
        drop_fabric_caddy(qcd);
        return DUVA_ERR_NOMEM;
    }
    qcd->ninfo = 1;
    snprintf(qcd->info[0].key, sizeof(qcd->info[0].key), "%s", DUVA_FABRIC_INDEX);
    duva_value_load(&qcd->info[0].value, &index, DUVA_SIZE);
    qcd->info[0].flags |= DUVA_INFO_ARRAY_END;
    return fabric_to_host(cd, qcd, DUVA_FABRIC_UPDATE_INFO, cbfunc);
}

duva_status_t duva_server_device_dists(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                       duva_dist_fn_t cbfunc) noexcept
{
    base_debug("recvd compute_device_distances request from client");
    if (names_no_topology(cd->peer, msg)) {
        dists_here(cd, msg, cbfunc);
        return DUVA_SUCCESS;
    }
    if (!dist_admits(cd->peer) || !dist_thread_up()) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    auto *job = new (std::nothrow) DistJob;
    if (nullptr == job) {
        return DUVA_ERR_NOMEM;
    }
    // The message is the transport's until this returns: the job takes a
    // copy of what is left of the request.
    job->msg = DUVA_NEW(duva_buffer_t);
    if (nullptr == job->msg || DUVA_SUCCESS != duva_bfrops_base_copy_payload(job->msg, msg)) {
        delete job;
        return DUVA_ERR_NOMEM;
    }
    // The cpuset stored for the requester is read here, where the store
    // lives; the computation uses it when the request carries none.
    job->stored_rc = stored_cpuset(cd, &job->stored);
    job->cd = cd;
    job->cbfunc = cbfunc;
    dist_file(job, nullptr);
    duva_threadshift(&job->work_ev, dist_base, dist_work, job);
    return DUVA_SUCCESS;
}

void duva_server_device_dists_stop(void) noexcept
{
    if (nullptr != dist_base) {
        (void) duva_progress_thread_stop(kDistThread);
        dist_base = nullptr;
    }
    dist_jobs.fill(nullptr);
}

void devdist_reply_cbfunc(duva_status_t status, duva_device_distance_t *dist, size_t ndist,
                          void *cbdata, duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    duva_server_reply::base_debug("duva:device distance callback with status %d", status);
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply = duva_server_reply::build(cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) {
            return duva_server_reply::pack_counted(cd->peer, r, dist, ndist, DUVA_DEVICE_DIST);
        });
    }
    if (nullptr != relfn) {
        relfn(relcbd);
    }
    if (nullptr != cd) {
        // Answered on the progress thread, the reply keeps its place among
        // the replies to the requester's other requests.
        duva_server_reply::finish_here(cd, reply);
    }
}

} // extern "C"
