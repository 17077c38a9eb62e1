/*
 * Named progress threads and the thread shift.
 *
 * All library state changes on a progress thread: a named thread that runs
 * the event loop of its own event base. The default one, named
 * "DUVA-wide async progress thread", provides duva_globals.evbase; every
 * socket, timer, signal and hand-over event of the library is bound to it.
 * A host that drives the loop itself sets duva_globals.external_progress;
 * the default thread is then never started and the host calls DUVa_Progress.
 *
 * The thread shift moves work onto a progress thread: the caller fills a
 * caddy (include/duva_globals.h), taking references to the objects it
 * carries, and calls duva_threadshift with the caddy's embedded event; the
 * handler then runs once on the progress thread with the caddy as argument
 * and releases it when done. A blocking caller waits through the request
 * helper's Wait (mca/ptl/base/ptl_base_request.h), which owns the one
 * shift-and-wait. Work is never done by calling the handler directly.
 *
 * Progress trackers are created, started and stopped by initialisation,
 * finalisation and the code that owns a named thread; the tracker list has
 * no lock.
 */
#ifndef DUVA_RUNTIME_PROGRESS_THREADS_H
#define DUVA_RUNTIME_PROGRESS_THREADS_H

#include <stdbool.h>

#include "duva_common.h"
#include "duva_progress.h"
#include "include/duva_globals.h"
#include "class/duva_list.h"
#include "threads/threads.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DUVA_PROGRESS_THREAD_DEFAULT_NAME "DUVA-wide async progress thread"

/* How long the keep-alive event of every progress loop sleeps, in seconds. */
#define DUVA_PROGRESS_KEEPALIVE_SECONDS 3600

/* One named progress thread. */
typedef struct duva_progress_tracker_t {
    duva_list_item_t super;
    int refcount;               /* users of this named thread */
    char *name;                 /* owned */
    duva_event_base_t *ev_base; /* owned */
    volatile bool ev_active;    /* the loop runs while set; read with atomics */
    duva_event_t block;         /* persistent keep-alive event */
    bool engine_constructed;
    duva_thread_t engine;
} duva_progress_tracker_t;
DUVA_CLASS_DECLARATION(duva_progress_tracker_t);

/* Each call takes a name; NULL and DUVA_PROGRESS_THREAD_DEFAULT_NAME both
 * mean the default thread. With duva_globals.external_progress set, the
 * calls other than init do nothing for the default thread and return 0. */

/* Returns the event base of the named thread, creating the tracker (not yet
 * started) on first use and counting one more user otherwise. The base
 * stays owned by the tracker. NULL when memory runs out. */
duva_event_base_t *duva_progress_thread_init(const char *name) DUVA_NOEXCEPT;

/* Starts the named thread; 0 when it runs (also when it ran already), DUVA_ERR_NOT_FOUND
 * for an unknown name, or the failure of the thread start, in which case the
 * tracker is removed and released. */
duva_status_t duva_progress_thread_start(const char *name) DUVA_NOEXCEPT;

/* Drops one user; the last one stops and joins the thread and removes the
 * tracker with its event base. 0 or DUVA_ERR_NOT_FOUND. */
duva_status_t duva_progress_thread_stop(const char *name) DUVA_NOEXCEPT;

/* Removes a tracker that has no users left; 0 or DUVA_ERR_NOT_FOUND. */
duva_status_t duva_progress_thread_finalize(const char *name) DUVA_NOEXCEPT;

/* Stops and joins the thread but keeps the tracker and its event base with
 * everything bound to it. 0 or DUVA_ERR_NOT_FOUND. */
duva_status_t duva_progress_thread_pause(const char *name) DUVA_NOEXCEPT;

/* Starts a paused thread again; 0, DUVA_ERR_NOT_FOUND, DUVA_ERR_RESOURCE_BUSY when it is running,
 * or the failure of the thread start. */
duva_status_t duva_progress_thread_resume(const char *name) DUVA_NOEXCEPT;

/* On a progress thread's own loop: from now on a wake-up of this thread
 * waits for the processor's running thread to end its turn instead of
 * pushing it off (the kernel's batch policy). For a node that runs more
 * processes than it has processors: there the thread that wakes a progress
 * thread, by sending it an answer, is often a server with more answers to
 * send, and every push-off delays all of them. Does nothing on any other
 * thread, so a caller that drives a loop itself keeps its scheduling. */
void duva_progress_thread_defer_wakeups(void) DUVA_NOEXCEPT;

/* DUVa_Progress (include/duva_progress.h) runs one blocking pass of the
 * default tracker's loop when there is one, otherwise does nothing. */

/* The thread shift. Binds the event (embedded in the caddy) to evbase, or to
 * duva_globals.evbase when evbase is NULL, with no descriptor and the write
 * flag, and activates it once: handler(-1, EV_WRITE, cbdata) then runs on the
 * thread of that base. Ownership of cbdata passes to the handler. Safe from
 * any thread once the event library's thread locking is on (the progress
 * thread init switches it on). */
void duva_threadshift(duva_event_t *ev, duva_event_base_t *evbase, duva_event_cbfunc_t handler,
                      void *cbdata) DUVA_NOEXCEPT;

/* Whether the calling thread is the one running evbase's loop (or
 * duva_globals.evbase's when evbase is NULL) at the moment: a shift from
 * here would run the handler in a later pass of this same loop. */
bool duva_threadshift_runs_here(duva_event_base_t *evbase) DUVA_NOEXCEPT;

/* Shifts a caddy (any record with an embedded duva_event_t named ev) to the
 * default progress thread. */
#define DUVA_THREADSHIFT(caddy, handler) duva_threadshift(&(caddy)->ev, NULL, (handler), (caddy))

#ifdef __cplusplus
}
#endif

#endif /* DUVA_RUNTIME_PROGRESS_THREADS_H */
