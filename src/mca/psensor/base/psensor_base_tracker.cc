/*
 * Keeps the watches of a sensor component on the sensors' event base. Adds and stops may be asked
 * for from another thread, so each is packed into an event and shifted to that base, where the
 * callbacks alone change the list; this takes the place of a lock. A tracker's reference passes
 * from the caller to the pending add, then to the list, and ends with a stop, a close or the
 * component's check handler.
 */
#include "mca/psensor/base/psensor_base_tracker.h"

#include <event2/event.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "duva_attributes.h"
#include "mca/psensor/base/base.h"
#include "util/keys.h"

namespace
{

void tracker_construct(duva_psensor_tracker_t *t)
{
    t->list = nullptr;
    t->requestor = nullptr;
    t->id = nullptr;
    t->event_active = false;
    t->tv.tv_sec = 0;
    t->tv.tv_usec = 0;
    t->range = DUVA_RANGE_NAMESPACE;
    t->info = nullptr;
    t->ninfo = 0;
}

void tracker_destruct(duva_psensor_tracker_t *t)
{
    // A timer still pending in the base would point into freed memory once the tracker is gone.
    if (t->event_active) {
        event_del(&t->ev);
        t->event_active = false;
    }
    if (nullptr != t->requestor) {
        DUVA_RELEASE(t->requestor);
    }
    free(t->id);
    for (size_t n = 0; n < t->ninfo && nullptr != t->info; ++n) {
        duva_value_destruct(&t->info[n].value);
    }
    free(t->info);
}

// A stop request on its way to the sensors' base. The peer is only
// compared, never used, so it is not retained: a peer that is lost gives
// up its last references at once. While a tracker of it is listed the
// tracker keeps it alive; once none is, the address can only come back for
// a peer made after this request, whose trackers are added behind it on
// the same base.
struct StopRequest {
    duva_event_t ev;
    duva_psensor_trackers_t *list;
    const duva_peer_t *peer; // compared only
    char *id;
    duva_psensor_stop_cbfunc_t cbfunc;
    void *cbdata;
};

void add_tracker(int, short, void *arg)
{
    auto *t = static_cast<duva_psensor_tracker_t *>(arg);
    duva_psensor_trackers_t *list = t->list;
    // The list may have closed since the add was shifted. The pending add holds the caller's
    // reference, so it is released here.
    if (!list->opened) {
        DUVA_RELEASE(t);
        return;
    }
    duva_list_append(&list->items, &t->super);
    // Without EV_PERSIST the timer fires once for each event_add: the check handler has to add it
    // again to go on watching.
    duva_event_assign(&t->ev, duva_psensor_base.evbase, -1, 0, list->check, t);
    event_add(&t->ev, &t->tv);
    t->event_active = true;
}

void stop_trackers(int, short, void *arg)
{
    auto *s = static_cast<StopRequest *>(arg);
    size_t stopped = 0;
    if (s->list->opened) {
        duva_psensor_tracker_t *t;
        duva_psensor_tracker_t *next;
        DUVA_LIST_FOREACH_SAFE(t, next, &s->list->items, duva_psensor_tracker_t)
        {
            if (t->requestor != s->peer) {
                continue;
            }
            // A request with an id passes over trackers that have none; without an id every
            // tracker of the peer matches.
            if (nullptr != s->id && (nullptr == t->id || 0 != strcmp(s->id, t->id))) {
                continue;
            }
            duva_list_remove_item(&s->list->items, &t->super);
            DUVA_RELEASE(t);
            ++stopped;
        }
    }
    // Reported even when the count is 0 or the list is closed: duva_psensor_base_stop waits for
    // one report from each module that accepted the stop.
    if (nullptr != s->cbfunc) {
        s->cbfunc(stopped, s->cbdata);
    }
    free(s->id);
    delete s;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_psensor_tracker_t, duva_list_item_t, tracker_construct, tracker_destruct);

void duva_psensor_trackers_open(duva_psensor_trackers_t *list) noexcept
{
    if (!list->opened) {
        DUVA_CONSTRUCT(&list->items, duva_list_t);
        list->opened = true;
    }
}

void duva_psensor_trackers_close(duva_psensor_trackers_t *list) noexcept
{
    if (list->opened) {
        // Cleared first, so that an add or stop callback that runs later leaves the destructed
        // list alone.
        list->opened = false;
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&list->items))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&list->items);
    }
}

void duva_psensor_trackers_add(duva_psensor_trackers_t *list, duva_psensor_tracker_t *t) noexcept
{
    // Set before the shift, since add_tracker may read it on another thread at once.
    t->list = list;
    duva_threadshift(&t->cdev, duva_psensor_base.evbase, add_tracker, t);
}

duva_status_t duva_psensor_trackers_stop(duva_psensor_trackers_t *list, duva_peer_t *requestor,
                                         const char *id, duva_psensor_stop_cbfunc_t cbfunc,
                                         void *cbdata) noexcept
{
    auto *s = new (std::nothrow) StopRequest{};
    if (nullptr == s) {
        return DUVA_ERR_NOMEM;
    }
    // Copied because the request outlives this call and the caller's string may not.
    if (nullptr != id && nullptr == (s->id = strdup(id))) {
        delete s;
        return DUVA_ERR_NOMEM;
    }
    s->list = list;
    s->peer = requestor;
    s->cbfunc = cbfunc;
    s->cbdata = cbdata;
    duva_threadshift(&s->ev, duva_psensor_base.evbase, stop_trackers, s);
    return DUVA_SUCCESS;
}

duva_status_t duva_psensor_tracker_directive(duva_psensor_tracker_t *t,
                                             const duva_info_t *d) noexcept
{
    // A range of another type is ignored, not refused: the key counts as taken and the range stays
    // as it was.
    if (duva_key_is(d->key, DUVA_RANGE)) {
        if (DUVA_DATA_RANGE == d->value.type) {
            t->range = d->value.data.range;
        }
        return DUVA_SUCCESS;
    }
    if (!duva_key_is(d->key, DUVA_MONITOR_ID)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // An id nobody could name in a cancel is refused rather than dropped.
    if (DUVA_STRING != d->value.type || nullptr == d->value.data.string ||
        '\0' == d->value.data.string[0]) {
        return DUVA_ERR_BAD_PARAM;
    }
    char *id = strdup(d->value.data.string);
    if (nullptr == id) {
        return DUVA_ERR_NOMEM;
    }
    // Freed only after the copy succeeded: a repeated id replaces the earlier one, and a failed
    // copy leaves it in place.
    free(t->id);
    t->id = id;
    return DUVA_SUCCESS;
}

uint32_t duva_psensor_uint_of(const duva_value_t *v) noexcept
{
    switch (v->type) {
    case DUVA_UINT32:
        return v->data.uint32;
    case DUVA_INT:
        // A plain cast would turn -1 into 4294967295.
        return v->data.integer < 0 ? 0 : static_cast<uint32_t>(v->data.integer);
    case DUVA_UINT:
        return v->data.uint;
    default:
        return 0;
    }
}

} // extern "C"
