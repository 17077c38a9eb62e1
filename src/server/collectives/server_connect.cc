/*
 * CONNECT and DISCONNECT requests: collectives over a list of processes.
 * Every local participant sends the same list; the server gathers them in
 * one tracker and, once all have arrived, completes at once when every
 * participant lives on this node, or hands the collective to the host's
 * connect or disconnect operation once for all of them. The completion
 * (cnct_cbfunc, discnct_cbfunc) answers every gathered participant and
 * retires the tracker.
 *
 * A connect may carry "duva.timeout": the tracker then has one timer,
 * armed by the first request that asks for it and disarmed when the
 * collective completes. When it fires first, every gathered participant is
 * answered DUVA_ERR_TIMEOUT; a tracker the host still holds is kept until
 * the host's completion arrives, which then only drops it.
 *
 * Threading: progress thread only; the completions shift themselves.
 */
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "duva_attributes.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "util/keys.h"
#include "util/output.h"

using namespace duva_server_data;

namespace
{

void connect_log(const char *fmt, auto... args)
{
    if (2 <= duva_server_globals.connect_verbose && 0 < duva_server_globals.connect_output) {
        duva_output(duva_server_globals.connect_output, fmt, args...);
    }
}

duva_status_t failed(duva_status_t rc)
{
    if (DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

std::unordered_set<duva_server_trkr_t *> &expired()
{
    static std::unordered_set<duva_server_trkr_t *> held;
    return held;
}

bool is_open(const duva_server_trkr_t *trk)
{
    duva_server_trkr_t *t;
    DUVA_LIST_FOREACH(t, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (t == trk) {
            return true;
        }
    }
    return false;
}

// Answers every gathered participant with status alone and empties the
// list of them.
void answer_all(duva_server_trkr_t *trk, duva_status_t status)
{
    duva_server_caddy_t *cd;
    while (nullptr != (cd = reinterpret_cast<duva_server_caddy_t *>(
                           duva_list_remove_first(&trk->local_cbs)))) {
        if (nullptr != cd->peer) {
            duva::ObjRef<duva_buffer_t> reply(DUVA_NEW(duva_buffer_t));
            duva_status_t rc = DUVA_ERR_NOMEM;
            if (reply) {
                if (nullptr != cd->peer->nptr) {
                    reply->type = cd->peer->nptr->buffer_type;
                }
                DUVA_BFROPS_PACK(rc, cd->peer, reply.get(), &status, 1, DUVA_STATUS);
            }
            if (DUVA_SUCCESS == rc) {
                (void) reply_to_peer(cd->peer, cd->hdr.tag, reply.release());
            } else {
                DUVA_ERROR_LOG(rc);
            }
        }
        DUVA_RELEASE(cd);
    }
}

void cnct_timeout(int, short, void *arg)
{
    auto *trk = static_cast<duva_server_trkr_t *>(arg);
    trk->event_active = false;
    connect_log("ALERT: connect timeout fired");
    if (!is_open(trk)) {
        return;
    }
    // Off the list first: nothing may find a collective that is going.
    duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
    answer_all(trk, DUVA_ERR_TIMEOUT);
    if (trk->host_called) {
        // The list's reference passes to the host's pending completion.
        expired().insert(trk);
        return;
    }
    DUVA_RELEASE(trk);
}

// "duva.timeout" in whole seconds; 0 when absent or not a number.
uint32_t timeout_of(const duva_info_t *info, size_t ninfo)
{
    for (size_t n = 0; n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_TIMEOUT)) {
            uint32_t secs = 0;
            return (DUVA_SUCCESS == duva_value_get_uint32(&info[n].value, &secs)) ? secs : 0;
        }
    }
    return 0;
}

// Reads the processes and the attributes of a request; the attributes get
// "duva.loc.col.st" = 0 appended. On success the caller owns both arrays.
duva_status_t unpack_request(duva_peer_t *peer, duva_buffer_t *msg, duva_proc_t **procs,
                             size_t *nprocs, duva_info_t **info, size_t *ninfo)
{
    size_t np = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &np, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return failed(rc);
    }
    if (0 == np) {
        return failed(DUVA_ERR_BAD_PARAM);
    }
    if (DUVA_SUCCESS != check_count(peer, msg, np, DUVA_PROC)) {
        return failed(DUVA_ERR_BAD_PARAM);
    }
    auto *pa = static_cast<duva_proc_t *>(calloc(np, sizeof(duva_proc_t)));
    if (nullptr == pa) {
        return DUVA_ERR_NOMEM;
    }
    cnt = static_cast<int32_t>(np);
    DUVA_BFROPS_UNPACK(rc, peer, msg, pa, &cnt, DUVA_PROC);
    if (DUVA_SUCCESS != rc) {
        free(pa);
        return failed(rc);
    }
    size_t ni = 0;
    cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &ni, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && DUVA_SUCCESS != check_count(peer, msg, ni, DUVA_INFO)) {
        rc = DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_SUCCESS != rc) {
        free(pa);
        return failed(rc);
    }
    auto *ia = static_cast<duva_info_t *>(calloc(ni + 1, sizeof(duva_info_t)));
    if (nullptr == ia) {
        free(pa);
        return DUVA_ERR_NOMEM;
    }
    if (0 < ni) {
        cnt = static_cast<int32_t>(ni);
        DUVA_BFROPS_UNPACK(rc, peer, msg, ia, &cnt, DUVA_INFO);
        if (DUVA_SUCCESS != rc) {
            free(pa);
            free_info(ia, ni + 1);
            return failed(rc);
        }
    }
    snprintf(ia[ni].key, sizeof(ia[ni].key), "%s", DUVA_LOCAL_COLLECTIVE_STATUS);
    const duva_status_t zero = DUVA_SUCCESS;
    duva_value_load(&ia[ni].value, &zero, DUVA_STATUS);
    ia[ni].flags |= DUVA_INFO_ARRAY_END;
    *procs = pa;
    *nprocs = np;
    *info = ia;
    *ninfo = ni + 1;
    return DUVA_SUCCESS;
}

