/*
 * Job control, process monitoring and logging: the requests a process makes
 * of the system about processes (DUVa_Job_control, command 18), about
 * watching them (DUVa_Process_monitor, command 19) and to its log
 * (DUVa_Log, command 16).
 *
 * A client or tool sends them to its server; a server that is not a
 * launcher hands job control and monitoring to its host. A monitor request
 * for the key "duva.monitor.beat" is no request: it sends one empty message
 * on tag 1, which the server's heartbeat sensor counts, and is never
 * answered.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/duva_strings.h"
#include "duva.h"
#include "event/duva_event_server.h"
#include "client/duva_query.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace
{

using duva::ptl::Route;
using duva::ptl::route;
using duva::ptl::Wait;

constexpr duva_ptl_tag_t kHeartbeatTag = 1;

template <typename... Args> void debug(const char *fmt, Args... args)
{
    duva_output_verbose(2, duva_globals.debug_output, fmt, args...);
}

// Packs a DUVA_SIZE count and, when items is given and the count is not 0,
// the items. A missing array is sent as an empty one, so the count never
// promises items that do not follow.
duva_status_t pack_counted(duva_peer_t *srv, duva_buffer_t *msg, const void *items, size_t n,
                           duva_data_type_t type)
{
    if (nullptr == items) {
        n = 0;
    }
    if (static_cast<size_t>(INT32_MAX) < n) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &n, 1, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, srv, msg, items, static_cast<int32_t>(n), type);
    }
    return rc;
}

void release_results(void *cbdata)
{
    debug("duva:job_ctrl release callback");
    DUVA_RELEASE(static_cast<duva_query_caddy_t *>(cbdata));
}

// Reply handler of job control and monitoring (progress thread); takes
// over the request carrier's reference.
void control_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *req = static_cast<duva_query_caddy_t *>(cbdata);
    debug("duva:job_ctrl cback from server with %d bytes",
          nullptr == buf ? 0 : static_cast<int>(buf->bytes_used));
    if (nullptr == buf || 0 == duva_bfrop_buffer_remaining(buf)) {
        // The connection was lost before the reply.
        if (nullptr != req->cbfunc) {
            req->cbfunc(DUVA_ERR_COMM_FAILURE, nullptr, 0, req->cbdata, nullptr, nullptr);
        }
        DUVA_RELEASE(req);
        return;
    }
    duva_query_caddy_t *res = DUVA_NEW(duva_query_caddy_t);
    duva_status_t status = DUVA_ERR_NOMEM;
    if (nullptr != res) {
        // A reply that cannot be read hands its failure to the caller, and
        // no results.
        status = duva_query_unpack_reply(peer, buf, true, &res->info_results, &res->ninfo_results);
    }
    debug("duva:job_ctrl cback from server releasing");
    if (nullptr != req->cbfunc && nullptr != res) {
        req->cbfunc(status, res->info_results, res->ninfo_results, req->cbdata, release_results,
                    res);
    } else {
        if (nullptr != req->cbfunc) {
            req->cbfunc(status, nullptr, 0, req->cbdata, nullptr, nullptr);
        }
        if (nullptr != res) {
            DUVA_RELEASE(res);
        }
    }
    DUVA_RELEASE(req);
}

// Sends msg (taken over) with a request carrier for cbfunc to the server.
duva_status_t send_control(duva_buffer_t *msgin, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    duva::ObjRef<duva_buffer_t> msg(msgin);
    duva::ObjRef<duva_query_caddy_t> req(DUVA_NEW(duva_query_caddy_t));
    if (!req) {
        return DUVA_ERR_NOMEM;
    }
    req->cbfunc = cbfunc;
    req->cbdata = cbdata;
    return duva::ptl::send_to_server(msg, control_reply, req);
}

bool is_heartbeat(const duva_info_t *monitor)
{
    return 0 == strncmp(monitor->key, DUVA_SEND_HEARTBEAT, DUVA_MAX_KEYLEN);
}

/* ---- logging ---- */

} // namespace

