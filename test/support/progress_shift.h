/*
 * Runs a function on the library's progress thread and waits for it: how
 * tests read or change state that only the progress thread may touch, and
 * how they show that nothing more happened without sleeping.
 */
#ifndef DUVA_TEST_SUPPORT_PROGRESS_SHIFT_H
#define DUVA_TEST_SUPPORT_PROGRESS_SHIFT_H

#include "runtime/progress_threads.h"
#include "threads/threads.h"

namespace duva_test
{

template <typename Fn> void on_progress_thread(Fn fn)
{
    struct Shift {
        duva_event_t ev;
        duva_sync_lock_t lock;
        Fn *fn;
    } s;
    s.fn = &fn;
    duva_sync_lock_construct(&s.lock);
    duva_threadshift(
        &s.ev, nullptr,
        [](int, short, void *arg) {
            auto *sh = static_cast<Shift *>(arg);
            (*sh->fn)();
            duva_sync_lock_wakeup(&sh->lock);
        },
        &s);
    duva_sync_lock_wait(&s.lock);
    duva_sync_lock_destruct(&s.lock);
}

// Runs an empty handler on the progress thread and waits for it. The loop
// handles what is ready before it runs a handler posted after it, so once
// this returns every event that was pending when it was called (bytes
// already written to a socket, work already shifted to the thread, a timer
// already due) has been handled: a test then checks that nothing more came
// instead of sleeping to see.
inline void drain_progress_thread()
{
    on_progress_thread([] {});
}

} // namespace duva_test

#endif
