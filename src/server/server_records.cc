/*
 * Builds and tears down the server's reference-counted records and its global lists, and clears
 * out what departing processes leave behind. The class instances bind each type to its constructor
 * and destructor, so releasing the last reference frees the fields a record owns and drops the
 * references it holds. The global lists exist only between duva_server_globals_construct and
 * duva_server_globals_destruct, and a purge outside that span does nothing. A purge describes who
 * leaves in one Departure, passes it over event registrations, output forwarding, waiting data
 * requests and cached notifications in turn, and ends with the peer's epilog.
 */
#include "server/server_records.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mca/bfrops/bfrops.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "server/server_data.h"
#include "server/server_events.h"
#include "util/output.h"

namespace
{

// Two processes match when their namespaces are equal or either is empty,
// and their ranks are equal or either is the wildcard rank.
bool procs_match(const duva_proc_t &a, const duva_proc_t &b)
{
    // For example, an empty namespace with rank 3 matches job1 rank 3, and job1 with the wildcard
    // rank matches job1 rank 7, but job1 rank 3 does not match job2 rank 3.
    const bool ns = '\0' == a.nspace[0] || '\0' == b.nspace[0] ||
                    0 == strncmp(a.nspace, b.nspace, DUVA_MAX_NSLEN);
    return ns && (a.rank == b.rank || DUVA_RANK_WILDCARD == a.rank || DUVA_RANK_WILDCARD == b.rank);
}

// Drops one reference, which destroys the object only if it was the last. The field is cleared
// through the reference parameter, so a second call does nothing.
template <typename T> void release_field(T *&field)
{
    if (nullptr != field) {
        DUVA_RELEASE(field);
        field = nullptr;
    }
}

// Suits only heap memory whose contents own nothing further. A null field is fine, since free
// accepts null.
template <typename T> void free_field(T *&field)
{
    free(field);
    field = nullptr;
}

// Each value is destructed before the array goes, because values may own memory. Pointer and count
// are both reset, so they never disagree and a repeated call is harmless.
void free_info(duva_info_t *&info, size_t &ninfo)
{
    if (nullptr != info) {
        for (size_t n = 0; n < ninfo; ++n) {
            duva_value_destruct(&info[n].value);
        }
        free(info);
    }
    info = nullptr;
    ninfo = 0;
}

// Frees what the app points to but not the app itself, because apps sit side by side in one array
// that setup_destruct frees afterwards.
void free_app(duva_app_t *app)
{
    free(app->cmd);
    // argv and env are arrays ended by a null entry; a null array skips the loop.
    for (char **p = app->argv; nullptr != p && nullptr != *p; ++p) {
        free(*p);
    }
    free(app->argv);
    for (char **p = app->env; nullptr != p && nullptr != *p; ++p) {
        free(*p);
    }
    free(app->env);
    free(app->cwd);
    free_info(app->info, app->ninfo);
}

/* ---- tracker ---- */

void trkr_construct(duva_server_trkr_t *t)
{
    memset(&t->ev, 0, sizeof(t->ev));
    t->event_active = false;
    t->host_called = false;
    t->local = true;
    t->id = nullptr;
    t->type = 0;
    t->hybrid = false;
    t->pcs = nullptr;
    t->npcs = 0;
    DUVA_CONSTRUCT(&t->nslist, duva_list_t);
    duva_sync_lock_construct(&t->lock);
    t->def_complete = false;
    t->departed = false;
    DUVA_CONSTRUCT(&t->local_cbs, duva_list_t);
    t->nlocal = 0;
    t->info = nullptr;
    t->ninfo = 0;
    t->collect_type = -1;
    t->modexcbfunc = nullptr;
    t->op_cbfunc = nullptr;
    t->grp = nullptr;
}

void trkr_destruct(duva_server_trkr_t *t)
{
    // An event still pending has to be removed first, or the event loop would later fire into
    // freed memory.
    if (t->event_active) {
        event_del(&t->ev);
        t->event_active = false;
    }
    free_field(t->id);
    duva_sync_lock_destruct(&t->lock);
    free_field(t->pcs);
    t->npcs = 0;
    // Requests still on the list are released with it, so a tracker must not be dropped while its
    // participants are still owed an answer through it.
    duva_list_release_and_destruct(&t->local_cbs);
    free_info(t->info, t->ninfo);
    duva_list_release_and_destruct(&t->nslist);
}

/* ---- request caddy ---- */

void caddy_construct(duva_server_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    c->event_active = false;
    c->trk = nullptr;
    memset(&c->hdr, 0, sizeof(c->hdr));
    c->peer = nullptr;
    c->info = nullptr;
    c->ninfo = 0;
}

// The caddy owns its info array and one reference each on its tracker and peer. Code that fills
// trk or peer must retain the object first, as client_finalize does.
void caddy_destruct(duva_server_caddy_t *c)
{
    if (c->event_active) {
        event_del(&c->ev);
        c->event_active = false;
    }
    release_field(c->trk);
    release_field(c->peer);
    free_info(c->info, c->ninfo);
}

/* ---- setup caddy ---- */

void setup_construct(duva_setup_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    c->peer = nullptr;
    c->nspace = nullptr;
    c->status = DUVA_SUCCESS;
    c->codes = nullptr;
    c->ncodes = 0;
    memset(&c->proc, 0, sizeof(c->proc));
    c->proc.rank = 0;
    c->procs = nullptr;
    c->nprocs = 0;
    c->uid = 0;
    c->gid = 0;
    c->server_object = nullptr;
    c->nlocalprocs = 0;
    c->info = nullptr;
    c->ninfo = 0;
    // Info and apps count as borrowed until the code that copies them sets this flag.
    c->copied = false;
    c->keys = nullptr;
    c->apps = nullptr;
    c->napps = 0;
    c->channels = 0;
    c->bo = nullptr;
    c->nbo = 0;
    c->opcbfunc = nullptr;
    c->cbfunc = nullptr;
    c->setupcbfunc = nullptr;
    c->lkupcbfunc = nullptr;
    c->spcbfunc = nullptr;
    c->dmdxcbfunc = nullptr;
    c->cbdata = nullptr;
    c->iofreq_id = DUVA_IOFREQ_NONE;
}

void setup_destruct(duva_setup_caddy_t *c)
{
    release_field(c->peer);
    // Freed whatever the copied flag says, so procs must be heap memory that belongs to the caddy.
    free_field(c->procs);
    c->nprocs = 0;
    // Without the flag, info and apps belong to the caller and are left untouched. Setting it for
    // borrowed arrays would free them twice.
    if (c->copied) {
        free_info(c->info, c->ninfo);
        if (nullptr != c->apps) {
            for (size_t n = 0; n < c->napps; ++n) {
                free_app(&c->apps[n]);
            }
            free_field(c->apps);
        }
        c->napps = 0;
    }
    // Each entry owns its bytes, so these are freed before the array that holds the pointers to
    // them.
    if (nullptr != c->bo) {
        for (size_t n = 0; n < c->nbo; ++n) {
            free(c->bo[n].bytes);
        }
        free_field(c->bo);
    }
    c->nbo = 0;
    duva_sync_lock_destruct(&c->lock);
}

/* ---- pending data requests ---- */

void dmdx_remote_construct(duva_dmdx_remote_t *p)
{
    p->cd = nullptr;
}
void dmdx_remote_destruct(duva_dmdx_remote_t *p)
{
    release_field(p->cd);
}

void dmdx_request_construct(duva_dmdx_request_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    p->event_active = false;
    p->lcd = nullptr;
    p->cbfunc = nullptr;
    p->cbdata = nullptr;
}
// Removes a pending event before the memory goes, then drops the reference on the local record
// this request waits on.
void dmdx_request_destruct(duva_dmdx_request_t *p)
{
    if (p->event_active) {
        event_del(&p->ev);
        p->event_active = false;
    }
    release_field(p->lcd);
}

void dmdx_local_construct(duva_dmdx_local_t *p)
{
    memset(&p->proc, 0, sizeof(p->proc));
    DUVA_CONSTRUCT(&p->loc_reqs, duva_list_t);
    p->info = nullptr;
    p->ninfo = 0;
}
// Requests still on the list are released here without an answer; answering them is the job of
// resolve_local_requests, beforehand.
void dmdx_local_destruct(duva_dmdx_local_t *p)
{
    free_info(p->info, p->ninfo);
    duva_list_release_and_destruct(&p->loc_reqs);
}

/* ---- event registrations ---- */

void peer_events_construct(duva_peer_events_info_t *p)
{
    p->peer = nullptr;
    p->enviro_events = false;
    p->affected = nullptr;
    p->naffected = 0;
}
// The registration holds its own reference on the peer, which ends here. The affected array is
// freed as one flat block.
void peer_events_destruct(duva_peer_events_info_t *p)
{
    release_field(p->peer);
    free_field(p->affected);
    p->naffected = 0;
}

void regevents_construct(duva_regevents_info_t *p)
{
    DUVA_CONSTRUCT(&p->peers, duva_list_t);
    p->code = DUVA_SUCCESS;
}
void regevents_destruct(duva_regevents_info_t *p)
{
    duva_list_release_and_destruct(&p->peers);
}

/* ---- groups, cached output, process sets, blobs ---- */

void group_construct(duva_group_t *p)
{
    p->grpid = nullptr;
    p->members = nullptr;
    p->nmbrs = 0;
}
void group_destruct(duva_group_t *p)
{
    free_field(p->grpid);
    free_field(p->members);
    p->nmbrs = 0;
}

void iof_cache_construct(duva_iof_cache_t *p)
{
    memset(&p->source, 0, sizeof(p->source));
    p->channel = 0;
    p->bo = nullptr;
    p->info = nullptr;
    p->ninfo = 0;
}
// Here bo is a single heap-allocated byte object, not a counted array as in the setup caddy.
void iof_cache_destruct(duva_iof_cache_t *p)
{
    if (nullptr != p->bo) {
        free(p->bo->bytes);
        free_field(p->bo);
    }
    free_info(p->info, p->ninfo);
}

void pset_construct(duva_pset_t *p)
{
    p->name = nullptr;
    p->members = nullptr;
    p->nmembers = 0;
}
void pset_destruct(duva_pset_t *p)
{
    free_field(p->name);
    free_field(p->members);
    p->nmembers = 0;
}

void rank_blob_construct(rank_blob_t *p)
{
    p->buffer = nullptr;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_server_trkr_t, duva_list_item_t, trkr_construct, trkr_destruct);
DUVA_CLASS_INSTANCE(duva_server_caddy_t, duva_list_item_t, caddy_construct, caddy_destruct);
// Based on the plain object class, unlike the other records here, so a setup caddy cannot be
// placed on a duva_list_t.
DUVA_CLASS_INSTANCE(duva_setup_caddy_t, duva_object_t, setup_construct, setup_destruct);
DUVA_CLASS_INSTANCE(duva_dmdx_remote_t, duva_list_item_t, dmdx_remote_construct,
                    dmdx_remote_destruct);
DUVA_CLASS_INSTANCE(duva_dmdx_request_t, duva_list_item_t, dmdx_request_construct,
                    dmdx_request_destruct);
DUVA_CLASS_INSTANCE(duva_dmdx_local_t, duva_list_item_t, dmdx_local_construct, dmdx_local_destruct);
DUVA_CLASS_INSTANCE(duva_peer_events_info_t, duva_list_item_t, peer_events_construct,
                    peer_events_destruct);
DUVA_CLASS_INSTANCE(duva_regevents_info_t, duva_list_item_t, regevents_construct,
                    regevents_destruct);
DUVA_CLASS_INSTANCE(duva_group_t, duva_list_item_t, group_construct, group_destruct);
DUVA_CLASS_INSTANCE(duva_iof_cache_t, duva_list_item_t, iof_cache_construct, iof_cache_destruct);
DUVA_CLASS_INSTANCE(duva_pset_t, duva_list_item_t, pset_construct, pset_destruct);
DUVA_CLASS_INSTANCE(rank_blob_t, duva_list_item_t, rank_blob_construct, nullptr);

// Fields not named here start as zero, so constructed is false and both the purge and the destruct
// return at once until the construct has run. The -1 outputs stand for no stream.
duva_server_globals_t duva_server_globals = {
    .max_iof_cache = 1048576,
    .fence_localonly_opt = true,
    .get_output = -1,
    .connect_output = -1,
    .fence_output = -1,
    .pub_output = -1,
    .spawn_output = -1,
    .event_output = -1,
    .iof_output = -1,
    .base_output = -1,
};

// A variable rather than a direct call, so another assembler can be put in place at run time.
duva_server_fence_blob_fn_t duva_server_assemble_fence_blob = duva_server_fence_assemble;

// May be called repeatedly: while the globals are constructed, further calls change nothing.
void duva_server_globals_construct(void) noexcept
{
    if (duva_server_globals.constructed) {
        return;
    }
    DUVA_CONSTRUCT(&duva_server_globals.clients, duva_pointer_array_t);
    duva_pointer_array_init(&duva_server_globals.clients, 1, INT32_MAX, 1);
    // The same lists are named in duva_server_globals_destruct. One added here has to be added
    // there too, or its items are never released.
    for (duva_list_t *l :
         {&duva_server_globals.collectives, &duva_server_globals.remote_pnd,
          &duva_server_globals.gdata, &duva_server_globals.events, &duva_server_globals.local_reqs,
          &duva_server_globals.groups, &duva_server_globals.iof, &duva_server_globals.psets}) {
        DUVA_CONSTRUCT(l, duva_list_t);
    }
    duva_server_globals.constructed = true;
    duva_server_events_attach(true);
}

void duva_server_globals_destruct(void) noexcept
{
    if (!duva_server_globals.constructed) {
        return;
    }
    // The event layer is detached first, while the lists still exist; the construct attaches it
    // last for the same reason.
    duva_server_events_attach(false);
    for (int n = 0; n < duva_server_globals.clients.size; ++n) {
        auto *peer = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, n));
        if (nullptr != peer) {
            // The slot is emptied before the release, so code run by the peer's destructor cannot
            // find a dying peer in the array.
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
    free_field(duva_server_globals.tmpdir);
    free_field(duva_server_globals.system_tmpdir);
    // Lets a later construct start afresh, and turns any purge that comes after this into a no-op.
    duva_server_globals.constructed = false;
}

} // extern "C"

