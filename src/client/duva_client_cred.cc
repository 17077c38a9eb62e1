/*
 * The credential calls of a client or tool: plain senders of the get- and
 * validate-credential requests (commands 20 and 21) to the process's
 * server, and readers of the answers. The blocking forms are the
 * non-blocking ones plus a wait.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/duva_strings.h"
#include "client/duva_client.h"
#include "duva.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

// One request in flight: the caller's callback of either kind.
struct CredRequest {
    // The call that creates the record sets one of the two callbacks and pairs it with the
    // matching reply handler: getfn with getcred_reply, validfn with validcred_reply. A caller may
    // pass a null callback, so the handlers test it before use.
    duva_credential_cbfunc_t getfn = nullptr;
    duva_validation_cbfunc_t validfn = nullptr;
    void *cbdata = nullptr;
};

// The count of entries and the entries of an answer (the last marked as the
// array's end).
duva_status_t unpack_infos(duva_peer_t *peer, duva_buffer_t *buf, duva_info_t **info, size_t *ninfo)
{
    const duva_status_t rc =
        duva::bfrops::unpack_counted<duva_info_t, duva::records::free_info_array>(
            peer, buf, DUVA_INFO, info, ninfo);
    // With three entries the mark goes on index 2. The zero test matters because *ninfo is
    // unsigned, and 0 - 1 would wrap to a huge index.
    if (DUVA_SUCCESS == rc && 0 < *ninfo) {
        (*info)[*ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    return rc;
}

// The answer's status; an empty answer is what a lost connection delivers.
duva_status_t unpack_status(duva_peer_t *peer, duva_buffer_t *buf, duva_status_t *status)
{
    // Two results are kept apart: the return value says whether the answer could be read, *status
    // what it said. A lost connection therefore returns DUVA_SUCCESS with DUVA_ERR_UNREACH in
    // *status, and the reply handlers pass it on without reporting an unpack failure.
    if (nullptr == buf || 0 == duva_bfrop_buffer_remaining(buf)) {
        *status = DUVA_ERR_UNREACH;
        return DUVA_SUCCESS;
    }
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, buf, status, &cnt, DUVA_STATUS);
    return rc;
}

// Reads the answer in wire order: status, credential, entries. The record, credential and entries
// are all released once the callback returns, so a callback that wants to keep any of them must
// copy it.
void getcred_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *req = static_cast<CredRequest *>(cbdata);
    duva_status_t status = DUVA_ERROR;
    duva_status_t rc = unpack_status(peer, buf, &status);
    duva_byte_object_t cred = {nullptr, 0};
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    // After a refusal or a lost connection nothing more is read: cred stays null with size 0 and
    // ninfo stays 0, which the callback and the releases below can take as they are.
    if (DUVA_SUCCESS == rc && DUVA_SUCCESS == status) {
        int32_t cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &cred, &cnt, DUVA_BYTE_OBJECT);
        if (DUVA_SUCCESS == rc) {
            rc = unpack_infos(peer, buf, &info, &ninfo);
        }
    }
    if (DUVA_SUCCESS != rc) {
        // An answer that cannot be read is the request's failure.
        DUVA_REPORT(rc);
        // This overrides a status already read: if the server said DUVA_SUCCESS but the credential
        // does not unpack, the callback gets the unpack error.
        status = rc;
    }
    if (nullptr != req->getfn) {
        req->getfn(status, &cred, info, ninfo, req->cbdata);
    }
    free(cred.bytes);
    duva::records::free_info_array(info, ninfo);
    delete req;
}

void validcred_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *req = static_cast<CredRequest *>(cbdata);
    duva_status_t status = DUVA_ERROR;
    duva_status_t rc = unpack_status(peer, buf, &status);
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    // A request the server refused at once is answered with its status
    // alone.
    if (DUVA_SUCCESS == rc && nullptr != buf && 0 < duva_bfrop_buffer_remaining(buf)) {
        rc = unpack_infos(peer, buf, &info, &ninfo);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        status = rc;
    }
    if (nullptr != req->validfn) {
        req->validfn(status, info, ninfo, req->cbdata);
    }
    duva::records::free_info_array(info, ninfo);
    delete req;
}

// Packs the request's tail after the command and sends it; on 0 the reply
// handler owns req.
duva_status_t send_request(uint8_t cmd, const duva_byte_object_t *cred, const duva_info_t info[],
                           size_t ninfo, duva_ptl_cbfunc_t reply, CredRequest *reqin)
{
    // Takes ownership at once, so each early return below frees the record and callers must not
    // touch it after this call. On an error return the caller's callback has not been handed over
    // to a reply.
    std::unique_ptr<CredRequest> req(reqin);
    if (const duva_status_t rc = duva_client_entry_state(); DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv || srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    duva_status_t rc;
    auto msg = duva::ptl::request_message(srv, cmd, rc, [&](duva::ptl::Packer &p) {
        // Only validation passes a credential; a get request goes straight from the command to the
        // entry count.
        if (nullptr != cred) {
            p.put(cred, 1, DUVA_BYTE_OBJECT);
        }
        p.counted(info, ninfo, DUVA_INFO);
    });
    if (!msg) {
        return rc;
    }
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), reply, req.get());
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Ownership is given up only after the send succeeded. release() just forgets the pointer
    // without reading the object, so this holds even if the reply handler has already deleted req.
    msg.release();
    req.release();
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t DUVa_Get_credential_nb(const duva_info_t info[], size_t ninfo,
                                     duva_credential_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:client get credential");
    // The nothrow form turns a failed allocation into a status; an exception leaving this noexcept
    // function would end the process.
    auto *req = new (std::nothrow) CredRequest;
    if (nullptr == req) {
        return DUVA_ERR_NOMEM;
    }
    req->getfn = cbfunc;
    req->cbdata = cbdata;
    return send_request(DUVA_GET_CREDENTIAL_CMD, nullptr, info, ninfo, getcred_reply, req);
}

duva_status_t DUVa_Get_credential(const duva_info_t info[], size_t ninfo,
                                  duva_byte_object_t *credential) noexcept
{
    if (nullptr == credential) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Emptied before the request starts, so a failure on the way leaves the caller with null and 0
    // rather than stale values.
    credential->bytes = nullptr;
    credential->size = 0;
    duva::ptl::Wait w(credential);
    return w.run([&](duva::ptl::Wait *wp) {
        // The callback captures nothing, which lets it convert to a plain function pointer; it
        // finds the caller's output through the Wait passed as cbdata.
        return DUVa_Get_credential_nb(
            info, ninfo,
            [](duva_status_t status, duva_byte_object_t *cred, duva_info_t *, size_t,
               void *cbdata) {
                duva::ptl::Wait *wt = duva::ptl::Wait::of(cbdata);
                auto *out = static_cast<duva_byte_object_t *>(wt->out);
                if (DUVA_SUCCESS == status && nullptr != cred && 0 < cred->size) {
                    // The copy is needed because getcred_reply frees cred->bytes right after this
                    // callback. The caller owns the malloc'd block and frees it. A successful
                    // answer with a zero-size credential leaves the output empty.
                    out->bytes = static_cast<char *>(malloc(cred->size));
                    if (nullptr == out->bytes) {
                        status = DUVA_ERR_NOMEM;
                    } else {
                        memcpy(out->bytes, cred->bytes, cred->size);
                        out->size = cred->size;
                    }
                }
                // Comes last: the Wait lives on the stack of the blocked caller, which may return
                // once it is completed.
                wt->complete(status);
            },
            wp);
    });
}

duva_status_t DUVa_Validate_credential_nb(const duva_byte_object_t *cred, const duva_info_t info[],
                                          size_t ninfo, duva_validation_cbfunc_t cbfunc,
                                          void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:client validate credential");
    // Checked before the record is allocated, since send_request takes a null credential to mean
    // that the message has none.
    if (nullptr == cred) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *req = new (std::nothrow) CredRequest;
    if (nullptr == req) {
        return DUVA_ERR_NOMEM;
    }
    req->validfn = cbfunc;
    req->cbdata = cbdata;
    return send_request(DUVA_VALIDATE_CREDENTIAL_CMD, cred, info, ninfo, validcred_reply, req);
}

duva_status_t DUVa_Validate_credential(const duva_byte_object_t *cred, const duva_info_t info[],
                                       size_t ninfo, duva_info_t **results,
                                       size_t *nresults) noexcept
{
    if (nullptr != results) {
        *results = nullptr;
    }
    if (nullptr != nresults) {
        *nresults = 0;
    }
    duva::ptl::Wait w;
    const duva_status_t rc = w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Validate_credential_nb(
            cred, info, ninfo,
            [](duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata) {
                duva::ptl::Wait *wt = duva::ptl::Wait::of(cbdata);
                // The entries must be kept before this callback returns, because validcred_reply
                // then frees the array. A failure to keep them takes precedence over the server's
                // status, so a success is not returned without its results.
                const duva_status_t crc = wt->keep_info(info, ninfo);
                wt->complete(DUVA_SUCCESS != crc ? crc : status);
            },
            wp);
    });
    // Runs whatever rc is, so entries that arrived with a failure status are not limited to the
    // success path. Both output pointers may be null here, as the tests at the top allow.
    w.take_info(results, nresults);
    return rc;
}

} // extern "C"
