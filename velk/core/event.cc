/*
 * Wraps libevent so that handlers run on one shared base, in order of priority. Work from
 * elsewhere enters as a one-shot event that velk_threadshift makes ready, and a request to end the
 * loop travels the same way. The two blocking loops share loop_broken, which each clears on entry
 * and a handler sets. The base has to exist before events are bound or work is shifted.
 */
#include "velk/core/event.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <stdlib.h>
#include <time.h>

velk_event_base_t *velk_event_base = nullptr;

struct velk_event_t {
    struct event *impl;
};

namespace
{

bool loop_broken = false;

} // namespace

int velk_event_base_create()
{
    // Libevent needs its locking set up before a base is made; the static runs that once, and
    // later bases reuse the result.
    static const bool threads = (0 == evthread_use_pthreads());
    if (!threads) {
        return -1;
    }
    velk_event_base = event_base_new();
    if (nullptr == velk_event_base) {
        return -1;
    }
    event_base_priority_init(velk_event_base, VELK_EV_NPRI);
    loop_broken = false;
    return 0;
}

void velk_event_base_free()
{
    if (nullptr != velk_event_base) {
        event_base_free(velk_event_base);
        velk_event_base = nullptr;
    }
}

velk_event_t *velk_event_new()
{
    return static_cast<velk_event_t *>(calloc(1, sizeof(velk_event_t)));
}

void velk_event_free(velk_event_t *ev)
{
    if (nullptr == ev) {
        return;
    }
    if (nullptr != ev->impl) {
        event_free(ev->impl);
    }
    free(ev);
}

int velk_event_assign(velk_event_t *ev, velk_event_base_t *base, int fd, short flags,
                      velk_event_cbfunc_t cbfunc, void *arg)
{
    // Rebinding drops the old libevent event, pending or not, so the new one must be added again
    // and has lost any priority set earlier.
    if (nullptr != ev->impl) {
        event_free(ev->impl);
    }
    ev->impl = event_new(base, fd, flags, cbfunc, arg);
    return (nullptr == ev->impl) ? -1 : 0;
}

int velk_event_set_priority(velk_event_t *ev, int priority)
{
    // Out-of-range values are clamped: -1 becomes 0 and 9 becomes 7.
    if (priority < 0) {
        priority = 0;
    } else if (priority >= VELK_EV_NPRI) {
        priority = VELK_EV_NPRI - 1;
    }
    return event_priority_set(ev->impl, priority);
}

int velk_event_add(velk_event_t *ev, const struct timeval *tv)
{
    return event_add(ev->impl, tv);
}

int velk_event_del(velk_event_t *ev)
{
    return (nullptr == ev->impl) ? 0 : event_del(ev->impl);
}

void velk_event_active(velk_event_t *ev, int flags)
{
    event_active(ev->impl, flags, 1);
}

namespace
{

struct Shift {
    void (*fn)(void *);
    void *arg;
    struct event *ev;
};

// The event is not persistent and fires once, so the record and its event can be freed here, after
// fn returns.
void shift_cb(int, short, void *arg)
{
    auto *s = static_cast<Shift *>(arg);
    s->fn(s->arg);
    event_free(s->ev);
    free(s);
}

} // namespace

void velk_threadshift(void (*fn)(void *), void *arg)
{
    auto *s = static_cast<Shift *>(calloc(1, sizeof(Shift)));
    if (nullptr == s) {
        abort(); // the core cannot keep its promise to run fn
    }
    s->fn = fn;
    s->arg = arg;
    s->ev = event_new(velk_event_base, -1, 0, shift_cb, s);
    if (nullptr == s->ev) {
        abort();
    }
    event_priority_set(s->ev, VELK_EV_MSG_LO_PRI);
    event_active(s->ev, EV_TIMEOUT, 1);
}

void velk_event_loop_run()
{
    // Clearing the flag loses no earlier request: velk_event_loop_break only queues break_cb,
    // which sets the flag once the loop below runs it.
    loop_broken = false;
    while (!loop_broken) {
        event_base_loop(velk_event_base, EVLOOP_ONCE);
    }
}

namespace
{

void break_cb(void *)
{
    loop_broken = true;
    event_base_loopbreak(velk_event_base);
}

} // namespace

void velk_event_loop_break()
{
    velk_threadshift(break_cb, nullptr);
}

double velk_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool velk_progress_until(const std::function<bool()> &pred, double timeout_s)
{
    const double end = velk_now() + timeout_s;
    loop_broken = false;
    // A timer wakes the loop now and then so that the deadline is seen even
    // when nothing else happens.
    struct event *tick = event_new(
        velk_event_base, -1, EV_PERSIST, [](int, short, void *) {}, nullptr);
    // The tick comes every 50 ms, so an idle wait overruns its deadline by about that much at
    // most; a long handler can add more.
    struct timeval tv = {0, 50000};
    event_add(tick, &tv);
    // Tested before the first pass: a condition that already holds returns without running a
    // handler, and a time-out of 0 tests it just once.
    bool ok = pred();
    while (!ok && !loop_broken && velk_now() < end) {
        event_base_loop(velk_event_base, EVLOOP_ONCE);
        ok = pred();
    }
    event_free(tick);
    return ok;
}

void velk_progress_drain()
{
    event_base_loop(velk_event_base, EVLOOP_NONBLOCK);
}
