/*
 * Connect and disconnect: one request each (commands 10 and 11) naming the
 * processes and carrying the caller's directives, a collective the server
 * gathers among its local participants and hands to the host. The client
 * reads only the status of the answer, as for a fence; the job data a
 * successful connect also carries is what the server holds anyway, and a
 * later get of the other job's data is answered from there.
 */
#include <cstring>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

duva_status_t pack_request(duva_peer_t *srv, duva_buffer_t *msg, uint8_t cmd,
                           const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                           size_t ninfo)
{
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg, &nprocs, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg, procs, static_cast<int32_t>(nprocs), DUVA_PROC);
    }
    const size_t n = (nullptr == info) ? 0 : ninfo;
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg, &n, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, srv, msg, info, static_cast<int32_t>(n), DUVA_INFO);
    }
    return rc;
}

duva_status_t send_collective(uint8_t cmd, const duva_proc_t procs[], size_t nprocs,
                              const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                              void *cbdata)
{
    if (const duva_status_t rc = duva_client_entry_state(); DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == procs || 0 == nprocs) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = pack_request(srv, msg.get(), cmd, procs, nprocs, info, ninfo);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    duva_caddy_cbfunc_t fn;
    fn.opfn = cbfunc;
    return duva::ptl::send_request(msg, duva::ptl::status_reply, fn, cbdata);
}

duva_status_t wait_collective(uint8_t cmd, const duva_proc_t procs[], size_t nprocs,
                              const duva_info_t info[], size_t ninfo)
{
    duva::ptl::Wait w;
    return w.run([&](duva::ptl::Wait *wp) {
        return send_collective(cmd, procs, nprocs, info, ninfo, duva::ptl::wait_op_done, wp);
    });
}

} // namespace

extern "C" {

duva_status_t DUVa_Connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                           size_t ninfo) noexcept
{
    duva_output_verbose(2, duva_client_globals.connect_output, "duva: connect called");
    return wait_collective(DUVA_CONNECTNB_CMD, procs, nprocs, info, ninfo);
}

duva_status_t DUVa_Connect_nb(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                              size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_client_globals.connect_output, "duva: connect_nb called");
    return send_collective(DUVA_CONNECTNB_CMD, procs, nprocs, info, ninfo, cbfunc, cbdata);
}

duva_status_t DUVa_Disconnect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                              size_t ninfo) noexcept
{
    duva_output_verbose(2, duva_client_globals.connect_output, "duva: disconnect called");
    return wait_collective(DUVA_DISCONNECTNB_CMD, procs, nprocs, info, ninfo);
}

duva_status_t DUVa_Disconnect_nb(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                                 size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_client_globals.connect_output, "duva: disconnect_nb called");
    return send_collective(DUVA_DISCONNECTNB_CMD, procs, nprocs, info, ninfo, cbfunc, cbdata);
}

} // extern "C"
