#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "include/duva_client_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_internal.h"
#include "server/server_data.h"
#include "server/server_host.h"
#include "server/server_records.h"
#include "util/output.h"

namespace
{

// Namespaces agree when either is empty or the first 255 characters match;
// ranks when either is the wildcard or both are equal.
bool names_match(const duva_proc_t &a, const duva_proc_t &b)
{
    const bool ns = '\0' == a.nspace[0] || '\0' == b.nspace[0] ||
                    0 == strncmp(a.nspace, b.nspace, DUVA_MAX_NSLEN);
    const bool rk =
        DUVA_RANK_WILDCARD == a.rank || DUVA_RANK_WILDCARD == b.rank || a.rank == b.rank;
    return ns && rk;
}

bool is_dynamic(duva_ptl_tag_t tag)
{
    return DUVA_PTL_TAG_DYNAMIC <= tag && DUVA_PTL_TAG_ANY != tag;
}

void raise_lost_event(const duva_peer_t *peer)
{
    duva_proc_t name;
    duva_ptl_base_peer_name(peer, &name);
    // Without memory for the event (DUVA_ERR_NOMEM) it is not raised; the
    // loss itself is still handled by the caller.
    (void) duva_ptl_base_raise_cached_event(DUVA_ERR_LOST_CONNECTION, DUVA_RANGE_PROC_LOCAL, &name,
                                            nullptr, 0, 2);
}

void set_local_status(duva_server_trkr_t *trk, duva_status_t status)
{
    if (nullptr == trk->info || 0 == trk->ninfo) {
        auto *info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
        if (nullptr == info) {
            return;
        }
        free(trk->info);
        trk->info = info;
        trk->ninfo = 1;
    }
    duva_info_t *last = &trk->info[trk->ninfo - 1];
    duva_value_destruct(&last->value);
    memset(last->key, 0, sizeof(last->key));
    strncpy(last->key, DUVA_LOCAL_COLLECTIVE_STATUS, sizeof(last->key) - 1);
    last->flags = 0;
    duva_value_load(&last->value, &status, DUVA_STATUS);
}

duva_status_t local_status(const duva_server_trkr_t *trk)
{
    if (nullptr != trk->info && 0 < trk->ninfo &&
        DUVA_STATUS == trk->info[trk->ninfo - 1].value.type) {
        return trk->info[trk->ninfo - 1].value.data.status;
    }
    return DUVA_SUCCESS;
}

// Ends a collective with a status: its completion answers every local
// participant and retires the tracker. Without a completion the tracker is
// retired here.
void complete_tracker(duva_server_trkr_t *trk, duva_status_t status)
{
    trk->host_called = false;
    if (DUVA_FENCENB_CMD == trk->type && nullptr != trk->modexcbfunc) {
        trk->modexcbfunc(status, nullptr, 0, trk, nullptr, nullptr);
        return;
    }
    if (DUVA_FENCENB_CMD != trk->type && nullptr != trk->op_cbfunc) {
        trk->op_cbfunc(status, trk);
        return;
    }
    duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
    DUVA_RELEASE(trk);
}

// Hands a collective that can finish without the lost participant to the
// host. A host that lacks the operation or refuses it calls nothing back,
// so the participants still waiting are answered here.
void hand_to_host(duva_server_trkr_t *trk)
{
    duva_status_t rc;
    switch (trk->type) {
    case DUVA_FENCENB_CMD:
        // Answers the participants itself when the host cannot be called.
        (void) duva_server_fence_locally_complete(trk, nullptr);
        return;
    case DUVA_CONNECTNB_CMD:
        trk->host_called = true;
        rc = duva_host_call<&duva_server_module_t::connect>(trk->pcs, trk->npcs, trk->info,
                                                            trk->ninfo, trk->op_cbfunc, trk);
        break;
    case DUVA_DISCONNECTNB_CMD:
        trk->host_called = true;
        rc = duva_host_call<&duva_server_module_t::disconnect>(trk->pcs, trk->npcs, trk->info,
                                                               trk->ninfo, trk->op_cbfunc, trk);
        break;
    default:
        return;
    }
    if (DUVA_SUCCESS == rc) {
        return;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        complete_tracker(trk, local_status(trk));
        return;
    }
    complete_tracker(trk, rc);
}

void withdraw_from_collectives(const duva_proc_t &lost)
{
    if (!duva_server_globals.constructed) {
        return;
    }
    duva_server_trkr_t *trk;
    duva_server_trkr_t *next;
    DUVA_LIST_FOREACH_SAFE(trk, next, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        bool named = false;
        for (size_t n = 0; n < trk->npcs && !named; ++n) {
            named = names_match(trk->pcs[n], lost);
        }
        if (!named) {
            continue;
        }
        if (0 < trk->nlocal) {
            --trk->nlocal;
        }
        const duva_status_t status =
            (0 == trk->nlocal) ? DUVA_ERR_LOST_CONNECTION : DUVA_ERR_PARTIAL_SUCCESS;
        set_local_status(trk, status);

        duva_server_caddy_t *cd;
        duva_server_caddy_t *cdnext;
        DUVA_LIST_FOREACH_SAFE(cd, cdnext, &trk->local_cbs, duva_server_caddy_t)
        {
            duva_proc_t who;
            duva_ptl_base_peer_name(cd->peer, &who);
            if (names_match(who, lost)) {
                duva_list_remove_item(&trk->local_cbs, &cd->super);
                DUVA_RELEASE(cd);
            }
        }

        if (trk->host_called || !trk->def_complete ||
            trk->nlocal != duva_list_get_size(&trk->local_cbs)) {
            continue;
        }
        if (trk->local) {
            if (DUVA_FENCENB_CMD == trk->type && nullptr != trk->modexcbfunc) {
                trk->modexcbfunc(status, nullptr, 0, trk, nullptr, nullptr);
            } else if ((DUVA_CONNECTNB_CMD == trk->type || DUVA_DISCONNECTNB_CMD == trk->type ||
                        DUVA_GROUP_CONSTRUCT_CMD == trk->type) &&
                       nullptr != trk->op_cbfunc) {
                trk->op_cbfunc(status, trk);
            }
        } else {
            hand_to_host(trk);
        }
    }
}

// A listening process lost one of its clients or tools.
void lost_peer_of_server(duva_peer_t *peer)
{
    duva_proc_t lost;
    duva_ptl_base_peer_name(peer, &lost);
    withdraw_from_collectives(lost);

    // The count is unknown (all bits set) until the host registers it.
    if (!peer->finalized && nullptr != peer->nptr && 0 < peer->nptr->nlocalprocs &&
        SIZE_MAX != peer->nptr->nlocalprocs) {
        --peer->nptr->nlocalprocs;
    }
    duva_server_purge_events(peer, nullptr);

    if (nullptr != duva_globals.mypeer && duva_globals.mypeer->finalized) {
        return;
    }
    const uint32_t type = peer->proc_type.type;
    const bool tool = DUVA_PROC_TOOL == (type & (DUVA_PROC_TOOL | DUVA_PROC_CLIENT));
    if (!tool && peer->finalized) {
        // A client that said goodbye first left as planned.
        return;
    }
    raise_lost_event(peer);
}

// This process lost its own server: every reply it waits for from that
// server is answered with nothing, and so is each fixed-tag receive.
void lost_own_server(duva_peer_t *peer)
{
    duva_globals_set_connected(false);
    const uint8_t type = (nullptr != peer->nptr) ? peer->nptr->buffer_type : 0;

    // Collect first, taking a reference to each: the callbacks may post or
    // cancel receives.
    size_t ncalls = 0;
    duva_ptl_posted_recv_t *rcv;
    DUVA_LIST_FOREACH(rcv, &duva_ptl_base.posted_recvs, duva_ptl_posted_recv_t)
    {
        ++ncalls;
    }
    auto **calls = static_cast<duva_ptl_posted_recv_t **>(
        calloc(ncalls + 1, sizeof(duva_ptl_posted_recv_t *)));
    if (nullptr == calls) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        ncalls = 0;
    }
    size_t n = 0;
    duva_ptl_posted_recv_t *next;
    DUVA_LIST_FOREACH_SAFE(rcv, next, &duva_ptl_base.posted_recvs, duva_ptl_posted_recv_t)
    {
        if (n == ncalls) {
            break;
        }
        if (DUVA_PTL_TAG_ANY == rcv->tag || nullptr == rcv->cbfunc) {
            continue;
        }
        if (is_dynamic(rcv->tag)) {
            // A reply receive runs once: a later reconnect and loss must
            // not call it again.
            if (nullptr != rcv->peer && rcv->peer != peer) {
                continue;
            }
            duva_list_remove_item(&duva_ptl_base.posted_recvs, &rcv->super);
        } else {
            DUVA_RETAIN(rcv);
        }
        calls[n++] = rcv;
    }
    for (size_t i = 0; i < n; ++i) {
        duva_ptl_base_complete_empty(calls[i]->cbfunc, calls[i]->cbdata, calls[i]->tag, type);
        DUVA_RELEASE(calls[i]);
    }
    free(calls);

