/*
 * Credential requests from clients and tools (commands 20 and 21). The
 * server makes and checks no credential itself here: both requests go to
 * the host's get_credential and validate_credential operations, whose
 * answers the reply callbacks return to the requester.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duva_server.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/core/server_records.h"
#include "server/services/server_requests.h"
#include "util/output.h"

extern "C" {

// Unpacks the directives and passes them to the host with the requester's identity. A status other
// than DUVA_SUCCESS means no reply callback is expected and the caller still owns cbdata; on
// success the answer comes through cbfunc, which receives the query caddy and finds cbdata inside
// it.
duva_status_t duva_server_get_credential(duva_peer_t *peer, duva_buffer_t *msg,
                                         duva_credential_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "recvd get credential request from client");
    if (nullptr == duva_host_server.get_credential) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_query_caddy_t> cd(DUVA_NEW(duva_query_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->cbdata = cbdata;
    duva_status_t rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        // Detaches the caller's data before the ObjRef drops the caddy, so that releasing the
        // caddy cannot reach a request the caller still has to answer.
        cd->cbdata = nullptr;
        return rc;
    }
    const duva_proc_t proc = duva_server_requester(peer);
    // On 0 the caddy's reference goes to the host, which hands it back to
    // the reply callback.
    rc = duva_host_server.get_credential(&proc, cd->info, cd->ninfo, cbfunc, cd.get());
    if (DUVA_SUCCESS != rc) {
        cd->cbdata = nullptr;
        return rc;
    }
    // Gives up the ObjRef's hold without dropping the reference; otherwise the caddy could be gone
    // before the reply callback uses it.
    cd.release();
    return DUVA_SUCCESS;
}

// Works like duva_server_get_credential, except that the credential to check comes first in the
// message and is kept in the caddy's bo. The host is given a pointer to that field, so it relies
// on the caddy staying alive.
duva_status_t duva_server_validate_credential(duva_peer_t *peer, duva_buffer_t *msg,
                                              duva_validation_cbfunc_t cbfunc,
                                              void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output,
                        "recvd validate credential request from client");
    if (nullptr == duva_host_server.validate_credential) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_query_caddy_t> cd(DUVA_NEW(duva_query_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->cbdata = cbdata;
    int32_t cnt = 1;
    duva_status_t rc;
    // The credential must be read before the directives, since both come from the same buffer in
    // that order. If it fails, the directives are not attempted and both failures share the exit
    // below.
    DUVA_BFROPS_UNPACK(rc, peer, msg, &cd->bo, &cnt, DUVA_BYTE_OBJECT);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    } else {
        rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    }
    if (DUVA_SUCCESS != rc) {
        cd->cbdata = nullptr;
        return rc;
    }
    const duva_proc_t proc = duva_server_requester(peer);
    rc =
        duva_host_server.validate_credential(&proc, &cd->bo, cd->info, cd->ninfo, cbfunc, cd.get());
    if (DUVA_SUCCESS != rc) {
        cd->cbdata = nullptr;
        return rc;
    }
    cd.release();
    return DUVA_SUCCESS;
}

// Turns the host's answer into the reply to the requester. cbdata is the query caddy given to the
// host, from which the original request is taken back; a null one leaves nothing to answer.
void getcred_reply_cbfunc(duva_status_t status, duva_byte_object_t *credential, duva_info_t info[],
                          size_t ninfo, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:get credential callback with status %d",
                        status);
    auto *qcd = static_cast<duva_query_caddy_t *>(cbdata);
    if (nullptr == qcd) {
        return;
    }
    duva_server_caddy_t *cd = duva_server_reply::take_request(qcd);
    duva_buffer_t *reply = nullptr;
    // Without a request or its peer no reply can be packed, but the cleanup below still runs with
    // a null reply.
    if (nullptr != cd && nullptr != cd->peer) {
        reply = duva_server_reply::build(
            cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) -> duva_status_t {
                // On a failed status neither credential nor entries are added, so a reader must
                // check the status before looking for them.
                if (DUVA_SUCCESS != status) {
                    return DUVA_SUCCESS;
                }
                // A host may report success without a credential. An empty byte object is packed
                // in its place, so the counted entries after it stay where the reader expects
                // them.
                duva_byte_object_t none{nullptr, 0};
                duva_status_t rc = duva_server_reply::pack(
                    cd->peer, r, (nullptr != credential) ? credential : &none, 1, DUVA_BYTE_OBJECT);
                if (DUVA_SUCCESS == rc) {
                    rc = duva_server_reply::pack_counted(cd->peer, r, info, ninfo, DUVA_INFO);
                }
                return rc;
            });
    }
    // Comes after the reply is built and must leave the caddy itself alive, because finish is
    // still given its super.
    duva_server_reply::free_queries(qcd);
    duva_server_reply::finish(cd, reply, &qcd->super);
}

// A validation answer carries only a status and entries, with no byte object in front, so the
// shared helper handles it from the same query caddy.
void validcred_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo,
                            void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output,
                        "duva:validate credential callback with status %d", status);
    duva_server_reply::answer_info(status, info, ninfo, cbdata, nullptr, nullptr);
}

} // extern "C"
