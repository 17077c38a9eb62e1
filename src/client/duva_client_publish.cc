/*
 * Publish, lookup and unpublish: each call packs one request (commands 6,
 * 7 and 8) for the server, which hands it to the host; the client reads
 * none of the attributes it forwards ("duva.wait", ranges, persistence):
 * what they mean is the host's to decide. Every request carries, after the
 * command, the user id taken at start-up.
 *
 * The blocking calls are their non-blocking twins plus a wait. A blocking
 * lookup writes what came back into the caller's records by key.
 */
#include "client/duva_client_publish.h"

#include <cstring>
#include <new>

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
#include "util/argv.h"
#include "util/output.h"

namespace
{

void pub_log(const char *text)
{
    duva_output_verbose(2, duva_client_globals.pub_output, "%s", text);
}

// Packs a request (the command and user id, the keys when with_keys, the
// directives) and hands it to the server. The reply goes to reply with a
// record carrying fn and cbdata; message and record pass to the transport
// when it accepts them. Refused before that: a process that cannot ask
// (duva_client_entry_state), then arguments the call found invalid.
duva_status_t request(bool valid, uint8_t cmd, bool with_keys, char **keys,
                      const duva_info_t info[], size_t ninfo, duva_ptl_cbfunc_t reply,
                      duva_caddy_cbfunc_t fn, void *cbdata)
{
    duva_status_t rc = duva_client_entry_state();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (!valid) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto msg =
        duva::ptl::request_message(duva_globals.myserver, cmd, rc, [&](duva::ptl::Packer &p) {
            const uint32_t uid = static_cast<uint32_t>(duva_globals.uid);
            p.put(&uid, 1, DUVA_UINT32);
            if (with_keys) {
                // The key count (the strings before the terminator), then
                // each key.
                const size_t n = (nullptr == keys) ? 0 : static_cast<size_t>(duva_argv_count(keys));
                p.put(&n, 1, DUVA_SIZE);
                for (size_t k = 0; k < n; ++k) {
                    p.put(&keys[k], 1, DUVA_STRING);
                }
            }
            p.counted(info, ninfo, DUVA_INFO);
        });
    return msg ? duva::ptl::send_request(msg, reply, fn, cbdata) : rc;
}

void lookup_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    if (nullptr != cb->cbfunc.lookupfn) {
        duva_pdata_t *data = nullptr;
        size_t ndata = 0;
        const duva_status_t status = duva_client_lookup_reply(peer, buf, &data, &ndata);
        // The records are lent to the callback for the call.
        cb->cbfunc.lookupfn(status, data, ndata, cb->cbdata);
        duva_client_pdata_free(data, ndata);
    }
    DUVA_RELEASE(cb);
}

// The caller's records a blocking lookup fills (the Wait's out slot).
struct LookupTarget {
    duva_pdata_t *pdata;
    size_t npdata;
};

// Writes each returned record into the first caller record with its key.
// The first failure to copy a value is the call's status: a later success
// does not hide it.
void lookup_done(duva_status_t status, duva_pdata_t data[], size_t ndata, void *cbdata)
{
    duva::ptl::Wait *w = duva::ptl::Wait::of(cbdata);
    const auto *t = static_cast<const LookupTarget *>(w->out);
    if (DUVA_SUCCESS == status && nullptr != data) {
        for (size_t n = 0; n < ndata; ++n) {
            for (size_t j = 0; j < t->npdata; ++j) {
                duva_pdata_t &mine = t->pdata[j];
                if (0 != strncmp(mine.key, data[n].key, DUVA_MAX_KEYLEN)) {
                    continue;
                }
                memset(mine.proc.nspace, 0, sizeof(mine.proc.nspace));
                memcpy(mine.proc.nspace, data[n].proc.nspace, DUVA_MAX_NSLEN);
                mine.proc.rank = data[n].proc.rank;
                const duva_status_t rc = duva_value_xfer(&mine.value, &data[n].value);
                if (DUVA_SUCCESS != rc && DUVA_SUCCESS == status) {
                    status = rc;
                }
                break;
            }
        }
    }
    w->complete(status);
}

} // namespace

