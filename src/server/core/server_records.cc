#include "include/duva_globals_internal.h"
#include "server/core/server_records.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "include/duva_record.h"
#include "mca/bfrops/bfrops.h"
#include "util/name_fns.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "server/core/server_accept.h"
#include "server/data/server_data.h"
#include "server/data/server_dmodex.h"
#include "server/events/server_events.h"
#include "server/core/server_lost.h"
#include "util/output.h"

namespace
{

// Slots the client table grows by.
constexpr int32_t kClientSlotsBlock = 64;

template <typename T> void free_field(T *&field)
{
    free(field);
    field = nullptr;
}

using namespace duva::record;
using duva::records::free_app;

// The copies a setup caddy owns, which its info and apps point at when
// they are there; the host's arrays are never the caddy's.
void free_copied(duva_setup_caddy_t &c)
{
    Infos<&duva_setup_caddy_t::info_copies, &duva_setup_caddy_t::ninfo>::destruct(c);
    c.info = nullptr;
    for (size_t n = 0; nullptr != c.app_copies && n < c.napps; ++n) {
        free_app(c.app_copies[n]);
    }
    Counted<&duva_setup_caddy_t::app_copies, &duva_setup_caddy_t::napps>::destruct(c);
    c.apps = nullptr;
}

// Each block's bytes, then the array of blocks.
void free_blocks(duva_setup_caddy_t &c)
{
    for (size_t n = 0; nullptr != c.bo && n < c.nbo; ++n) {
        free(c.bo[n].bytes);
    }
    Counted<&duva_setup_caddy_t::bo, &duva_setup_caddy_t::nbo>::destruct(c);
}

// The one cached block: its bytes, then the block; and the references to
// the registrations it is still owed to.
void free_block(duva_iof_cache_t &c)
{
    if (nullptr != c.bo) {
        free(c.bo->bytes);
        free_field(c.bo);
    }
    for (size_t n = 0; nullptr != c.owed && n < c.nowed; ++n) {
        if (nullptr != c.owed[n]) {
            DUVA_RELEASE(c.owed[n]);
        }
    }
    free_field(c.owed);
    c.nowed = 0;
}

using TrkrDesc = Desc<duva_server_trkr_t, duva_list_item_t,
                      Event<&duva_server_trkr_t::ev, &duva_server_trkr_t::event_active>,
                      Starts<&duva_server_trkr_t::local, true>, Owned<&duva_server_trkr_t::id>,
                      Counted<&duva_server_trkr_t::pcs, &duva_server_trkr_t::npcs>,
                      List<&duva_server_trkr_t::nslist>, List<&duva_server_trkr_t::local_cbs>,
                      Infos<&duva_server_trkr_t::info, &duva_server_trkr_t::ninfo>,
                      Starts<&duva_server_trkr_t::collect_type, -1>>;
using CaddyDesc = Desc<duva_server_caddy_t, duva_list_item_t,
                       Event<&duva_server_caddy_t::ev, &duva_server_caddy_t::event_active>,
                       Ref<&duva_server_caddy_t::trk>, Ref<&duva_server_caddy_t::peer>,
                       Infos<&duva_server_caddy_t::info, &duva_server_caddy_t::ninfo>>;
using SetupDesc = Desc<duva_setup_caddy_t, duva_object_t, Ref<&duva_setup_caddy_t::peer>,
                       Counted<&duva_setup_caddy_t::procs, &duva_setup_caddy_t::nprocs>,
                       Apply<nullptr, free_copied>, Apply<nullptr, free_blocks>,
                       Starts<&duva_setup_caddy_t::iofreq_id, DUVA_IOFREQ_NONE>>;
using DmdxRemoteDesc = Desc<duva_dmdx_remote_t, duva_list_item_t,
                            Event<&duva_dmdx_remote_t::ev, &duva_dmdx_remote_t::event_active>,
                            Ref<&duva_dmdx_remote_t::cd>>;
using DmdxRequestDesc = Desc<duva_dmdx_request_t, duva_list_item_t,
                             Event<&duva_dmdx_request_t::ev, &duva_dmdx_request_t::event_active>,
                             Ref<&duva_dmdx_request_t::lcd>>;
using DmdxLocalDesc = Desc<duva_dmdx_local_t, duva_list_item_t, List<&duva_dmdx_local_t::loc_reqs>,
                           Infos<&duva_dmdx_local_t::info, &duva_dmdx_local_t::ninfo>,
                           Owned<&duva_dmdx_local_t::key>>;
using PeerEventsDesc =
    Desc<duva_peer_events_info_t, duva_list_item_t, Ref<&duva_peer_events_info_t::peer>,
         Counted<&duva_peer_events_info_t::affected, &duva_peer_events_info_t::naffected>>;
using RegEventsDesc =
    Desc<duva_regevents_info_t, duva_list_item_t, List<&duva_regevents_info_t::peers>>;
using GroupDesc = Desc<duva_group_t, duva_list_item_t, Owned<&duva_group_t::grpid>,
                       Counted<&duva_group_t::members, &duva_group_t::nmbrs>>;
using IofCacheDesc = Desc<duva_iof_cache_t, duva_list_item_t, Apply<nullptr, free_block>,
                          Infos<&duva_iof_cache_t::info, &duva_iof_cache_t::ninfo>>;
using PsetDesc = Desc<duva_pset_t, duva_list_item_t, Owned<&duva_pset_t::name>,
                      Counted<&duva_pset_t::members, &duva_pset_t::nmembers>>;
using RankBlobDesc = Desc<rank_blob_t, duva_list_item_t>;

} // namespace