namespace
{

// The processes that leave: a departing peer's, and those `proc` names.
struct Departure {
    // Both pointers are borrowed for the length of one purge, and either may be null.
    duva_peer_t *peer;
    const duva_proc_t *proc;
    duva_proc_t departing;

    Departure(duva_peer_t *p, const duva_proc_t *pr) : peer(p), proc(pr)
    {
        memset(&departing, 0, sizeof(departing));
        // Without a peer the name stays empty with an undefined rank, and leaves() then goes by
        // proc alone.
        departing.rank = DUVA_RANK_UNDEF;
        if (nullptr != peer) {
            duva_ptl_base_peer_name(peer, &departing);
        }
    }

    // Whether who is the departing peer's process or matches proc.
    bool leaves(const duva_proc_t &who) const
    {
        // The test for an empty namespace is needed because procs_match takes one as a wildcard: a
        // nameless peer with an undefined rank would otherwise match job1 with the wildcard rank.
        // proc has no such test, so an empty namespace there does cover every namespace.
        return (nullptr != peer && '\0' != departing.nspace[0] && procs_match(who, departing)) ||
               (nullptr != proc && procs_match(who, *proc));
    }
};

// Event registrations: the departing peers leave each registration, and a
// registration nobody holds any more goes.
void purge_event_registrations(const Departure &d)
{
    duva_regevents_info_t *reg;
    duva_regevents_info_t *regnext;
    // Both loops use the safe form, which fetches the next item beforehand, because their bodies
    // unlink and release the current one.
    DUVA_LIST_FOREACH_SAFE(reg, regnext, &duva_server_globals.events, duva_regevents_info_t)
    {
        duva_peer_events_info_t *pr;
        duva_peer_events_info_t *prnext;
        DUVA_LIST_FOREACH_SAFE(pr, prnext, &reg->peers, duva_peer_events_info_t)
        {
            // The peer is compared by pointer, not by name, so a different peer object with the
            // same name keeps its registration unless proc matches it.
            bool gone = (nullptr != d.peer && pr->peer == d.peer);
            if (!gone && nullptr != d.proc) {
                duva_proc_t who;
                duva_ptl_base_peer_name(pr->peer, &who);
                gone = procs_match(who, *d.proc);
            }
            if (gone) {
                duva_list_remove_item(&reg->peers, &pr->super);
                DUVA_RELEASE(pr);
            }
        }
        // Checked only after the whole peer list has been walked, because releasing reg also
        // destroys that list.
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
            // The slot is set to null rather than closed up, so the remaining requests keep their
            // index. That is why the loop has to skip null slots.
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
    // The safe form lets lcd leave the list while its requests are being resolved.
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
    for (int room = 0; room < hotel->num_rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_knock(hotel, room, &occupant);
        auto *ncd = static_cast<duva_notify_caddy_t *>(occupant);
        // A null occupant means that the room holds no notification.
        if (nullptr == ncd) {
            continue;
        }
        duva_output_verbose(10, duva_globals.debug_output,
                            "occupant %p in room num %d responded to knock", occupant, room);
        for (size_t t = 0; t < ncd->ntargets; ++t) {
            if (!d.leaves(ncd->targets[t])) {
                continue;
            }
            // With a single target nothing is left to notify. The room is given up before the
            // caddy is released, so the hotel never holds a pointer to freed memory.
            if (1 == ncd->ntargets) {
                duva_hotel_checkout(hotel, room);
                ncd->room = -1;
                DUVA_RELEASE(ncd);
            } else if (nullptr != d.proc && DUVA_RANK_WILDCARD == ncd->targets[t].rank &&
                       DUVA_RANK_WILDCARD == d.proc->rank) {
                // Closes the gap left by target t. With 4 targets and t at 1, the 2 entries after
                // it move down one place and 3 remain; with t at 3 nothing moves.
                memmove(&ncd->targets[t], &ncd->targets[t + 1],
                        (ncd->ntargets - t - 1) * sizeof(duva_proc_t));
                --ncd->ntargets;
            }
            // The loop must end here: ncd may just have been released, and after the move index t
            // holds a different target.
            break;
        }
    }
}

} // namespace

extern "C" {

void duva_server_purge_events(duva_peer_t *peer, const duva_proc_t *proc) noexcept
{
    if (!duva_server_globals.constructed) {
        return;
    }
    // The peer's name is read once, before any step below drops a reference to the peer.
    const Departure d(peer, proc);
    purge_event_registrations(d);
    purge_iof_requests(d);
    purge_data_requests(d);
    purge_cached_notifications(d);
    // The epilog belongs to the peer, so a purge by process name alone runs none. It comes last,
    // after the lists have let go of the peer.
    if (nullptr != peer) {
        duva_execute_epilog(&peer->epilog);
    }
}

} // extern "C"
