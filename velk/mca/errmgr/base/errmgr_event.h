/*
 * The error managers' handler for a failed process announced as a library
 * event: the library calls it on its own thread, and the work is shifted to
 * the core's event base with a copy of what it needs.
 */
#ifndef VELK_MCA_ERRMGR_EVENT_H
#define VELK_MCA_ERRMGR_EVENT_H

#include <atomic>
#include <string.h>
#include <vector>

#include <duva_events.h>

#include "velk/core/event.h"

/* Whether a module that registered a library event handler is initialised:
 * the library may still call the handler after the module's finalize (the
 * modules cannot deregister it), and it then only completes the event. */
inline std::atomic<int> velk_errmgr_event_users{0};

struct velk_errmgr_event_t {
    duva_proc_t source;
    bool has_source;
    std::vector<duva_proc_t> affected; /* each "duva.evproc" entry, in order */
    duva_event_notification_cbfunc_fn_t cbfunc;
    void *cbdata;
};

/* Copies the event and runs work(ev) on the core's event base; work
 * completes the event (velk_errmgr_event_complete) and the copy is freed
 * after it. */
inline void velk_errmgr_event_shift(const duva_proc_t *source, const duva_info_t info[],
                                    size_t ninfo, duva_event_notification_cbfunc_fn_t cbfunc,
                                    void *cbdata, void (*work)(velk_errmgr_event_t *))
{
    if (0 == velk_errmgr_event_users.load()) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, cbdata);
        }
        return;
    }
    auto *ev = new velk_errmgr_event_t{};
    ev->has_source = (nullptr != source);
    if (nullptr != source) {
        ev->source = *source;
    }
    for (size_t i = 0; nullptr != info && i < ninfo; ++i) {
        if (0 == strncmp(info[i].key, DUVA_EVENT_AFFECTED_PROC, DUVA_MAX_KEYLEN) &&
            DUVA_PROC == info[i].value.type && nullptr != info[i].value.data.proc) {
            ev->affected.push_back(*info[i].value.data.proc);
        }
    }
    ev->cbfunc = cbfunc;
    ev->cbdata = cbdata;
    struct Shift {
        velk_errmgr_event_t *ev;
        void (*work)(velk_errmgr_event_t *);
    };
    velk_threadshift(
        [](void *arg) {
            auto *s = static_cast<Shift *>(arg);
            s->work(s->ev);
            delete s->ev;
            delete s;
        },
        new Shift{ev, work});
}

inline void velk_errmgr_event_complete(velk_errmgr_event_t *ev)
{
    if (nullptr != ev->cbfunc) {
        ev->cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, ev->cbdata);
        ev->cbfunc = nullptr;
    }
}

#endif /* VELK_MCA_ERRMGR_EVENT_H */