extern "C" {

DUVA_RECORD_INSTANCE(duva_server_trkr_t, duva_list_item_t, TrkrDesc);
DUVA_RECORD_INSTANCE(duva_server_caddy_t, duva_list_item_t, CaddyDesc);
DUVA_RECORD_INSTANCE(duva_setup_caddy_t, duva_object_t, SetupDesc);
DUVA_RECORD_INSTANCE(duva_dmdx_remote_t, duva_list_item_t, DmdxRemoteDesc);
DUVA_RECORD_INSTANCE(duva_dmdx_request_t, duva_list_item_t, DmdxRequestDesc);
DUVA_RECORD_INSTANCE(duva_dmdx_local_t, duva_list_item_t, DmdxLocalDesc);
DUVA_RECORD_INSTANCE(duva_peer_events_info_t, duva_list_item_t, PeerEventsDesc);
DUVA_RECORD_INSTANCE(duva_regevents_info_t, duva_list_item_t, RegEventsDesc);
DUVA_RECORD_INSTANCE(duva_group_t, duva_list_item_t, GroupDesc);
DUVA_RECORD_INSTANCE(duva_iof_cache_t, duva_list_item_t, IofCacheDesc);
DUVA_RECORD_INSTANCE(duva_pset_t, duva_list_item_t, PsetDesc);
DUVA_RECORD_INSTANCE(rank_blob_t, duva_list_item_t, RankBlobDesc);

// clang-format off
duva_server_globals_t duva_server_globals = {
    .max_iof_cache = 1048576,
    .max_iof_cache_bytes = 8388608,
    .fence_localonly_opt = true,
#define NO_STREAM(area) .area##_output = -1, .area##_verbose = 0,
    DUVA_DEBUG_AREAS(NO_STREAM)
    NO_STREAM(base)
#undef NO_STREAM
};
// clang-format on

duva_server_fence_blob_fn_t duva_server_assemble_fence_blob = duva_server_fence_assemble;

void duva_server_globals_construct(void) noexcept
{
    if (duva_server_globals.constructed) {
        return;
    }
    DUVA_CONSTRUCT(&duva_server_globals.clients, duva_pointer_array_t);
    // The table grows by blocks of slots rather than one slot per connection:
    // each growth moves the table, and a freed table of every size from one
    // to the number of clients would stay cached in the progress thread's
    // allocator, costing the server more per client than the slot itself.
    duva_pointer_array_init(&duva_server_globals.clients, 1, INT32_MAX, kClientSlotsBlock);
    for (duva_list_t *l :
         {&duva_server_globals.collectives, &duva_server_globals.remote_pnd,
          &duva_server_globals.gdata, &duva_server_globals.events, &duva_server_globals.local_reqs,
          &duva_server_globals.groups, &duva_server_globals.iof, &duva_server_globals.psets}) {
        DUVA_CONSTRUCT(l, duva_list_t);
    }
    duva_server_globals.constructed = true;
    duva_server_events_attach(true);
    // The transport answers connections and losses through the server from
    // now on; the slots stay filled after the records are destructed, as
    // the server's code checks for its records itself.
    duva_ptl_hooks.peer_accepted = duva_server_peer_accepted;
    duva_ptl_hooks.peer_lost = duva_server_peer_lost;
}

void duva_server_globals_destruct(void) noexcept
{
    if (!duva_server_globals.constructed) {
        return;
    }
    duva_server_events_attach(false);
    for (int n = 0; n < duva_server_globals.clients.size; ++n) {
        auto *peer = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, n));
        if (nullptr != peer) {
            duva_pointer_array_set_item(&duva_server_globals.clients, n, nullptr);
            DUVA_RELEASE(peer);
        }
    }
    DUVA_DESTRUCT(&duva_server_globals.clients);
    for (duva_list_t *l :
         {&duva_server_globals.collectives, &duva_server_globals.remote_pnd,
          &duva_server_globals.gdata, &duva_server_globals.events, &duva_server_globals.local_reqs,
          &duva_server_globals.groups, &duva_server_globals.iof, &duva_server_globals.psets}) {
        duva_list_release_and_destruct(l);
    }
    duva_server_globals.iof_cache_bytes = 0;
    free_field(duva_server_globals.tmpdir);
    free_field(duva_server_globals.system_tmpdir);
    duva_server_globals.constructed = false;
}

} // extern "C"