extern "C" {

duva_status_t duva_client_lookup_reply(duva_peer_t *peer, duva_buffer_t *buf, duva_pdata_t **data,
                                       size_t *ndata) noexcept
{
    *data = nullptr;
    *ndata = 0;
    duva_status_t status = duva::ptl::reply_status(peer, buf);
    if (DUVA_SUCCESS != status) {
        return status;
    }
    return duva::bfrops::unpack_counted<duva_pdata_t, duva_client_pdata_free>(peer, buf, DUVA_PDATA,
                                                                              data, ndata);
}

void duva_client_pdata_free(duva_pdata_t *data, size_t ndata) noexcept
{
    if (nullptr == data) {
        return;
    }
    for (size_t n = 0; n < ndata; ++n) {
        duva_value_destruct(&data[n].value);
    }
    free(data);
}

duva_status_t DUVa_Publish_nb(const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                              void *cbdata) noexcept
{
    pub_log("duva: publish called");
    return request(nullptr != info, DUVA_PUBLISH_CMD, false, nullptr, info, ninfo,
                   duva::ptl::status_reply, {.opfn = cbfunc}, cbdata);
}

duva_status_t DUVa_Publish(const duva_info_t info[], size_t ninfo) noexcept
{
    pub_log("duva: publish called");
    duva::ptl::Wait w;
    // A refusal of the non-blocking form is only returned.
    return w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Publish_nb(info, ninfo, duva::ptl::wait_op_done, wp);
    });
}

duva_status_t DUVa_Lookup_nb(char **keys, const duva_info_t info[], size_t ninfo,
                             duva_lookup_cbfunc_t cbfunc, void *cbdata) noexcept
{
    pub_log("duva: lookup_nb called");
    return request(nullptr != keys && nullptr != keys[0], DUVA_LOOKUP_CMD, true, keys, info, ninfo,
                   lookup_reply, {.lookupfn = cbfunc}, cbdata);
}

duva_status_t DUVa_Lookup(duva_pdata_t data[], size_t ndata, const duva_info_t info[],
                          size_t ninfo) noexcept
{
    pub_log("duva: lookup called");
    duva_status_t rc = duva_client_entry_state();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == data) {
        return DUVA_ERR_BAD_PARAM;
    }
    char **keys = nullptr;
    for (size_t n = 0; n < ndata; ++n) {
        if ('\0' == data[n].key[0]) {
            continue;
        }
        char key[DUVA_MAX_KEYLEN + 1];
        memcpy(key, data[n].key, DUVA_MAX_KEYLEN);
        key[DUVA_MAX_KEYLEN] = '\0';
        rc = duva_argv_append_nosize(&keys, key);
        if (DUVA_SUCCESS != rc) {
            duva_argv_free(keys);
            return rc;
        }
    }
    LookupTarget target{data, ndata};
    duva::ptl::Wait w(&target);
    // No key left: the non-blocking call refuses the NULL array.
    rc = w.run(
        [&](duva::ptl::Wait *wp) { return DUVa_Lookup_nb(keys, info, ninfo, lookup_done, wp); });
    duva_argv_free(keys);
    return rc;
}

duva_status_t DUVa_Unpublish_nb(char **keys, const duva_info_t info[], size_t ninfo,
                                duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    pub_log("duva: unpublish called");
    return request(true, DUVA_UNPUBLISH_CMD, true, keys, info, ninfo, duva::ptl::status_reply,
                   {.opfn = cbfunc}, cbdata);
}

duva_status_t DUVa_Unpublish(char **keys, const duva_info_t info[], size_t ninfo) noexcept
{
    pub_log("duva: unpublish called");
    duva::ptl::Wait w;
    return w.run([&](duva::ptl::Wait *wp) {
        return DUVa_Unpublish_nb(keys, info, ninfo, duva::ptl::wait_op_done, wp);
    });
}

} // extern "C"
