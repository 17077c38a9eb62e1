/*
 * The server's part of event delivery (see server/events/server_events.h): the
 * event layer calls these through the slots of duva_event_server.
 */
#include "server/events/server_events.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "event/duva_event.h"
#include "event/duva_event_server.h"
#include "server/core/server_ops.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "server/core/server_records.h"
#include "server/data/server_data.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace
{

// The server event stream; stream 0 (hard failures) never carries it.
int server_event_output()
{
    return (0 < duva_server_globals.event_output) ? duva_server_globals.event_output : -1;
}

bool in_list(const std::vector<duva_peer_t *> &v, duva_peer_t *p)
{
    for (duva_peer_t *x : v) {
        if (x == p) {
            return true;
        }
    }
    return false;
}

// Every peer registered for the code (or
// for every code, unless the event is non-default) gets the notification
// once, except its source.
void deliver_to_peers(duva_notify_caddy_t *cd, bool tool)
{
    std::vector<duva_peer_t *> notified;
    duva_regevents_info_t *reginfo;
    DUVA_LIST_FOREACH(reginfo, &duva_server_globals.events, duva_regevents_info_t)
    {
        if (reginfo->code != cd->status &&
            !(DUVA_ERR_WILDCARD == reginfo->code && !cd->nondefault)) {
            continue;
        }
        duva_peer_events_info_t *pr;
        DUVA_LIST_FOREACH(pr, &reginfo->peers, duva_peer_events_info_t)
        {
            duva_peer_t *peer = pr->peer;
            if (nullptr == peer) {
                continue;
            }
            duva_proc_t pname;
            duva_ptl_base_peer_name(peer, &pname);
            if (duva_util_proc_match(&cd->source, &pname)) {
                continue;
            }
            if (in_list(notified, peer)) {
                continue;
            }
            if (0 < cd->naffected && 0 < pr->naffected &&
                !duva_notify_check_affected(pr->affected, pr->naffected, cd->affected,
                                            cd->naffected)) {
                continue;
            }
            if (!tool && 0 < cd->ntargets) {
                duva_range_t rng{cd->range, cd->targets, cd->ntargets};
                if (!duva_notify_check_range(&rng, &pname)) {
                    continue;
                }
            }
            duva_output_verbose(2, server_event_output(),
                                "duva_server: notifying client %s:%u on status %s", pname.nspace,
                                pname.rank, DUVa_Error_string(cd->status));
            notified.push_back(peer);
            if (!peer->finalized) {
                duva_event_send_notification(peer, cd);
            }
            if (!tool && 0 < cd->ntargets && duva_event_count_told(cd, &pname)) {
                duva_event_checkout_notification(cd);
                break;
            }
        }
    }
}

// A completed construction the server relays: the group may be known
// already (its invitation passed through here), and stays one record.
void record_group(const char *grpid, const duva_proc_t *members, size_t nmembers)
{
    duva_server_record_group(grpid, members, nmembers, true);
}

duva_peer_t *find_peer(const char *nspace)
{
    for (int n = 0; n < duva_server_globals.clients.size; ++n) {
        auto *p = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, n));
        if (nullptr != p && nullptr != p->nptr && nullptr != p->nptr->nspace &&
            0 == strncmp(p->nptr->nspace, nspace, DUVA_MAX_NSLEN)) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

void duva_server_events_attach(bool attach) noexcept
{
    duva_event_server_t &e = duva_event_server;
    e.deliver = attach ? deliver_to_peers : nullptr;
    e.record_group = attach ? record_group : nullptr;
    e.find_peer = attach ? find_peer : nullptr;
    e.output = attach ? &duva_server_globals.event_output : nullptr;
    e.spawn = attach ? duva_server_spawn_self : nullptr;
}

} // extern "C"
