/*
 * The client's fence: one request (command 3) naming the participants and
 * carrying the caller's directives, answered by the server with the fence's
 * status. The server reads the directives; the client only forwards them.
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

extern "C" {

duva_status_t DUVa_Fence_nb(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                            size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_client_globals.fence_output, "duva: fence_nb called");
    if (const duva_status_t rc = duva_client_entry_state(); DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == procs && 0 != nprocs) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_proc_t all;
    if (nullptr == procs) {
        // No list: the caller's whole namespace.
        memset(&all, 0, sizeof(all));
        memcpy(all.nspace, duva_globals.myid.nspace, sizeof(all.nspace));
        all.rank = DUVA_RANK_WILDCARD;
        procs = &all;
        nprocs = 1;
    }
    duva_status_t rc;
    auto msg = duva::ptl::request_message(
        duva_globals.myserver, DUVA_FENCENB_CMD, rc, [&](duva::ptl::Packer &p) {
            p.counted(procs, nprocs, DUVA_PROC).counted(info, ninfo, DUVA_INFO);
        });
    return msg ? duva::ptl::send_status_request(msg, cbfunc, cbdata) : rc;
}

duva_status_t DUVa_Fence(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                         size_t ninfo) noexcept
{
    duva_output_verbose(2, duva_client_globals.fence_output, "duva: executing fence");
    const duva_client_state_t st = duva_client_state();
    if (!st.initialized) {
        return DUVA_ERR_INIT;
    }
    if (st.singleton) {
        return DUVA_SUCCESS;
    }
    if (!st.connected) {
        return DUVA_ERR_UNREACH;
    }
    duva::ptl::Wait w;
    const duva_status_t rc = w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Fence_nb(procs, nprocs, info, ninfo, duva::ptl::wait_op_done, wp);
    });
    // A refusal of the non-blocking form was reported there, or is the
    // caller's own mistake: either way it is only returned.
    if (!w.waited) {
        return rc;
    }
    duva_output_verbose(2, duva_client_globals.fence_output, "duva: fence released");
    return rc;
}

} // extern "C"
