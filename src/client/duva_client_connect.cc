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
    duva_status_t rc;
    auto msg =
        duva::ptl::request_message(duva_globals.myserver, cmd, rc, [&](duva::ptl::Packer &p) {
            p.counted(procs, nprocs, DUVA_PROC).counted(info, ninfo, DUVA_INFO);
        });
    return msg ? duva::ptl::send_status_request(msg, cbfunc, cbdata) : rc;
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
