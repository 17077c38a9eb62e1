#include <cstdlib>
#include <cstring>

#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "mca/ptl/base/ptl_base_internal.h"
#include "util/output.h"

namespace
{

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

uint8_t buffer_type_of(const duva_peer_t *peer)
{
    return (nullptr != peer) ? duva_peer_buffer_type(peer) : 0;
}

// Answers posted receives with nothing. Every reply receive (dynamic tag)
// expected from lost, or from anyone when lost is null, leaves the list
// before it is called, so that it runs once; with fixed, each fixed-tag
// receive is called as well and stays posted. The empty buffer claims the
// encoding of lost, or without it of the peer the reply was expected from.
void answer_empty(const duva_peer_t *lost, bool fixed)
{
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
            if (nullptr != lost && nullptr != rcv->peer && rcv->peer != lost) {
                continue;
            }
            // A reply receive runs once: a later reconnect and loss must
            // not call it again. The list's reference goes with it.
            duva_list_remove_item(&duva_ptl_base.posted_recvs, &rcv->super);
        } else if (fixed) {
            DUVA_RETAIN(rcv);
        } else {
            continue;
        }
        calls[n++] = rcv;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t type = buffer_type_of(nullptr != lost ? lost : calls[i]->peer);
        duva_ptl_base_complete_empty(calls[i]->cbfunc, calls[i]->cbdata, calls[i]->tag, type);
        DUVA_RELEASE(calls[i]);
    }
    free(calls);
}

// This process lost its own server, or one of a tool's servers: every
// reply it waits for from that server is answered with nothing, and so is
// each fixed-tag receive.
void lost_own_server(duva_peer_t *peer)
{
    // A tool may hold connections to several servers: only the loss of the
    // active one leaves it unconnected.
    if (peer == duva_globals.myserver) {
        duva_globals_set_connected(false);
    }
    answer_empty(peer, true);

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
    duva_peer_disarm_send(peer);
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
    for (duva_list_item_t *item; nullptr != (item = duva_peer_next_send(peer));) {
        DUVA_RELEASE(item);
    }
    peer->queued_bytes = 0;
    peer->recv_paused = false;
    if (0 > peer->sd) {
        // Handled already: the socket is gone and its loss was dealt with.
        return;
    }
    duva_peer_close_socket(peer);

    // The branch follows which peer was lost, not this process's type: a
    // launcher that loses one of its own clients must not fail the requests
    // it has pending with its own server.
    const uint32_t mytype =
        (nullptr == duva_globals.mypeer) ? 0 : duva_globals.mypeer->proc_type.type;
    if (peer != duva_globals.myserver && 0 != (mytype & DUVA_PROC_SERVER)) {
        if (nullptr != duva_ptl_hooks.peer_lost) {
            duva_ptl_hooks.peer_lost(peer);
        }
    } else {
        lost_own_server(peer);
    }
}

void duva_ptl_base_abandon_replies(void) noexcept
{
    if (!duva_ptl_base.initialized) {
        return; // a start-up that failed before the transport: nothing was asked
    }
    answer_empty(nullptr, false);
}

} // extern "C"
