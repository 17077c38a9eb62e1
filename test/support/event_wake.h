/*
 * An event handler for tests that wait for an event: it wakes the
 * EventSeen given as the registration's return object ("duva.evret") and
 * completes the event.
 */
#ifndef DUVA_TEST_SUPPORT_EVENT_WAKE_H
#define DUVA_TEST_SUPPORT_EVENT_WAKE_H

#include <cstdio>
#include <cstring>

#include "duva.h"
#include "duva_attributes.h"
#include "threads/threads.h"

namespace duva_test
{

struct EventSeen {
    duva_sync_lock_t lock;
};

inline void wake_on_event(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[],
                          size_t ninfo, duva_info_t *, size_t,
                          duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_RETURN_OBJECT)) {
            duva_sync_lock_wakeup(&static_cast<EventSeen *>(info[n].value.data.ptr)->lock);
        }
    }
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Constructs seen's lock and registers wake_on_event for code, with seen as
// the registration's return object: the registration's status.
inline duva_status_t wake_on(duva_status_t code, EventSeen *seen)
{
    duva_sync_lock_construct(&seen->lock);
    duva_info_t obj;
    memset(&obj, 0, sizeof(obj));
    snprintf(obj.key, sizeof(obj.key), "%s", DUVA_EVENT_RETURN_OBJECT);
    duva_value_load(&obj.value, seen, DUVA_POINTER);
    return DUVa_Register_event_handler(&code, 1, &obj, 1, wake_on_event, nullptr, nullptr);
}

} // namespace duva_test

#endif
