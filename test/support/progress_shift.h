/*
 * Runs a function on the library's progress thread and waits for it: how
 * tests read or change state that only the progress thread may touch.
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

} // namespace duva_test

#endif
