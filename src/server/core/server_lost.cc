/*
 * What a server does when the transport lost one of its clients or tools
 * (duva_ptl_hooks.peer_lost): the collectives it was part of go on without
 * it or end, its namespace counts one local process less, its event
 * registrations and its monitors go, and the lost-connection event is raised unless the
 * client said goodbye first. Progress thread.
 */
#include "duva_attributes.h"
#include "server/core/server_lost.h"

#include <cstdlib>
#include <cstring>

#include "mca/psensor/psensor.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_records.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace
{

void raise_lost_event(const duva_peer_t *peer)
{
    duva_proc_t name;
    duva_ptl_base_peer_name(peer, &name);
    // Without memory for the event (DUVA_ERR_NOMEM) it is not raised; the
    // loss itself is still handled by the caller.
    (void) duva_ptl_base_raise_cached_event(DUVA_ERR_LOST_CONNECTION, DUVA_RANGE_PROC_LOCAL, &name,
                                            nullptr, 0, 2);
}

// finalized: the participant took its leave as planned, which the others
// do not count as a failure.
void withdraw_from_collectives(const duva_proc_t &lost, bool finalized)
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
            named = duva_util_proc_match(&trk->pcs[n], &lost);
        }
        if (!named) {
            continue;
        }
        if (0 < trk->nlocal) {
            --trk->nlocal;
        }
        // Until the participants' jobs are all registered nlocal is no
        // count of those still expected: the recount that completes it
        // finds this one gone, and the others then go on as those of any
        // collective that lost a participant on the way.
        duva_status_t status = duva_server_data::local_status(trk);
        if (!finalized) {
            status = (trk->def_complete && 0 == trk->nlocal) ? DUVA_ERR_LOST_CONNECTION
                                                             : DUVA_ERR_PARTIAL_SUCCESS;
            // Every tracker's attributes carry the entry (they were read by
            // unpack_collective_info); the local completion below carries
            // the status either way.
            (void) duva_server_data::set_local_status(trk, status);
        }

        duva_server_caddy_t *cd;
        duva_server_caddy_t *cdnext;
        DUVA_LIST_FOREACH_SAFE(cd, cdnext, &trk->local_cbs, duva_server_caddy_t)
        {
            duva_proc_t who;
            duva_ptl_base_peer_name(cd->peer, &who);
            if (duva_util_proc_match(&who, &lost)) {
                duva_list_remove_item(&trk->local_cbs, &cd->super);
                DUVA_RELEASE(cd);
            }
        }

        const bool group =
            DUVA_GROUP_CONSTRUCT_CMD == trk->type || DUVA_GROUP_DESTRUCT_CMD == trk->type;
        if (group && !trk->host_called && duva_list_is_empty(&trk->local_cbs)) {
            // Nobody waits for it any more; a later request starts afresh.
            duva_server_group_abandoned(trk);
            continue;
        }
        if (trk->host_called || !trk->def_complete ||
            trk->nlocal != duva_list_get_size(&trk->local_cbs)) {
            continue;
        }
        if (group) {
            // The members that stayed go on as when the last of them
            // arrives. Completed here, or by a host that answers at once,
            // they hear the status set above; a host that answers later is
            // told it. A failure answers each of them.
            (void) duva_server_group_locally_complete(trk, nullptr);
        } else if (trk->local) {
            if (DUVA_FENCENB_CMD == trk->type && nullptr != trk->modexcbfunc) {
                trk->modexcbfunc(status, nullptr, 0, trk, nullptr, nullptr);
            } else if ((DUVA_CONNECTNB_CMD == trk->type || DUVA_DISCONNECTNB_CMD == trk->type) &&
                       nullptr != trk->op_cbfunc) {
                trk->op_cbfunc(status, trk);
            }
        } else if (DUVA_FENCENB_CMD == trk->type) {
            // Handed to the host without the lost participant; the
            // participants still waiting are answered here when the host
            // cannot be called or refuses.
            (void) duva_server_fence_locally_complete(trk, nullptr);
        } else if (DUVA_CONNECTNB_CMD == trk->type || DUVA_DISCONNECTNB_CMD == trk->type) {
            (void) duva_server_connect_locally_complete(trk, nullptr);
        }
    }
}

// A listening process lost one of its clients or tools.
void lost_peer_of_server(duva_peer_t *peer)
{
    duva_proc_t lost;
    duva_ptl_base_peer_name(peer, &lost);
    // A client the host deregistered before it finalized is marked
    // finalized for its goodbye, but it failed.
    const bool deregistered = nullptr != peer->info && peer->info->deregistered;
    withdraw_from_collectives(lost, peer->finalized && !deregistered);

    // The count is unknown (all bits set) until the host registers it.
    if (!peer->finalized && nullptr != peer->nptr && 0 < peer->nptr->nlocalprocs &&
        SIZE_MAX != peer->nptr->nlocalprocs) {
        --peer->nptr->nlocalprocs;
    }
    duva_server_purge_events(peer, nullptr);
    duva_server_withdraw_requests(peer);
    duva_server_withdraw_lookups(peer);
    // Its heartbeat and file monitors go with it: they would watch a
    // process that has gone, and each holds the peer.
    (void) duva_psensor.stop(peer, nullptr, nullptr, nullptr);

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

} // namespace

extern "C" {

void duva_server_peer_lost(duva_peer_t *peer) noexcept
{
    lost_peer_of_server(peer);
    // Last: the array's reference may be the peer's only one.
    duva_server_release_client(peer);
}

void duva_server_withdraw_participant(const duva_proc_t *proc) noexcept
{
    if (nullptr != proc) {
        withdraw_from_collectives(*proc, false);
    }
}

} // extern "C"
