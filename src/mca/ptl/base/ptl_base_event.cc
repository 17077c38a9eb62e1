/*
 * Holds back transport error events for a window of time so that those of one status are delivered
 * together. A raise searches duva_globals.cached_events by status: a match gains an entry for the
 * further process, otherwise a new event is filled and appended. Both paths end by starting the
 * event's timer, whose callback takes the event off the list, passes it to the delivery hook and
 * releases it. Nothing here locks the list.
 */
#include "duva_attributes.h"
#include "mca/ptl/base/ptl_base_event.h"

#include <cstdlib>
#include <cstring>

#include "include/duva_record.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "util/output.h"
#include "util/string_copy.h"

namespace
{

// n is the allocated count, not the used one: calloc leaves unfilled entries zeroed, and
// destructing them too lets a half-copied array be dropped like a full one.
void free_entries(duva_info_t *info, size_t n)
{
    if (nullptr == info) {
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        duva_value_destruct(&info[i].value);
    }
    free(info);
}

// An event not raised yet: no source or affected process named.
void unnamed_procs(duva_ptl_cached_event_t &e)
{
    e.source.rank = DUVA_RANK_UNDEF;
    e.affected.rank = DUVA_RANK_UNDEF;
}

// Every allocated entry holds a value, the unused ones empty.
using CachedEventDesc = duva::record::Desc<
    duva_ptl_cached_event_t, duva_list_item_t,
    duva::record::Event<&duva_ptl_cached_event_t::ev, &duva_ptl_cached_event_t::timer_active>,
    duva::record::Apply<unnamed_procs>,
    duva::record::Infos<&duva_ptl_cached_event_t::info, &duva_ptl_cached_event_t::nallocated>>;

// The window has elapsed: the event leaves the cache and is delivered.
void window_elapsed(int, short, void *cbdata)
{
    auto *e = static_cast<duva_ptl_cached_event_t *>(cbdata);
    e->timer_active = false;
    // Off the list before the hook runs, so an event of this status raised inside the hook starts
    // afresh instead of folding into this one.
    duva_list_remove_item(&duva_globals.cached_events, &e->super);
    if (nullptr != duva_ptl_hooks.event_delivered) {
        duva_ptl_hooks.event_delivered(e);
    }
    DUVA_RELEASE(e);
}

void start_window(duva_ptl_cached_event_t *e)
{
    // libevent forbids assigning an event that is still pending, so a running timer is deleted
    // first.
    if (e->timer_active) {
        event_del(&e->ev);
    }
    evtimer_assign(&e->ev, duva_globals.evbase, window_elapsed, e);
    e->timer_active = true;
    // The whole window counts from the latest raise: with a window of 2 seconds, a raise at 0 and
    // a fold at 1 deliver at 3.
    evtimer_add(&e->ev, &duva_globals.event_window);
}

void set_procid(duva_info_t *info, const duva_proc_t *proc)
{
    duva_string_copy(info->key, DUVA_PROCID, sizeof(info->key));
    info->flags = 0;
    duva_value_load(&info->value, proc, DUVA_PROC);
}

// Raising folds into a match rather than adding a second event of that status, so the first hit is
// enough.
duva_ptl_cached_event_t *find_cached(duva_status_t status)
{
    duva_ptl_cached_event_t *e;
    DUVA_LIST_FOREACH(e, &duva_globals.cached_events, duva_ptl_cached_event_t)
    {
        if (status == e->status) {
            return e;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

DUVA_RECORD_INSTANCE(duva_ptl_cached_event_t, duva_list_item_t, CachedEventDesc);

void duva_ptl_base_peer_name(const duva_peer_t *peer, duva_proc_t *proc) noexcept
{
    memset(proc, 0, sizeof(*proc));
    // Zero is a valid rank, so zeroing the name is not enough to mark it unknown.
    proc->rank = DUVA_RANK_UNDEF;
    if (nullptr == peer) {
        return;
    }
    if (nullptr != peer->nptr && nullptr != peer->nptr->nspace) {
        duva_string_copy(proc->nspace, peer->nptr->nspace, sizeof(proc->nspace));
    }
    if (nullptr != peer->info) {
        proc->rank = peer->info->pname.rank;
    }
}

duva_status_t duva_ptl_base_raise_cached_event(duva_status_t status, duva_data_range_t range,
                                               const duva_proc_t *proc, const duva_info_t *entries,
                                               size_t nentries, size_t nallocated) noexcept
{
    // A fold uses only status and proc: the event keeps the range, source and affected process of
    // its first raise.
    duva_ptl_cached_event_t *e = find_cached(status);
    if (nullptr != e) {
        // One more process within the window: it goes first, the entries
        // already there follow.
        const size_t n = e->nallocated + 1;
        auto *info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
        if (nullptr == info) {
            return DUVA_ERR_NOMEM;
        }
        set_procid(&info[0], proc);
        for (size_t i = 0; i < e->nallocated; ++i) {
            memcpy(info[i + 1].key, e->info[i].key, sizeof(info[i + 1].key));
            info[i + 1].flags = e->info[i].flags;
            if (DUVA_SUCCESS != duva_value_xfer(&info[i + 1].value, &e->info[i].value)) {
                // The cached event stays as it was.
                free_entries(info, n);
                return DUVA_ERR_NOMEM;
            }
        }
        info[n - 1].flags |= DUVA_INFO_ARRAY_END;
        free_entries(e->info, e->nallocated);
        e->info = info;
        e->nallocated = n;
        // With 3 entries allocated, the first fold makes 4 and counts 2 as used.
        e->ninfo = n - 2;
        start_window(e);
        return DUVA_SUCCESS;
    }

    duva::ObjRef<duva_ptl_cached_event_t> made(DUVA_NEW(duva_ptl_cached_event_t));
    if (!made) {
        return DUVA_ERR_NOMEM;
    }
    made->info = static_cast<duva_info_t *>(calloc(nallocated, sizeof(duva_info_t)));
    if (nullptr == made->info) {
        return DUVA_ERR_NOMEM;
    }
    made->nallocated = nallocated;
    // The last entry is kept for the end mark, so nallocated must be at least 1; with 3 allocated,
    // at most 2 entries are copied.
    for (size_t i = 0; i < nentries && i + 1 < nallocated; ++i) {
        memcpy(made->info[i].key, entries[i].key, sizeof(made->info[i].key));
        made->info[i].flags = entries[i].flags;
        if (DUVA_SUCCESS != duva_value_xfer(&made->info[i].value, &entries[i].value)) {
            return DUVA_ERR_NOMEM;
        }
        made->ninfo = i + 1;
    }
    e = made.release();
    e->info[nallocated - 1].flags |= DUVA_INFO_ARRAY_END;
    e->status = status;
    e->range = range;
    e->source = *proc;
    e->affected = *proc;
    duva_list_append(&duva_globals.cached_events, &e->super);
    start_window(e);
    duva_output_verbose(5, duva_ptl_base_output, "cached event %s for %s:%u",
                        DUVa_Error_string(status), proc->nspace, proc->rank);
    return DUVA_SUCCESS;
}

} // extern "C"
