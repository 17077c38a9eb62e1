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

namespace
{

duva_status_t pack_fence(duva_peer_t *srv, duva_buffer_t *msg, const duva_proc_t procs[],
                         size_t nprocs, const duva_info_t info[], size_t ninfo)
{
    uint8_t cmd = DUVA_FENCENB_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS != rc) {
        return rc;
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
    DUVA_BFROPS_PACK(rc, srv, msg, &nprocs, 1, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && 0 < nprocs) {
        DUVA_BFROPS_PACK(rc, srv, msg, procs, static_cast<int32_t>(nprocs), DUVA_PROC);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    const size_t m = (nullptr == info) ? 0 : ninfo;
    DUVA_BFROPS_PACK(rc, srv, msg, &m, 1, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && 0 < m) {
        DUVA_BFROPS_PACK(rc, srv, msg, info, static_cast<int32_t>(m), DUVA_INFO);
    }
    return rc;
}

} // namespace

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
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = pack_fence(srv, msg.get(), procs, nprocs, info, ninfo);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    duva_caddy_cbfunc_t fn;
    fn.opfn = cbfunc;
    return duva::ptl::send_request(msg, duva::ptl::status_reply, fn, cbdata);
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
    bool accepted = true;
    const duva_status_t rc = w.run([&](duva::ptl::Wait *wp) {
        const duva_status_t sent =
            DUVa_Fence_nb(procs, nprocs, info, ninfo, duva::ptl::wait_op_done, wp);
        accepted = DUVA_SUCCESS == sent;
        return sent;
    });
    // A refusal of the non-blocking form was reported there, or is the
    // caller's own mistake: either way it is only returned.
    if (!accepted) {
        return rc;
    }
    duva_output_verbose(2, duva_client_globals.fence_output, "duva: fence released");
    return rc;
}

} // extern "C"