    if (nullptr != duva_globals.mypeer && duva_globals.mypeer->finalized) {
        return;
    }
    raise_lost_event(peer);
}

} // namespace

extern "C" {

void duva_ptl_base_lost_connection(duva_peer_t *peer) noexcept
{
    if (nullptr == peer) {
        return;
    }
    if (peer->recv_ev_active) {
        event_del(&peer->recv_ev);
        peer->recv_ev_active = false;
    }
    if (peer->send_ev_active) {
        event_del(&peer->send_ev);
        peer->send_ev_active = false;
    }
    if (nullptr != peer->recv_msg) {
        DUVA_RELEASE(peer->recv_msg);
        peer->recv_msg = nullptr;
    }
    // What was left to write belongs to the lost socket, and the requests
    // among it are answered empty below: a later connection of this peer
    // must start with its own first message, not with their bytes.
    if (nullptr != peer->send_msg) {
        DUVA_RELEASE(peer->send_msg);
        peer->send_msg = nullptr;
    }
    for (duva_list_item_t *item; nullptr != (item = duva_list_remove_first(&peer->send_queue));) {
        DUVA_RELEASE(item);
    }
    if (0 > peer->sd) {
        // Handled already: the socket is gone and its loss was dealt with.
        return;
    }
    shutdown(peer->sd, SHUT_RDWR);
    close(peer->sd);
    peer->sd = -1;

    // The branch follows which peer was lost, not this process's type: a
    // launcher that loses one of its own clients must not fail the requests
    // it has pending with its own server.
    const uint32_t mytype =
        (nullptr == duva_globals.mypeer) ? 0 : duva_globals.mypeer->proc_type.type;
    if (peer != duva_globals.myserver && 0 != (mytype & DUVA_PROC_SERVER)) {
        lost_peer_of_server(peer);
    } else {
        lost_own_server(peer);
    }
}

} // extern "C"
