/*
 * The topology calls: loading the node's topology, cpuset texts, the
 * process's binding, relative locality, and the distances from a cpuset to
 * the node's devices.
 *
 * The topology module keeps its state (the process's own topology, which
 * it may fetch from the data store) for the progress thread alone, so every
 * call that may load or read that state runs there: the load, the binding,
 * and the whole distance computation, which is answered on the progress
 * thread when this process can compute it and otherwise asked of the server
 * (command 32). Parsing a cpuset text and comparing two locality texts touch
 * no state and run on the caller's thread.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

void debug(const char *msg)
{
    duva_output_verbose(2, duva_globals.debug_output, "%s", msg);
}

// A new array of n distances, zeroed with both distances at their maximum.
duva_device_distance_t *new_distances(size_t n)
{
    auto *d = static_cast<duva_device_distance_t *>(calloc(n, sizeof(duva_device_distance_t)));
    for (size_t i = 0; nullptr != d && i < n; ++i) {
        d[i].mindist = UINT16_MAX;
        d[i].maxdist = UINT16_MAX;
    }
    return d;
}

void free_distances(duva_device_distance_t *d, size_t n)
{
    for (size_t i = 0; nullptr != d && i < n; ++i) {
        free(d[i].uuid);
        free(d[i].osname);
    }
    free(d);
}

// Release function handed with the distances: drops the call's record,
// which owns them.
void release_record(void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    DUVA_RELEASE(cb);
}

// Hands the record's outcome to its callback (which then owns the record
// through the release function), or drops it when there is none.
void deliver(duva_cb_t *cb)
{
    if (nullptr != cb->cbfunc.distfn) {
        cb->cbfunc.distfn(cb->status, cb->dist, cb->ndist, cb->cbdata, release_record, cb);
    } else {
        DUVA_RELEASE(cb);
    }
}

/* ---- the distance request ---- */

// What one distance computation carries onto the progress thread: the
// caller's records, borrowed for the local step and the request's packing.
struct DistCall {
    duva_cb_t *cb; // reference; its cbfunc and cbdata are the caller's
    duva_topology_t *topo;
    duva_cpuset_t *cpuset;
    duva_info_t *info;
    size_t ninfo;
};

} // namespace

extern "C" void duva_client_dist_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf,
                                       void *cbdata) noexcept
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    duva_output_verbose(2, duva_globals.debug_output,
                        "duva:compute_dist recv from server with %d bytes",
                        (nullptr == buf) ? 0 : static_cast<int>(buf->bytes_used));
    cb->status = duva::ptl::reply_status(peer, buf);
    if (DUVA_SUCCESS == cb->status) {
        const duva_status_t rc =
            duva::bfrops::unpack_counted<duva_device_distance_t, free_distances>(
                peer, buf, DUVA_DEVICE_DIST, &cb->dist, &cb->ndist);
        if (DUVA_SUCCESS != rc) {
            cb->status = rc;
        }
    }
    debug("duva:compute_dist recv from server releasing");
    deliver(cb);
}

namespace
{

// Asks the server; the reply handler then delivers. DUVA_ERR_UNREACH
// when no server can be asked.
duva_status_t ask_server(DistCall *call, duva_topology_t *topo, duva_cpuset_t *cpuset)
{
    // Read here without duva_global_lock: a first DUVa_Init holds it while
    // it waits for this thread.
    const bool is_server = nullptr != duva_globals.mypeer &&
                           0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
    if (is_server || !duva_globals_connected() || nullptr == duva_globals.myserver) {
        return DUVA_ERR_UNREACH;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva_topology_t none_topo{nullptr, nullptr};
    duva_cpuset_t none_cpuset{nullptr, nullptr};
    duva_status_t rc;
    auto msg = duva::ptl::request_message(srv, DUVA_DEVICE_DIST_CMD, rc, [&](duva::ptl::Packer &p) {
        p.put((nullptr != topo) ? topo : &none_topo, 1, DUVA_TOPO)
            .put((nullptr != cpuset) ? cpuset : &none_cpuset, 1, DUVA_PROC_CPUSET)
            .counted(call->info, call->ninfo, DUVA_INFO);
    });
    if (!msg) {
        return rc;
    }
    if (srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    // The send record takes the message and hands the reply handler the
    // call's record.
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), duva_client_dist_reply, call->cb);
    if (DUVA_SUCCESS == rc) {
        msg.release();
        call->cb = nullptr;
    }
    return rc;
}

// True when the topology record holds a topology the module can use.
bool usable(const duva_topology_t *t)
{
    return nullptr != t && nullptr != t->topology;
}

// The library's own topology, loaded first when needed; none when it
// cannot be had.
duva_topology_t *own_topology()
{
    if (!usable(&duva_globals.topology)) {
        duva_topology_t scratch{nullptr, nullptr};
        const duva_status_t rc = duva_hwloc_load_topology(&scratch);
        free(scratch.source);
        if (DUVA_SUCCESS != rc) {
            return nullptr;
        }
    }
    return usable(&duva_globals.topology) ? &duva_globals.topology : nullptr;
}

// The library's own process cpuset, read first when still empty; none
// when it cannot be had.
duva_cpuset_t *own_cpuset()
{
    if (nullptr == duva_globals.cpuset.bitmap) {
        if (DUVA_SUCCESS != duva_hwloc_get_cpuset(&duva_globals.cpuset, DUVA_CPUBIND_PROCESS)) {
            return nullptr;
        }
    }
    return (nullptr != duva_globals.cpuset.bitmap) ? &duva_globals.cpuset : nullptr;
}

// Progress thread: computes here when this process can (the callback then
// has the answer), else asks the server. 0 once the callback will have the
// outcome; a refusal known before anything was sent (no server to ask,
// the request not sent) is returned instead, the callback not called and
// the record released.
duva_status_t compute_distances(DistCall *call)
{
    duva_cb_t *cb = call->cb;
    const bool own_topo = !usable(call->topo);
    duva_topology_t *topo = own_topo ? own_topology() : call->topo;
    duva_cpuset_t *cpuset = nullptr;
    if (nullptr != call->cpuset && nullptr != call->cpuset->bitmap) {
        cpuset = call->cpuset;
    } else if (nullptr != topo) {
        cpuset = own_cpuset();
    }
    duva_status_t rc = DUVA_ERR_NOT_AVAILABLE;
    if (nullptr != topo && nullptr != cpuset) {
        rc = duva_hwloc_compute_distances(topo, cpuset, call->info, call->ninfo, &cb->dist,
                                          &cb->ndist);
    }
    if (DUVA_SUCCESS == rc) {
        cb->status = DUVA_SUCCESS;
        call->cb = nullptr;
        deliver(cb);
        return DUVA_SUCCESS;
    }
    // The server computes with its own topology when the caller's process
    // has none, but with the caller's cpuset whenever one was given: the
    // answer is for the caller's binding, not for whatever the server holds
    // for this process.
    rc = ask_server(call, own_topo ? nullptr : topo,
                    (nullptr != call->cpuset && nullptr != call->cpuset->bitmap) ? call->cpuset
                                                                                 : nullptr);
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(cb);
        call->cb = nullptr;
    }
    return rc;
}

