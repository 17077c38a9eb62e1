/*
 * PUBLISH, LOOKUP and UNPUBLISH requests. The server keeps no published
 * data: each request is read into a setup caddy and handed to the host's
 * publish, lookup or unpublish operation, with one attribute appended,
 * "duva.euid", naming the requester's effective user.
 *
 * The request carries a user id of its own, which is read (the wire keeps
 * its layout) but not believed: the id handed to the host is the one the
 * server verified when the peer connected, so a client cannot publish or
 * withdraw data in another user's name.
 *
 * Threading: the handlers run on the progress thread. The host completes
 * on a thread of its choosing: a publish or unpublish completion only frees
 * the request's arrays and calls the reply callback (which shifts itself);
 * a lookup completion copies the records the host lends it for the call and
 * moves to the progress thread before it touches anything else.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "duva_attributes.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/report.h"

using duva_server_data::check_count;
using duva_server_data::free_info;

namespace
{

enum class PubOp { publish, lookup, unpublish };

void pub_log(const char *text)
{
    if (2 <= duva_server_globals.pub_verbose && 0 < duva_server_globals.pub_output) {
        duva_output(duva_server_globals.pub_output, "%s", text);
    }
}

// Frees what the request read: its keys (which the caddy only borrows) and
// its attributes.
void drop_arrays(duva_setup_caddy_t *scd)
{
    duva_argv_free(scd->keys);
    scd->keys = nullptr;
    free_info(scd->info, scd->ninfo);
    scd->info = nullptr;
    scd->ninfo = 0;
}

void release_request(duva_setup_caddy_t *scd)
{
    drop_arrays(scd);
    DUVA_RELEASE(scd);
}

// Reads the key count and the keys into *keys (a NULL-terminated array the
// caller frees; NULL for none).
duva_status_t unpack_keys(duva_peer_t *peer, duva_buffer_t *msg, char ***keys)
{
    size_t nkeys = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &nkeys, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return DUVA_REPORTED(rc);
    }
    if (DUVA_SUCCESS != check_count(peer, msg, nkeys, DUVA_STRING)) {
        return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
    }
    for (size_t n = 0; n < nkeys; ++n) {
        char *key = nullptr;
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, msg, &key, &cnt, DUVA_STRING);
        if (DUVA_SUCCESS != rc) {
            // A count above the one asked for fills the key and still fails.
            free(key);
            return DUVA_REPORTED(rc);
        }
        // A key the peer sent as an empty string stands for nothing.
        if (nullptr != key) {
            rc = duva_argv_append_nosize(keys, key);
            free(key);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    return DUVA_SUCCESS;
}

// Reads the attribute count and the attributes into a new array with one
// more entry at its end: "duva.euid" with uid.
duva_status_t unpack_info(duva_peer_t *peer, duva_buffer_t *msg, uint32_t uid, duva_info_t **info,
                          size_t *ninfo)
{
    size_t n = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &n, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return DUVA_REPORTED(rc);
    }
    if (DUVA_SUCCESS != check_count(peer, msg, n, DUVA_INFO)) {
        return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
    }
    auto *arr = static_cast<duva_info_t *>(calloc(n + 1, sizeof(duva_info_t)));
    if (nullptr == arr) {
        return DUVA_ERR_NOMEM;
    }
    if (0 < n) {
        cnt = static_cast<int32_t>(n);
        DUVA_BFROPS_UNPACK(rc, peer, msg, arr, &cnt, DUVA_INFO);
        if (DUVA_SUCCESS != rc) {
            free_info(arr, n + 1);
            return DUVA_REPORTED(rc);
        }
    }
    snprintf(arr[n].key, sizeof(arr[n].key), "%s", DUVA_USERID);
    duva_value_load(&arr[n].value, &uid, DUVA_UINT32);
    arr[n].flags |= DUVA_INFO_ARRAY_END;
    *info = arr;
    *ninfo = n + 1;
    return DUVA_SUCCESS;
}

void pub_op_cbfunc(duva_status_t status, void *cbdata)
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    drop_arrays(scd);
    if (nullptr != scd->opcbfunc) {
        scd->opcbfunc(status, scd->cbdata);
    }
    DUVA_RELEASE(scd);
}

// A lookup's answer on its way to the progress thread: the records are
// copies the server owns.
struct LookupDone {
    duva_event_t ev;
    duva_status_t status;
    std::vector<duva_pdata_t> data;
    duva_setup_caddy_t *scd;
};

void free_records(std::vector<duva_pdata_t> &data)
{
    for (duva_pdata_t &pd : data) {
        duva_value_destruct(&pd.value);
    }
    data.clear();
}

void lookup_done_event(int, short, void *arg)
{
    auto *done = static_cast<LookupDone *>(arg);
    duva_setup_caddy_t *scd = done->scd;
    drop_arrays(scd);
    if (nullptr != scd->lkupcbfunc) {
        scd->lkupcbfunc(done->status, done->data.empty() ? nullptr : done->data.data(),
                        done->data.size(), scd->cbdata);
    }
    free_records(done->data);
    DUVA_RELEASE(scd);
    delete done;
}

// The host's records are lent for this call only: they are copied here, on
// the host's thread, and the rest happens on the progress thread.
void pub_lookup_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata, void *cbdata)
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    auto *done = new (std::nothrow) LookupDone{};
    if (nullptr == done) {
        // Nothing can reach the progress thread: the requester is answered
        // with the failure, without records.
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        drop_arrays(scd);
        if (nullptr != scd->lkupcbfunc) {
            scd->lkupcbfunc(DUVA_ERR_NOMEM, nullptr, 0, scd->cbdata);
        }
        DUVA_RELEASE(scd);
        return;
    }
    done->status = status;
    done->scd = scd;
    if (DUVA_SUCCESS == status && nullptr != data && 0 < ndata) {
        try {
            done->data.resize(ndata);
        } catch (const std::bad_alloc &) {
            done->status = DUVA_ERR_NOMEM;
        }
        for (size_t n = 0; DUVA_SUCCESS == done->status && n < ndata; ++n) {
            duva_pdata_t &to = done->data[n];
            memset(&to, 0, sizeof(to));
            to.proc = data[n].proc;
            memcpy(to.key, data[n].key, sizeof(to.key));
            to.key[DUVA_MAX_KEYLEN] = '\0';
            const duva_status_t rc = duva_value_xfer(&to.value, &data[n].value);
            if (DUVA_SUCCESS != rc) {
                DUVA_ERROR_LOG(rc);
                done->status = rc;
            }
        }
        if (DUVA_SUCCESS != done->status) {
            free_records(done->data);
        }
    }
    duva_threadshift(&done->ev, nullptr, lookup_done_event, done);
}

duva_status_t serve(PubOp op, duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t opcbfunc,
                    duva_lookup_cbfunc_t lkupcbfunc, void *cbdata)
{
    static constexpr const char *kRecvd[] = {"recvd PUBLISH", "recvd LOOKUP", "recvd UNPUBLISH"};
    pub_log(kRecvd[static_cast<int>(op)]);
    const bool missing = (PubOp::publish == op)  ? nullptr == duva_host_server.publish
                         : (PubOp::lookup == op) ? nullptr == duva_host_server.lookup
                                                 : nullptr == duva_host_server.unpublish;
    if (missing) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr == peer || nullptr == peer->info || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Read for the wire's sake only; see the top of the file.
    uint32_t claimed = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &claimed, &cnt, DUVA_UINT32);
    if (DUVA_SUCCESS != rc) {
        return DUVA_REPORTED(rc);
    }
    duva::ObjRef<duva_setup_caddy_t> scd(DUVA_NEW(duva_setup_caddy_t));
    if (!scd) {
        return DUVA_ERR_NOMEM;
    }
    if (PubOp::publish != op) {
        rc = unpack_keys(peer, msg, &scd->keys);
        if (DUVA_SUCCESS != rc) {
            release_request(scd.release());
            return rc;
        }
    }
    rc = unpack_info(peer, msg, static_cast<uint32_t>(peer->epilog.uid), &scd->info, &scd->ninfo);
    if (DUVA_SUCCESS != rc) {
        release_request(scd.release());
        return rc;
    }
    scd->opcbfunc = opcbfunc;
    scd->lkupcbfunc = lkupcbfunc;
    scd->cbdata = cbdata;

    duva_proc_t requester;
    memset(&requester, 0, sizeof(requester));
    if (nullptr != peer->info->pname.nspace) {
        snprintf(requester.nspace, sizeof(requester.nspace), "%s", peer->info->pname.nspace);
    }
    requester.rank = peer->info->pname.rank;
    duva_setup_caddy_t *req = scd.get();
    switch (op) {
    case PubOp::publish:
        rc = duva_host_call<&duva_server_module_t::publish>(&requester, req->info, req->ninfo,
                                                            pub_op_cbfunc, req);
        break;
    case PubOp::lookup:
        rc = duva_host_call<&duva_server_module_t::lookup>(&requester, req->keys, req->info,
                                                           req->ninfo, pub_lookup_cbfunc, req);
        break;
    case PubOp::unpublish:
        rc = duva_host_call<&duva_server_module_t::unpublish>(&requester, req->keys, req->info,
                                                              req->ninfo, pub_op_cbfunc, req);
        break;
    }
    if (DUVA_SUCCESS == rc) {
        // The host's completion releases the request.
        (void) scd.release();
        return DUVA_SUCCESS;
    }
    release_request(scd.release());
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva_server_publish(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                  void *cbdata) noexcept
{
    return serve(PubOp::publish, peer, msg, cbfunc, nullptr, cbdata);
}

duva_status_t duva_server_lookup(duva_peer_t *peer, duva_buffer_t *msg, duva_lookup_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    return serve(PubOp::lookup, peer, msg, nullptr, cbfunc, cbdata);
}

duva_status_t duva_server_unpublish(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                    void *cbdata) noexcept
{
    return serve(PubOp::unpublish, peer, msg, cbfunc, nullptr, cbdata);
}

void lookup_reply_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata,
                         void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd->peer) {
        reply = duva_server_reply::build(
            cd->peer, status, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_buffer_t *r) {
                return (DUVA_SUCCESS == status)
                           ? duva_server_reply::pack_counted(cd->peer, r, data, ndata, DUVA_PDATA)
                           : DUVA_SUCCESS;
            });
    }
    duva_server_reply::finish(cd, reply);
}

} // extern "C"
