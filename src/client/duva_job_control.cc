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
#include <cstdarg>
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

using duva::client::debug;
using duva::ptl::Packer;
using duva::ptl::request_message;
using duva::ptl::Route;
using duva::ptl::route;
using duva::ptl::Wait;

constexpr duva_ptl_tag_t kHeartbeatTag = 1;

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
    if (auto done =
            duva::client::off_server(duva_event_server.job_control, "duva:job_control handed to RM",
                                     targets, ntargets, directives, ndirs, cbfunc, cbdata)) {
        return *done;
    }
    duva_status_t rc;
    auto msg = request_message(duva_globals.myserver, DUVA_JOB_CONTROL_CMD, rc, [&](Packer &p) {
        p.counted(targets, ntargets, DUVA_PROC).counted(directives, ndirs, DUVA_INFO);
    });
    return msg ? duva::client::send_with_caddy(msg, control_reply, cbfunc, cbdata) : rc;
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
    const duva_status_t rc =
        duva::ptl::run_for_info(results, nresults, [&](duva_info_cbfunc_t done, void *wp) {
            return DUVa_Job_control_nb(targets, ntargets, directives, ndirs, done, wp);
        });
    debug("duva:job_ctrl completed");
    return rc;
}

duva_status_t DUVa_Process_monitor_nb(const duva_info_t *monitor, duva_status_t error,
                                      const duva_info_t directives[], size_t ndirs,
                                      duva_info_cbfunc_t cbfunc, void *cbdata) noexcept
{
    debug("duva: monitor called");
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == monitor) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (auto done = duva::client::off_server(duva_event_server.monitor, "duva:monitor handed to RM",
                                             monitor, error, directives, ndirs, cbfunc, cbdata)) {
        return *done;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva_status_t rc;
    if (is_heartbeat(monitor)) {
        duva::ObjRef<duva_buffer_t> beat(DUVA_NEW(duva_buffer_t));
        if (!beat) {
            return DUVA_ERR_NOMEM;
        }
        if (srv->finalized) {
            return DUVA_ERR_UNREACH;
        }
        DUVA_PTL_SEND_ONEWAY(rc, srv, beat.get(), kHeartbeatTag);
        if (DUVA_SUCCESS == rc) {
            (void) beat.release();
        }
        return rc;
    }
    auto msg = request_message(srv, DUVA_MONITOR_CMD, rc, [&](Packer &p) {
        p.put(monitor, 1, DUVA_INFO)
            .put(&error, 1, DUVA_STATUS)
            .counted(directives, ndirs, DUVA_INFO);
    });
    return msg ? duva::client::send_with_caddy(msg, control_reply, cbfunc, cbdata) : rc;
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
    const duva_status_t rc =
        duva::ptl::run_for_info(results, nresults, [&](duva_info_cbfunc_t done, void *wp) {
            return DUVa_Process_monitor_nb(monitor, error, directives, ndirs, done, wp);
        });
    debug("duva:monitor completed");
    return rc;
}

duva_status_t DUVa_Log_nb(const duva_info_t data[], size_t ndata, const duva_info_t directives[],
                          size_t ndirs, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    debug("duva:log non-blocking");
    // A server logs through its own logging framework, not by request.
    if (auto done = duva::ptl::off_server([] { return DUVA_ERR_NOT_SUPPORTED; })) {
        return *done;
    }
    if (nullptr == data || 0 == ndata) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva_status_t rc;
    auto msg = request_message(srv, DUVA_LOG_CMD, rc, [&](Packer &p) {
        if (!duva_ptl_base_peer_is_earlier(srv, 3, 0, 0)) {
            // Servers before version 3 read no time stamp.
            const time_t now = time(nullptr);
            p.put(&now, 1, DUVA_TIME);
        }
        p.counted(data, ndata, DUVA_INFO).counted(directives, ndirs, DUVA_INFO);
    });
    if (!msg) {
        return rc;
    }
    return duva::ptl::send_status_request(msg, cbfunc, cbdata);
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