duva_status_t serve(duva_cmd_t cmd, duva_server_caddy_t *cd, duva_buffer_t *msg,
                    duva_op_cbfunc_t cbfunc)
{
    if (nullptr == cd || nullptr == cd->peer || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *peer = cd->peer;
    if (DUVA_CONNECTNB_CMD == cmd) {
        duva_proc_t who;
        duva_ptl_base_peer_name(peer, &who);
        connect_log("recvd CONNECT from peer %s:%d", who.nspace, static_cast<int>(who.rank));
    }
    duva_proc_t *procs = nullptr;
    size_t nprocs = 0;
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    duva_status_t rc = unpack_request(peer, msg, &procs, &nprocs, &info, &ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Only a connect waits for a limited time.
    const uint32_t tmo = (DUVA_CONNECTNB_CMD == cmd) ? timeout_of(info, ninfo - 1) : 0;

    duva_server_trkr_t *trk = get_tracker(nullptr, procs, nprocs, cmd);
    if (nullptr == trk) {
        trk = new_tracker(nullptr, procs, nprocs, cmd);
        if (nullptr == trk) {
            DUVA_ERROR_LOG(DUVA_ERROR);
            free(procs);
            free_info(info, ninfo);
            return DUVA_ERROR;
        }
        trk->op_cbfunc = cbfunc;
    }
    free(procs);
    if (nullptr == trk->info) {
        trk->info = info;
        trk->ninfo = ninfo;
    } else {
        free_info(info, ninfo);
    }
    duva_list_append(&trk->local_cbs, &cd->super);
    if (0 < tmo && !trk->event_active) {
        duva_event_assign(&trk->ev, duva_globals.evbase, -1, 0, cnct_timeout, trk);
        struct timeval tv = {static_cast<time_t>(tmo), 0};
        event_add(&trk->ev, &tv);
        trk->event_active = true;
    }
    if (!trk->def_complete || trk->host_called ||
        duva_list_get_size(&trk->local_cbs) != trk->nlocal) {
        return DUVA_SUCCESS;
    }
    if (trk->local) {
        trk->host_called = false;
        trk->op_cbfunc(DUVA_SUCCESS, trk);
        return DUVA_SUCCESS;
    }
    trk->host_called = true;
    if (DUVA_CONNECTNB_CMD == cmd) {
        rc = duva_host_call<&duva_server_module_t::connect>(trk->pcs, trk->npcs, trk->info,
                                                            trk->ninfo, trk->op_cbfunc, trk);
    } else {
        rc = duva_host_call<&duva_server_module_t::disconnect>(trk->pcs, trk->npcs, trk->info,
                                                               trk->ninfo, trk->op_cbfunc, trk);
    }
    if (DUVA_SUCCESS == rc) {
        return DUVA_SUCCESS;
    }
    trk->host_called = false;
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        trk->op_cbfunc(DUVA_SUCCESS, trk);
        return DUVA_SUCCESS;
    }
    // A refusal, or a host without the operation: this requester is
    // answered by the message handler, every other gathered participant by
    // the completion, which also retires the tracker.
    duva_list_remove_item(&trk->local_cbs, &cd->super);
    trk->op_cbfunc(rc, trk);
    return rc;
}

} // namespace

extern "C" {

bool duva_server_expired_take(duva_server_trkr_t *trk) noexcept
{
    return 0 < expired().erase(trk);
}

duva_status_t duva_server_connect(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                  duva_op_cbfunc_t cbfunc) noexcept
{
    return serve(DUVA_CONNECTNB_CMD, cd, msg, cbfunc);
}

duva_status_t duva_server_disconnect(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                     duva_op_cbfunc_t cbfunc) noexcept
{
    return serve(DUVA_DISCONNECTNB_CMD, cd, msg, cbfunc);
}

} // extern "C"