/* ---- the blocking form's wait ---- */

// The distances a blocking computation hands back (the Wait's out slot).
struct Distances {
    duva_device_distance_t *dist = nullptr;
    size_t ndist = 0;
};

void dist_copy_cbfunc(duva_status_t status, duva_device_distance_t *dist, size_t ndist,
                      void *cbdata, duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    duva::ptl::Wait *w = duva::ptl::Wait::of(cbdata);
    auto *out = static_cast<Distances *>(w->out);
    if (DUVA_SUCCESS == status && 0 < ndist && nullptr != dist) {
        out->dist = new_distances(ndist);
        if (nullptr == out->dist) {
            status = DUVA_ERR_NOMEM;
        } else {
            out->ndist = ndist;
            for (size_t n = 0; n < ndist; ++n) {
                out->dist[n].uuid = (nullptr == dist[n].uuid) ? nullptr : strdup(dist[n].uuid);
                out->dist[n].osname =
                    (nullptr == dist[n].osname) ? nullptr : strdup(dist[n].osname);
                out->dist[n].type = dist[n].type;
                out->dist[n].mindist = dist[n].mindist;
                out->dist[n].maxdist = dist[n].maxdist;
            }
        }
    }
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    w->complete(status);
}

} // namespace

extern "C" {

duva_status_t DUVa_Load_topology(duva_topology_t *topo) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    duva_status_t rc = DUVA_SUCCESS;
    duva::ptl::on_progress_thread([&] { rc = duva_hwloc_load_topology(topo); });
    return rc;
}

duva_status_t DUVa_Parse_cpuset_string(const char *cpuset_string, duva_cpuset_t *cpuset) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    return duva_hwloc_parse_cpuset_string(cpuset_string, cpuset);
}

duva_status_t DUVa_Get_cpuset(duva_cpuset_t *cpuset, int binding) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    // The binding is read through the process's own topology, which the
    // progress thread loads and owns.
    duva_status_t rc = DUVA_SUCCESS;
    duva::ptl::on_progress_thread([&] { rc = duva_hwloc_get_cpuset(cpuset, binding); });
    return rc;
}

duva_status_t DUVa_Get_relative_locality(const char *locality1, const char *locality2,
                                         duva_locality_t *locality) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    return duva_hwloc_get_relative_locality(locality1, locality2, locality);
}

duva_status_t DUVa_Compute_distances_nb(duva_topology_t *topo, duva_cpuset_t *cpuset,
                                        duva_info_t info[], size_t ninfo,
                                        duva_device_dist_cbfunc_t cbfunc, void *cbdata) noexcept
{
    // Before initialisation there is no progress thread to run on.
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    auto *cb = DUVA_NEW(duva_cb_t);
    if (nullptr == cb) {
        return DUVA_ERR_NOMEM;
    }
    cb->cbfunc.distfn = cbfunc;
    cb->cbdata = cbdata;
    DistCall call{cb, topo, cpuset, info, (nullptr == info) ? 0 : ninfo};
    // The local step runs while the caller waits, so that a refusal known
    // before anything is sent is this call's answer. Where the host drives
    // progress, the caller may be the thread that drives it: the step runs
    // here then.
    duva_status_t rc = DUVA_SUCCESS;
    duva::ptl::on_progress_thread([&] { rc = compute_distances(&call); },
                                  duva::ptl::NoThread::run_here);
    return rc;
}

duva_status_t DUVa_Compute_distances(duva_topology_t *topo, duva_cpuset_t *cpuset,
                                     duva_info_t info[], size_t ninfo,
                                     duva_device_distance_t **distances, size_t *ndist) noexcept
{
    debug("duva:compute_distances");
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr != distances) {
        *distances = nullptr;
    }
    if (nullptr != ndist) {
        *ndist = 0;
    }
    Distances out;
    duva::ptl::Wait w(&out);
    const duva_status_t rc = w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Compute_distances_nb(topo, cpuset, info, ninfo, dist_copy_cbfunc, wp);
    });
    if (nullptr != distances && nullptr != ndist) {
        *distances = out.dist;
        *ndist = out.ndist;
    } else {
        free_distances(out.dist, out.ndist);
    }
    debug("duva:compute_distances completed");
    return rc;
}

} // extern "C"
