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
#include "server/core/server_counts.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/core/server_records.h"
#include "server/services/server_requests.h"
#include "util/output.h"

extern "C" {

duva_status_t duva_server_get_credential(duva_peer_t *peer, duva_buffer_t *msg,
                                         duva_credential_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva::ObjRef<duva_query_caddy_t> cd;
    duva_status_t rc = duva_server_open_request(duva_globals.debug_output,
                                                "recvd get credential request from client",
                                                duva_host_server.get_credential, cd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // On 0 the caddy's reference goes to the host, which hands it back to
    // the reply callback.
    return duva_server_ask_host(
        peer, cd, cbdata, [&](const duva_proc_t *who, duva_query_caddy_t *q) {
            return duva_host_server.get_credential(who, q->info, q->ninfo, cbfunc, q);
        });
}

duva_status_t duva_server_validate_credential(duva_peer_t *peer, duva_buffer_t *msg,
                                              duva_validation_cbfunc_t cbfunc,
                                              void *cbdata) noexcept
{
    duva::ObjRef<duva_query_caddy_t> cd;
    duva_status_t rc = duva_server_open_request(duva_globals.debug_output,
                                                "recvd validate credential request from client",
                                                duva_host_server.validate_credential, cd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_server_data::unpack_one(peer, msg, &cd->bo, DUVA_BYTE_OBJECT);
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva_server_ask_host(
        peer, cd, cbdata, [&](const duva_proc_t *who, duva_query_caddy_t *q) {
            return duva_host_server.validate_credential(who, &q->bo, q->info, q->ninfo, cbfunc, q);
        });
}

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
    if (nullptr != cd && nullptr != cd->peer) {
        reply = duva_server_reply::build(
            cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) -> duva_status_t {
                if (DUVA_SUCCESS != status) {
                    return DUVA_SUCCESS;
                }
                duva_byte_object_t none{nullptr, 0};
                duva_status_t rc = duva_server_reply::pack(
                    cd->peer, r, (nullptr != credential) ? credential : &none, 1, DUVA_BYTE_OBJECT);
                if (DUVA_SUCCESS == rc) {
                    rc = duva_server_reply::pack_counted(cd->peer, r, info, ninfo, DUVA_INFO);
                }
                return rc;
            });
    }
    duva_server_reply::free_queries(qcd);
    duva_server_reply::finish(cd, reply, &qcd->super);
}

void validcred_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo,
                            void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output,
                        "duva:validate credential callback with status %d", status);
    duva_server_reply::answer_info(status, info, ninfo, cbdata, nullptr, nullptr);
}

} // extern "C"