namespace
{

// The processes that leave: a departing peer's, and those `proc` names.
struct Departure {
    duva_peer_t *peer;
    const duva_proc_t *proc;
    duva_proc_t departing;

    Departure(duva_peer_t *p, const duva_proc_t *pr) : peer(p), proc(pr)
    {
        memset(&departing, 0, sizeof(departing));
        departing.rank = DUVA_RANK_UNDEF;
        if (nullptr != peer) {
            duva_ptl_base_peer_name(peer, &departing);
        }
    }

    // Whether who is the departing peer's process or matches proc.
    bool leaves(const duva_proc_t &who) const
    {
        return (nullptr != peer && '\0' != departing.nspace[0] &&
                duva_util_proc_match(&who, &departing)) ||
               (nullptr != proc && duva_util_proc_match(&who, proc));
    }
};

// Event registrations: the departing peers leave each registration, and a
// registration nobody holds any more goes.
void purge_event_registrations(const Departure &d)
{
    duva_regevents_info_t *reg;
    duva_regevents_info_t *regnext;
    DUVA_LIST_FOREACH_SAFE(reg, regnext, &duva_server_globals.events, duva_regevents_info_t)
    {
        duva_peer_events_info_t *pr;
        duva_peer_events_info_t *prnext;
        DUVA_LIST_FOREACH_SAFE(pr, prnext, &reg->peers, duva_peer_events_info_t)
        {
            bool gone = (nullptr != d.peer && pr->peer == d.peer);
            if (!gone && nullptr != d.proc) {
                duva_proc_t who;
                duva_ptl_base_peer_name(pr->peer, &who);
                gone = duva_util_proc_match(&who, d.proc);
            }
            if (gone) {
                duva_list_remove_item(&reg->peers, &pr->super);
                DUVA_RELEASE(pr);
            }
        }
        if (duva_list_is_empty(&reg->peers)) {
            duva_list_remove_item(&duva_server_globals.events, &reg->super);
            DUVA_RELEASE(reg);
        }
    }
}

// Output-forwarding registrations made by the departing processes.
void purge_iof_requests(const Departure &d)
{
    for (int n = 0; n < duva_globals.iof_requests.size; ++n) {
        auto *req = static_cast<duva_iof_req_t *>(
            duva_pointer_array_get_item(&duva_globals.iof_requests, n));
        if (nullptr == req || nullptr == req->requestor) {
            continue;
        }
        duva_proc_t who;
        duva_ptl_base_peer_name(req->requestor, &who);
        if (d.leaves(who)) {
            duva_pointer_array_set_item(&duva_globals.iof_requests, n, nullptr);
            DUVA_RELEASE(req);
        }
    }
}

// Waiting data requests for the departing processes. Their data will never
// come: each requester hears so now rather than waiting for ever.
void purge_data_requests(const Departure &d)
{
    duva_dmdx_local_t *lcd;
    duva_dmdx_local_t *lcdnext;
    DUVA_LIST_FOREACH_SAFE(lcd, lcdnext, &duva_server_globals.local_reqs, duva_dmdx_local_t)
    {
        if (d.leaves(lcd->proc)) {
            (void) resolve_local_requests(nullptr, lcd->proc.rank, DUVA_ERR_NOT_FOUND, lcd);
        }
    }
    // Likewise the host's requests for their data.
    duva_server_data::serve_remote_pending([&d](const duva_proc_t &who) { return d.leaves(who); },
                                           DUVA_ERR_NOT_FOUND);
}

// Cached notifications addressed to the departing processes: one addressed
// only to them goes; a whole-namespace target leaves a wider list when a
// whole namespace departs.
void purge_cached_notifications(const Departure &d)
{
    duva_hotel_t *hotel = &duva_globals.notifications;
    if (nullptr == hotel->rooms || duva_hotel_is_empty(hotel)) {
        return;
    }
    for (int room = 0; room < hotel->num_rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_knock(hotel, room, &occupant);
        auto *ncd = static_cast<duva_notify_caddy_t *>(occupant);
        if (nullptr == ncd) {
            continue;
        }
        duva_output_verbose(10, duva_globals.debug_output,
                            "occupant %p in room num %d responded to knock", occupant, room);
        for (size_t t = 0; t < ncd->ntargets; ++t) {
            if (!d.leaves(ncd->targets[t])) {
                continue;
            }
            if (1 == ncd->ntargets) {
                duva_hotel_checkout(hotel, room);
                ncd->room = -1;
                DUVA_RELEASE(ncd);
            } else if (nullptr != d.proc && DUVA_RANK_WILDCARD == ncd->targets[t].rank &&
                       DUVA_RANK_WILDCARD == d.proc->rank) {
                memmove(&ncd->targets[t], &ncd->targets[t + 1],
                        (ncd->ntargets - t - 1) * sizeof(duva_proc_t));
                --ncd->ntargets;
            }
            break;
        }
    }
}

} // namespace