extern "C" {

duva_status_t DUVa_Job_control_nb(const duva_proc_t targets[], size_t ntargets,
                                  const duva_info_t directives[], size_t ndirs,
                                  duva_info_cbfunc_t cbfunc, void *cbdata) noexcept
{
    debug("duva: job control called with %d directives", static_cast<int>(ndirs));
    switch (route()) {
    case Route::uninitialized:
        return DUVA_ERR_INIT;
    case Route::host:
        if (nullptr == duva_event_server.job_control) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        debug("duva:job_control handed to RM");
        return duva_event_server.job_control(&duva_globals.myid, targets, ntargets, directives,
                                             ndirs, cbfunc, cbdata);
    case Route::unreachable:
    case Route::launcher:
        return DUVA_ERR_UNREACH;
    case Route::server:
        break;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    uint8_t cmd = DUVA_JOB_CONTROL_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg.get(), &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        rc = pack_counted(srv, msg.get(), targets, ntargets, DUVA_PROC);
    }
    if (DUVA_SUCCESS == rc) {
        rc = pack_counted(srv, msg.get(), directives, ndirs, DUVA_INFO);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    return send_control(msg.release(), cbfunc, cbdata);
}

duva_status_t DUVa_Job_control(const duva_proc_t targets[], size_t ntargets,
                               const duva_info_t directives[], size_t ndirs, duva_info_t **results,
                               size_t *nresults) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    debug("%s duva:job_ctrl", duva_util_print_name_args(&duva_globals.myid));
    // The host's DUVA_OPERATION_SUCCEEDED (done at once) is returned as it
    // came.
    Wait w;
    const duva_status_t rc = w.run([&](Wait *wp) {
        return DUVa_Job_control_nb(targets, ntargets, directives, ndirs, duva::ptl::wait_info_done,
                                   wp);
    });
    w.take_info(results, nresults);
    debug("duva:job_ctrl completed");
    return rc;
}

duva_status_t DUVa_Process_monitor_nb(const duva_info_t *monitor, duva_status_t error,
                                      const duva_info_t directives[], size_t ndirs,
                                      duva_info_cbfunc_t cbfunc, void *cbdata) noexcept
{
    debug("duva: monitor called");
    const Route r = route();
    if (Route::uninitialized == r) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == monitor) {
        return DUVA_ERR_BAD_PARAM;
    }
    switch (r) {
    case Route::host:
        if (nullptr == duva_event_server.monitor) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        debug("duva:monitor handed to RM");
        return duva_event_server.monitor(&duva_globals.myid, monitor, error, directives, ndirs,
                                         cbfunc, cbdata);
    case Route::unreachable:
    case Route::launcher:
        return DUVA_ERR_UNREACH;
    default:
        break;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    if (is_heartbeat(monitor)) {
        if (srv->finalized) {
            return DUVA_ERR_UNREACH;
        }
        duva_status_t rc;
        DUVA_PTL_SEND_ONEWAY(rc, srv, msg.get(), kHeartbeatTag);
        if (DUVA_SUCCESS == rc) {
            (void) msg.release();
        }
        return rc;
    }
    uint8_t cmd = DUVA_MONITOR_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg.get(), &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), monitor, 1, DUVA_INFO);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &error, 1, DUVA_STATUS);
    }
    if (DUVA_SUCCESS == rc) {
        rc = pack_counted(srv, msg.get(), directives, ndirs, DUVA_INFO);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    return send_control(msg.release(), cbfunc, cbdata);
}

duva_status_t DUVa_Process_monitor(const duva_info_t *monitor, duva_status_t error,
                                   const duva_info_t directives[], size_t ndirs,
                                   duva_info_t **results, size_t *nresults) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    debug("%s duva:monitor", duva_util_print_name_args(&duva_globals.myid));
    if (nullptr != monitor && is_heartbeat(monitor)) {
        // A heartbeat is never answered: it is done once it is on its way.
        return DUVa_Process_monitor_nb(monitor, error, directives, ndirs, nullptr, nullptr);
    }
    Wait w;
    const duva_status_t rc = w.run([&](Wait *wp) {
        return DUVa_Process_monitor_nb(monitor, error, directives, ndirs, duva::ptl::wait_info_done,
                                       wp);
    });
    w.take_info(results, nresults);
    debug("duva:monitor completed");
    return rc;
}

duva_status_t DUVa_Log_nb(const duva_info_t data[], size_t ndata, const duva_info_t directives[],
                          size_t ndirs, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    debug("duva:log non-blocking");
    switch (route()) {
    case Route::uninitialized:
        return DUVA_ERR_INIT;
    case Route::host:
        // A server logs through its own logging framework, not by request.
        return DUVA_ERR_NOT_SUPPORTED;
    case Route::unreachable:
    case Route::launcher:
        return DUVA_ERR_UNREACH;
    case Route::server:
        break;
    }
    if (nullptr == data || 0 == ndata) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    uint8_t cmd = DUVA_LOG_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg.get(), &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc && !duva_ptl_base_peer_is_earlier(srv, 3, 0, 0)) {
        // Servers before version 3 read no time stamp.
        time_t now = time(nullptr);
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &now, 1, DUVA_TIME);
    }
    if (DUVA_SUCCESS == rc) {
        rc = pack_counted(srv, msg.get(), data, ndata, DUVA_INFO);
    }
    if (DUVA_SUCCESS == rc) {
        rc = pack_counted(srv, msg.get(), directives, ndirs, DUVA_INFO);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    duva_caddy_cbfunc_t fn;
    fn.opfn = cbfunc;
    return duva::ptl::send_request(msg, duva::ptl::status_reply, fn, cbdata);
}

duva_status_t DUVa_Log(const duva_info_t data[], size_t ndata, const duva_info_t directives[],
                       size_t ndirs) noexcept
{
    Wait w;
    return w.run([&](Wait *wp) {
        return DUVa_Log_nb(data, ndata, directives, ndirs, duva::ptl::wait_op_done, wp);
    });
}

} // extern "C"
