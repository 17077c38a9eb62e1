/*
 * Log (command 16) and allocation (command 17) requests from clients and
 * tools. A log request goes to the logging framework with its source and
 * time stamp added to its directives; an allocation request to the host's
 * allocate operation.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/plog/plog.h"
#include "mca/ptl/base/base.h"
#include "server/server_host.h"
#include "server/server_ops.h"
#include "server/server_requests.h"
#include "util/output.h"

namespace
{

using duva::records::free_info_array;

// Callers return the status themselves, so a DUVA_ERR_SILENT failure still reaches them and only
// its log line is left out.
void report(duva_status_t rc)
{
    if (DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
}

// Completion handed to the logging framework by duva_server_log, with the caddy as its data. It
// passes the status on to the callback stored there, then frees both arrays and drops the one
// reference the request held, so the caddy must not be touched afterwards.
void log_op_cbfunc(duva_status_t status, void *cbdata)
{
    auto *cd = static_cast<duva_shift_caddy_t *>(cbdata);
    auto cbfunc = reinterpret_cast<duva_op_cbfunc_t>(cd->cbfunc.opfn);
    // A request without a callback is legal here, and its arrays and caddy are still released
    // below.
    if (nullptr != cbfunc) {
        cbfunc(status, cd->cbdata);
    }
    free_info_array(cd->info, cd->ninfo);
    free_info_array(cd->directives, cd->ndirs);
    cd->info = nullptr;
    cd->directives = nullptr;
    DUVA_RELEASE(cd);
}

} // namespace

extern "C" {

// Builds the identity by value, so the result does not depend on the peer staying around. A null
// peer or peer info gives an empty namespace with DUVA_RANK_UNDEF, and a namespace too long for
// the field is cut and still terminated.
duva_proc_t duva_server_requester(const duva_peer_t *peer) noexcept
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    // The memset leaves rank 0, which would read as a real process, so the undefined rank has to
    // be set after it.
    p.rank = DUVA_RANK_UNDEF;
    if (nullptr != peer && nullptr != peer->info) {
        if (nullptr != peer->info->pname.nspace) {
            snprintf(p.nspace, sizeof(p.nspace), "%s", peer->info->pname.nspace);
        }
        p.rank = peer->info->pname.rank;
    }
    return p;
}

// Reads a count and then that many entries, leaving extra zeroed slots at the end for the caller
// to fill. *ninfo counts only the entries read: with 3 entries and extra 2 the array has 5 slots,
// *ninfo is 3 and the end flag sits on slot 4. A caller that fills a slot must raise its own
// count. On failure the outputs stay null and 0.
duva_status_t duva_server_unpack_infos(duva_peer_t *peer, duva_buffer_t *msg, size_t extra,
                                       duva_info_t **info, size_t *ninfo) noexcept
{
    *info = nullptr;
    *ninfo = 0;
    size_t n = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &n, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        report(rc);
        return rc;
    }
    // Each entry takes bytes of the request: a count beyond what is left
    // cannot be honest and is refused before anything is allocated.
    if (n > duva_bfrop_buffer_remaining(msg) || static_cast<size_t>(INT32_MAX) < n) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    // Nothing sent and nothing reserved is a success with a null array, which also keeps the index
    // n + extra - 1 below from wrapping.
    if (0 == n + extra) {
        return DUVA_SUCCESS;
    }
    // Zeroed memory matters: if the unpacking stops midway, the whole array is freed, including
    // slots that were never written.
    auto *array = static_cast<duva_info_t *>(calloc(n + extra, sizeof(duva_info_t)));
    if (nullptr == array) {
        return DUVA_ERR_NOMEM;
    }
    if (0 < n) {
        // The cast cannot truncate, because counts above INT32_MAX were refused above.
        cnt = static_cast<int32_t>(n);
        DUVA_BFROPS_UNPACK(rc, peer, msg, array, &cnt, DUVA_INFO);
        if (DUVA_SUCCESS != rc) {
            report(rc);
            free_info_array(array, n + extra);
            return rc;
        }
    }
    // The flag marks the last allocated slot, not the last entry read, so code filling the extra
    // slots must set key and value without clearing flags.
    array[n + extra - 1].flags |= DUVA_INFO_ARRAY_END;
    *info = array;
    *ninfo = n;
    return DUVA_SUCCESS;
}

// The wire order is time stamp, log entries, directives, and the unpacking must follow it. On
// success the caddy lives until log_op_cbfunc runs; on any other status it is gone when this
// returns and cbfunc is not called from here.
duva_status_t duva_server_log(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                              void *cbdata) noexcept
{
    duva_output_verbose(2, duva_server_globals.base_output, "recvd log from client");
    duva::ObjRef<duva_shift_caddy_t> cd(DUVA_NEW(duva_shift_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    // Peers older than 3.0.0 send no stamp, so this value stays negative and the tests for 0 <
    // stamp below skip the time stamp directive.
    time_t stamp = -1;
    duva_status_t rc;
    int32_t cnt = 1;
    if (!duva_ptl_base_peer_is_earlier(peer, 3, 0, 0)) {
        DUVA_BFROPS_UNPACK(rc, peer, msg, &stamp, &cnt, DUVA_TIME);
        if (DUVA_SUCCESS != rc) {
            report(rc);
            return rc;
        }
    }
    rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Room for the source, and for the time stamp when there is one.
    const size_t extra = (0 < stamp) ? 2 : 1;
    rc = duva_server_unpack_infos(peer, msg, extra, &cd->directives, &cd->ndirs);
    if (DUVA_SUCCESS != rc) {
        free_info_array(cd->info, cd->ninfo);
        cd->info = nullptr;
        return rc;
    }
    const duva_proc_t source = duva_server_requester(peer);
    // Uses the first reserved slot and raises the count with it. With 2 directives sent and a
    // stamp present, the source goes to index 2, the stamp to index 3, and ndirs ends at 4.
    duva_info_t *src = &cd->directives[cd->ndirs++];
    snprintf(src->key, sizeof(src->key), "%s", DUVA_LOG_SOURCE);
    duva_value_load(&src->value, &source, DUVA_PROC);
    if (0 < stamp) {
        duva_info_t *ts = &cd->directives[cd->ndirs++];
        snprintf(ts->key, sizeof(ts->key), "%s", DUVA_LOG_TIMESTAMP);
        duva_value_load(&ts->value, &stamp, DUVA_TIME);
    }
    // Stored under a generic function type; log_op_cbfunc must cast it back to exactly
    // duva_op_cbfunc_t before calling it.
    cd->cbfunc.opfn = reinterpret_cast<duva_op_fn_t>(cbfunc);
    cd->cbdata = cbdata;
    // The completion owns the caddy from here; one reference serves the
    // request until the logging framework answers.
    duva_shift_caddy_t *c = cd.release();
    rc = duva_plog.log(&source, c->info, c->ninfo, c->directives, c->ndirs, log_op_cbfunc, c);
    if (DUVA_SUCCESS != rc) {
        // No callback follows: the message handler answers with rc.
        free_info_array(c->info, c->ninfo);
        free_info_array(c->directives, c->ndirs);
        c->info = nullptr;
        c->directives = nullptr;
        DUVA_RELEASE(c);
    }
    return rc;
}

duva_status_t duva_server_alloc(duva_peer_t *peer, duva_buffer_t *msg, duva_info_cbfunc_t cbfunc,
                                void *cbdata) noexcept
{
    duva_output_verbose(2, duva_server_globals.base_output, "recvd query from client");
    // Tested first, so an unsupported request costs no allocation and leaves the message unread.
    if (nullptr == duva_host_server.allocate) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva::ObjRef<duva_query_caddy_t> cd(DUVA_NEW(duva_query_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    duva_alloc_directive_t directive = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &directive, &cnt, DUVA_ALLOC_DIRECTIVE);
    if (DUVA_SUCCESS != rc) {
        report(rc);
        return rc;
    }
    rc = duva_server_unpack_infos(peer, msg, 0, &cd->info, &cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    cd->cbdata = cbdata;
    const duva_proc_t requester = duva_server_requester(peer);
    // The host gets the caddy as callback data, not cbdata, which travels inside it. Unless the
    // host returns DUVA_SUCCESS, the ObjRef still holds the reference and drops it on return.
    rc = duva_host_server.allocate(&requester, directive, cd->info, cd->ninfo, cbfunc, cd.get());
    if (DUVA_SUCCESS == rc) {
        // The reply callback releases the caddy.
        (void) cd.release();
    }
    return rc;
}

} // extern "C"