extern "C" {

duva_status_t duva_server_shift_setup(duva_setup_caddy_t *cd, duva_event_cbfunc_t worker,
                                      duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    if (nullptr != cbfunc) {
        cd->opcbfunc = cbfunc;
        cd->cbdata = cbdata;
        DUVA_THREADSHIFT(cd, worker);
        return DUVA_SUCCESS;
    }
    duva::ptl::Wait w;
    const duva_status_t rc = w.run([&](duva::ptl::Wait *wait) {
        cd->opcbfunc = duva::ptl::wait_op_done;
        cd->cbdata = wait;
        DUVA_THREADSHIFT(cd, worker);
        return DUVA_SUCCESS;
    });
    return (DUVA_SUCCESS == rc) ? DUVA_OPERATION_SUCCEEDED : rc;
}

void duva_server_release_client(duva_peer_t *peer) noexcept
{
    if (nullptr == peer || !duva_server_globals.constructed || peer->index < 0 ||
        peer != duva_pointer_array_get_item(&duva_server_globals.clients, peer->index)) {
        return;
    }
    if (nullptr != peer->info && peer->info->peerid == peer->index) {
        peer->info->peerid = -1;
        peer->info->departed = true;
        // A client the host deregistered before it finalized did not.
        peer->info->departed_finalized = peer->finalized && !peer->info->deregistered;
    }
    duva_pointer_array_set_item(&duva_server_globals.clients, peer->index, nullptr);
    peer->index = -1;
    DUVA_RELEASE(peer);
}

void duva_server_withdraw_requests(duva_peer_t *peer) noexcept
{
    if (nullptr == peer || !duva_server_globals.constructed) {
        return;
    }
    duva_dmdx_local_t *lcd;
    duva_dmdx_local_t *lcdnext;
    DUVA_LIST_FOREACH_SAFE(lcd, lcdnext, &duva_server_globals.local_reqs, duva_dmdx_local_t)
    {
        bool withdrawn = false;
        duva_dmdx_request_t *req;
        duva_dmdx_request_t *reqnext;
        DUVA_LIST_FOREACH_SAFE(req, reqnext, &lcd->loc_reqs, duva_dmdx_request_t)
        {
            // A held get's completion data is its request caddy.
            auto *cd = static_cast<duva_server_caddy_t *>(req->cbdata);
            if (nullptr == cd || cd->peer != peer) {
                continue;
            }
            duva_list_remove_item(&lcd->loc_reqs, &req->super);
            DUVA_RELEASE(req); // disarms its time-out
            DUVA_RELEASE(cd);
            withdrawn = true;
        }
        if (withdrawn && duva_list_is_empty(&lcd->loc_reqs)) {
            // An answer the host still owes finds the tracker gone and is
            // dropped; a host that holds the request beyond this node
            // hears that nobody waits for it any more.
            duva_list_remove_item(&duva_server_globals.local_reqs, &lcd->super);
            if (auto abandoned = duva_server_dmodex_abandoned.load(); nullptr != abandoned) {
                abandoned(lcd);
            }
            DUVA_RELEASE(lcd);
        }
    }
}

void duva_server_purge_events(duva_peer_t *peer, const duva_proc_t *proc) noexcept
{
    if (!duva_server_globals.constructed) {
        return;
    }
    const Departure d(peer, proc);
    purge_event_registrations(d);
    purge_iof_requests(d);
    purge_data_requests(d);
    purge_cached_notifications(d);
    if (nullptr != peer) {
        duva_execute_epilog(&peer->epilog);
    }
}

} // extern "C"
