/*
 * A request to this process's server from C++: the message and the caddy
 * its reply handler gets are held by references until the transport
 * accepts them.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_REQUEST_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_REQUEST_H

#include "class/duva_object.h"
#include "include/duva_globals.h"
#include "mca/ptl/base/base.h"

namespace duva::ptl
{

/* Sends msg to duva_globals.myserver; its reply goes to reply with the
 * caddy. DUVA_ERR_UNREACH when there is no server or it is finalized. On
 * DUVA_SUCCESS the transport owns the message and the reply handler the
 * caddy's reference (both references are emptied); otherwise both stay
 * the caller's. Call where the server record cannot change meanwhile. */
template <typename Caddy>
duva_status_t send_to_server(ObjRef<duva_buffer_t> &msg, duva_ptl_cbfunc_t reply,
                             ObjRef<Caddy> &caddy)
{
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv || srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc;
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), reply, caddy.get());
    if (DUVA_SUCCESS == rc) {
        (void) msg.release();
        (void) caddy.release();
    }
    return rc;
}

} // namespace duva::ptl

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_REQUEST_H */
