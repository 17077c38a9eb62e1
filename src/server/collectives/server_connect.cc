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
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "util/keys.h"
#include "util/output.h"
#include "util/report.h"

using namespace duva_server_data;
using duva_server_reply::peer_nspace;
using duva_server_reply::peer_rank;

namespace
{

__attribute__((format(printf, 1, 2))) void connect_log(const char *fmt, ...)
{
    if (2 <= duva_server_globals.connect_verbose && 0 < duva_server_globals.connect_output) {
        va_list ap;
        va_start(ap, fmt);
        duva_output_va(duva_server_globals.connect_output, fmt, ap);
        va_end(ap);
    }
}

// Takes a tracker off the server's list of collectives (when it is there)
// and releases that list's reference.
void retire_tracker(duva_server_trkr_t *trk)
{
    duva_server_trkr_t *t;
    DUVA_LIST_FOREACH(t, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (t == trk) {
            duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
            DUVA_RELEASE(trk);
            return;
        }
    }
}

// Answers every gathered participant with status alone and empties the
// list of them.
void answer_all(duva_server_trkr_t *trk, duva_status_t status)
{
    duva_server_caddy_t *cd;
    while (nullptr != (cd = reinterpret_cast<duva_server_caddy_t *>(
                           duva_list_remove_first(&trk->local_cbs)))) {
        if (nullptr != cd->peer) {
            duva_buffer_t *reply = duva_server_status_reply(cd->peer, status);
            if (nullptr != reply) {
                (void) reply_to_peer(cd->peer, cd->hdr.tag, reply);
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
    expire_tracker(trk, answer_all);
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
    duva_status_t rc = unpack_participants(peer, msg, procs, nprocs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = unpack_collective_info(peer, msg, info, ninfo);
    if (DUVA_SUCCESS != rc) {
        free(*procs);
        *procs = nullptr;
        *nprocs = 0;
    }
    return rc;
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
    rc = admit_participant(peer, procs, nprocs, trk);
    if (DUVA_SUCCESS != rc) {
        free(procs);
        free_info_array(info, ninfo);
        return rc;
    }
    if (nullptr == trk) {
        trk = new_tracker(nullptr, procs, nprocs, cmd);
        if (nullptr == trk) {
            DUVA_ERROR_LOG(DUVA_ERROR);
            free(procs);
            free_info_array(info, ninfo);
            return DUVA_ERROR;
        }
        trk->op_cbfunc = cbfunc;
    }
    free(procs);
    keep_first_info(trk, info, ninfo);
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
    return duva_server_connect_locally_complete(trk, cd);
}

// One namespace's job-level data for a connect participant: the namespace
// and its key-values, packed into block.
duva_status_t namespace_block(duva_peer_t *peer, const char *nspace, duva_buffer_t *block)
{
    duva_status_t rc = duva_server_reply::pack(peer, block, &nspace, 1, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    rc = duva_server_reply::fetch_job_data(peer->nptr->gds, nspace, &kvs);
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_reply::pack_kvals(peer, block, &kvs);
    }
    duva::records::release_and_destruct_list(&kvs);
    return rc;
}

// The connect reply of one participant: on success, the data of every
// namespace of the collective other than its own.
duva_status_t connect_blocks(duva_peer_t *peer, const std::vector<std::string> &nspaces,
                             duva_buffer_t *reply)
{
    const char *own = peer_nspace(peer);
    for (const std::string &ns : nspaces) {
        if (0 == strncmp(ns.c_str(), own, DUVA_MAX_NSLEN)) {
            continue;
        }
        duva::ObjRef<duva_buffer_t> block(DUVA_NEW(duva_buffer_t));
        if (!block) {
            return DUVA_ERR_NOMEM;
        }
        block->type = reply->type;
        duva_status_t rc = namespace_block(peer, ns.c_str(), block.get());
        if (DUVA_SUCCESS == rc) {
            if (duva_ptl_base_peer_is_earlier(peer, 2, 1, 0)) {
                rc = duva_server_reply::pack(peer, reply, block.get(), 1, DUVA_BUFFER);
            } else {
                duva_byte_object_t bo;
                bo.bytes = block->base_ptr;
                bo.size = block->bytes_used;
                rc = duva_server_reply::pack(peer, reply, &bo, 1, DUVA_BYTE_OBJECT);
            }
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

struct CollectiveDone {
    duva_status_t status;
    duva_server_trkr_t *trk;
    bool connect;
};

// Answers every local participant of a connect or disconnect, then retires
// the tracker. A participant whose data cannot be assembled is answered
// with that failure alone, as are the ones after it.
void collective_reply_event(void *arg)
{
    auto *done = static_cast<CollectiveDone *>(arg);
    duva_server_trkr_t *trk = done->trk;
    // The shift's reference, dropped last.
    duva::ObjRef<duva_server_trkr_t> shifted(trk);
    if (take_expired(trk)) {
        // Its time-out answered every participant: only the reference kept
        // for the host's completion goes.
        DUVA_RELEASE(trk);
        delete done;
        return;
    }
    if (!is_open_collective(trk)) {
        // Completed already (a time-out, or a second completion).
        delete done;
        return;
    }
    disarm_tracker(trk);
    std::vector<std::string> nspaces;
    duva_server_caddy_t *cd;
    if (done->connect && DUVA_SUCCESS == done->status) {
        DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
        {
            const std::string ns = peer_nspace(cd->peer);
            bool seen = false;
            for (const auto &s : nspaces) {
                seen = seen || s == ns;
            }
            if (!seen) {
                nspaces.push_back(ns);
            }
        }
    }
    duva_status_t status = done->status;
    DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
    {
        if (nullptr == cd->peer) {
            continue;
        }
        duva::ObjRef<duva_buffer_t> reply;
        if (done->connect && DUVA_SUCCESS == status) {
            reply.reset(duva_server_reply::start(cd->peer, status));
            if (reply) {
                const duva_status_t rc = connect_blocks(cd->peer, nspaces, reply.get());
                if (DUVA_SUCCESS != rc) {
                    DUVA_ERROR_LOG(rc);
                    status = rc;
                    reply.reset(duva_server_status_reply(cd->peer, status));
                }
            }
        } else {
            reply.reset(duva_server_status_reply(cd->peer, status));
        }
        if (reply) {
            connect_log("server:cnct_cbfunc reply being sent to %s:%u", peer_nspace(cd->peer),
                        peer_rank(cd->peer));
            (void) reply_to_peer(cd->peer, cd->hdr.tag, reply.release());
        }
    }
    retire_tracker(trk);
    delete done;
}

void collective_done(duva_status_t status, void *cbdata, bool connect)
{
    auto *trk = static_cast<duva_server_trkr_t *>(cbdata);
    if (nullptr == trk) {
        return;
    }
    auto *done = new (std::nothrow) CollectiveDone{status, trk, connect};
    if (nullptr == done) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    // A time-out may retire the tracker before the shifted reply runs.
    DUVA_RETAIN(trk);
    if (!duva_server_reply::shift(collective_reply_event, done)) {
        DUVA_RELEASE(trk);
        delete done;
    }
}

} // namespace

extern "C" {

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

duva_status_t duva_server_connect_locally_complete(duva_server_trkr_t *trk,
                                                   duva_server_caddy_t *completing) noexcept
{
    if (nullptr == trk || !is_open_collective(trk) || trk->host_called) {
        return DUVA_ERR_NOT_FOUND;
    }
    // Completed here or at once, the participants hear what a participant
    // lost on the way, or gone before, did to the collective (0 when none
    // was).
    note_departed(trk);
    if (trk->local) {
        trk->op_cbfunc(local_status(trk), trk);
        return DUVA_SUCCESS;
    }
    trk->host_called = true;
    duva_status_t rc;
    if (DUVA_CONNECTNB_CMD == trk->type) {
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
        trk->op_cbfunc(local_status(trk), trk);
        return DUVA_SUCCESS;
    }
    // A refusal, or a host without the operation: the requester that
    // completed the gathering is answered by the message handler, every
    // other gathered participant by the completion, which also retires the
    // tracker.
    if (nullptr != completing) {
        duva_list_remove_item(&trk->local_cbs, &completing->super);
    }
    trk->op_cbfunc(rc, trk);
    return rc;
}

void cnct_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    connect_log("server:cnct_cbfunc called");
    collective_done(status, cbdata, true);
}

void discnct_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *trk = static_cast<duva_server_trkr_t *>(cbdata);
    connect_log("server:discnct_cbfunc called on nspace %s",
                (nullptr != trk && nullptr != trk->id) ? trk->id : "NULL");
    collective_done(status, cbdata, false);
}

} // extern "C"
