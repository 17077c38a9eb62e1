#include "runtime/progress_threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <event2/event.h>
#include <event2/thread.h>

#include "util/output.h"
#include "util/sanitizer.h"

// How other threads hand events to a progress loop. Activating an event of
// the loop's base from another thread takes the base's lock and wakes the
// loop while still holding it, so the woken loop usually finds the lock
// taken and sleeps a second time until the caller lets go: two wake-ups on
// the way of every blocking call, each a trip through the scheduler. The
// channel wakes the loop only after its own short lock is released: callers
// queue their events and write to an event descriptor the loop watches;
// the loop takes the queue and activates the events itself, in the order
// they were queued.
//
// Where the loop's backend reports edges (epoll does), the loop watches the
// descriptor edge-triggered and never reads it: every write that finds the
// queue empty is a new edge, and a read per wake-up would be a system call
// that tells the loop nothing. The eventfd's counter then only grows, by one
// per wake-up, and no process lives long enough to bring it near its limit.
struct duva_shift_channel_t {
    duva_event_base_t *base = nullptr;
    int fd = -1; // eventfd, non-blocking
    duva_event_t wake;
    bool wake_added = false;
    bool edge = false; // watched edge-triggered, never read
    std::mutex lock;
    std::vector<duva_event_t *> queued; // under lock
    std::vector<duva_event_t *> batch;  // the loop's own: what it activates now
    bool signalled = false;             // under lock: fd written since the last drain
    int64_t spin_until = 0;             // the loop's own: polls without sleeping until then
};

namespace
{

// The loop this thread runs at the moment, if any: a shift from inside it
// activates the event at once, as before.
thread_local duva_event_base_t *running_base = nullptr;

// Set on the threads this file starts to run a loop, and on no other.
thread_local bool on_engine = false;

// The default tracker's channel, read by every thread that shifts; made
// with the tracker and closed with it.
std::atomic<duva_shift_channel_t *> default_channel{nullptr};

// On the loop's thread: empties the descriptor, takes what was queued and
// activates it. The events run in this same pass of the loop.
void drain_channel(int fd, short, void *arg)
{
    auto *ch = static_cast<duva_shift_channel_t *>(arg);
    // A caller handed work: its answer, and often the caller's next call,
    // follow soon, so the loop polls for as long as its caller spins
    // instead of sleeping (threads/threads.h).
    if (const int64_t window = duva_sync_spin_window_ns(); 0 != window) {
        ch->spin_until = duva_sync_now_ns() + window;
    }
    if (!ch->edge) {
        uint64_t count;
        while (0 > read(fd, &count, sizeof(count)) && EINTR == errno) {
        }
    }
    // The two vectors trade places, so neither side allocates once both
    // have grown to the usual batch.
    {
        std::lock_guard<std::mutex> g(ch->lock);
        ch->batch.swap(ch->queued);
        ch->signalled = false;
    }
    for (duva_event_t *ev : ch->batch) {
        event_active(ev, EV_WRITE, 1);
    }
    ch->batch.clear();
}

// A channel for base, its wake event added; nullptr when one cannot be made
// (shifts then activate directly, which works, only slower).
duva_shift_channel_t *open_channel(duva_event_base_t *base)
{
    auto *ch = new (std::nothrow) duva_shift_channel_t;
    if (nullptr == ch) {
        return nullptr;
    }
    ch->base = base;
    ch->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ch->edge = 0 != (event_base_get_features(base) & EV_FEATURE_ET);
    const short flags = EV_READ | EV_PERSIST | (ch->edge ? EV_ET : 0);
    if (0 > ch->fd || 0 != duva_event_assign(&ch->wake, base, ch->fd, flags, drain_channel, ch) ||
        0 != event_add(&ch->wake, nullptr)) {
        if (0 <= ch->fd) {
            close(ch->fd);
        }
        delete ch;
        return nullptr;
    }
    ch->wake_added = true;
    return ch;
}

void close_channel(duva_shift_channel_t *ch)
{
    if (nullptr == ch) {
        return;
    }
    if (ch->wake_added) {
        event_del(&ch->wake);
    }
    close(ch->fd);
    delete ch;
}

// Queues ev on the channel and wakes the loop unless a wake-up is already
// on its way; false when the queue cannot grow.
bool queue_on(duva_shift_channel_t *ch, duva_event_t *ev)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(ch->lock);
        try {
            ch->queued.push_back(ev);
        } catch (const std::bad_alloc &) {
            return false;
        }
        wake = !ch->signalled;
        ch->signalled = true;
    }
    if (wake) {
        const uint64_t one = 1;
        while (0 > write(ch->fd, &one, sizeof(one)) && EINTR == errno) {
        }
    }
    return true;
}

// The tracker list lives for the life of the process once set up. Trackers
// are changed only by initialisation, finalisation and the owner of a named
// thread, so the list carries no lock.
duva_list_t tracker_list;
bool tracker_list_setup = false;
duva_progress_tracker_t *default_tracker = nullptr;

const struct timeval keepalive_timeout = {DUVA_PROGRESS_KEEPALIVE_SECONDS, 0};

bool tracker_active(const duva_progress_tracker_t *trk)
{
    return __atomic_load_n(&trk->ev_active, __ATOMIC_ACQUIRE);
}

void set_tracker_active(duva_progress_tracker_t *trk, bool value)
{
    __atomic_store_n(&trk->ev_active, value, __ATOMIC_RELEASE);
}

void tracker_construct(duva_progress_tracker_t *trk)
{
    trk->refcount = 1;
    trk->name = nullptr;
    trk->ev_base = nullptr;
    trk->ev_active = false;
    memset(&trk->block, 0, sizeof(trk->block));
    trk->engine_constructed = false;
}

void tracker_destruct(duva_progress_tracker_t *trk)
{
    duva_shift_channel_t *ch = default_channel.load();
    if (nullptr != ch && ch->base == trk->ev_base) {
        default_channel.store(nullptr);
        close_channel(ch);
    }
    if (nullptr != trk->ev_base) {
        event_del(&trk->block);
        event_base_free(trk->ev_base);
        trk->ev_base = nullptr;
    }
    free(trk->name);
    trk->name = nullptr;
    if (trk->engine_constructed) {
        DUVA_DESTRUCT(&trk->engine);
        trk->engine_constructed = false;
    }
}

bool is_default_name(const char *name)
{
    return nullptr == name || 0 == strcmp(name, DUVA_PROGRESS_THREAD_DEFAULT_NAME);
}

duva_progress_tracker_t *find_tracker(const char *name)
{
    const char *want = is_default_name(name) ? DUVA_PROGRESS_THREAD_DEFAULT_NAME : name;
    for (duva_list_item_t *it = duva_list_get_first(&tracker_list);
         it != duva_list_get_end(&tracker_list); it = duva_list_get_next(it)) {
        auto *trk = reinterpret_cast<duva_progress_tracker_t *>(it);
        if (0 == strcmp(trk->name, want)) {
            return trk;
        }
    }
    return nullptr;
}

// Every operation but init: op(tracker) for the tracker named, or the
// status to give when the operation must not go on.
template <typename Op> duva_status_t on_tracker(const char *name, Op op)
{
    if (!tracker_list_setup) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (is_default_name(name) && duva_globals.external_progress) {
        // The host drives the default loop; nothing of ours runs it.
        return DUVA_SUCCESS;
    }
    duva_progress_tracker_t *trk = find_tracker(name);
    return (nullptr == trk) ? DUVA_ERR_NOT_FOUND : op(trk);
}

void remove_tracker(duva_progress_tracker_t *trk)
{
    duva_list_remove_item(&tracker_list, &trk->super);
    if (trk == default_tracker) {
        default_tracker = nullptr;
    }
    DUVA_RELEASE(trk);
}

// Re-arms the keep-alive event so that the loop never runs dry and wakes at
// most once an interval.
void keepalive_cb(int, short, void *arg)
{
    auto *trk = static_cast<duva_progress_tracker_t *>(arg);
    event_add(&trk->block, &keepalive_timeout);
}

// The thread body: one blocking pass of the loop at a time, so that clearing
// the active flag ends the thread after the current pass.
void *progress_engine(duva_thread_t *thread)
{
    auto *trk = static_cast<duva_progress_tracker_t *>(thread->t_arg);
    running_base = trk->ev_base;
    on_engine = true;
    duva_shift_channel_t *ch = default_channel.load(std::memory_order_acquire);
    if (nullptr != ch && ch->base != trk->ev_base) {
        ch = nullptr;
    }
    while (tracker_active(trk)) {
        if (nullptr != ch && 0 != ch->spin_until) {
            if (duva_sync_now_ns() < ch->spin_until) {
                // Yielding between polls lets a thread queued on this
                // processor run at once: the server this loop just sent a
                // request to is often woken here.
                event_base_loop(trk->ev_base, EVLOOP_NONBLOCK);
                sched_yield();
                continue;
            }
            ch->spin_until = 0;
        }
        event_base_loop(trk->ev_base, EVLOOP_ONCE);
    }
    running_base = nullptr;
    return nullptr;
}

duva_status_t start_engine(duva_progress_tracker_t *trk)
{
    set_tracker_active(trk, true);
    trk->engine.t_run = progress_engine;
    trk->engine.t_arg = trk;
    const int rc = duva_thread_start(&trk->engine);
    if (DUVA_SUCCESS != rc) {
        set_tracker_active(trk, false);
    }
    return rc;
}

// Clears the active flag before asking the loop to exit, so that the engine
// sees it after the pass that the exit request ends. loopexit (unlike
// loopbreak) leaves a pending request when the engine is between passes,
// so the next pass returns at once instead of sleeping on the keep-alive.
void stop_engine(duva_progress_tracker_t *trk)
{
    if (tracker_active(trk)) {
        set_tracker_active(trk, false);
        event_base_loopexit(trk->ev_base, nullptr);
        duva_thread_join(&trk->engine, nullptr);
    }
}

void enable_event_threading()
{
    // Activation from callers' threads needs the event library's locks, and
    // they must be on before the first base is created.
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_progress_tracker_t, duva_list_item_t, tracker_construct, tracker_destruct);

duva_event_base_t *duva_progress_thread_init(const char *name) noexcept
{
    if (!tracker_list_setup) {
        DUVA_CONSTRUCT(&tracker_list, duva_list_t);
        tracker_list_setup = true;
    }
    duva_progress_tracker_t *trk = find_tracker(name);
    if (nullptr != trk) {
        ++trk->refcount;
        return trk->ev_base;
    }
    enable_event_threading();

    trk = DUVA_NEW(duva_progress_tracker_t);
    if (nullptr == trk) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        return nullptr;
    }
    trk->name = strdup(is_default_name(name) ? DUVA_PROGRESS_THREAD_DEFAULT_NAME : name);
    if (nullptr == trk->name) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        DUVA_RELEASE(trk);
        return nullptr;
    }
    trk->ev_base = event_base_new();
    if (nullptr == trk->ev_base) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        DUVA_RELEASE(trk);
        return nullptr;
    }
    duva_event_assign(&trk->block, trk->ev_base, -1, EV_PERSIST, keepalive_cb, trk);
    event_add(&trk->block, &keepalive_timeout);

    DUVA_CONSTRUCT(&trk->engine, duva_thread_t);
    trk->engine_constructed = true;
    duva_list_append(&tracker_list, &trk->super);
    if (is_default_name(name)) {
        default_tracker = trk;
        // Only the default loop, which every blocking call goes through,
        // gets a channel; named loops are woken by the plain activation.
        default_channel.store(open_channel(trk->ev_base), std::memory_order_release);
    }
    return trk->ev_base;
}

duva_status_t duva_progress_thread_start(const char *name) noexcept
{
    return on_tracker(name, [](duva_progress_tracker_t *trk) -> duva_status_t {
        if (tracker_active(trk)) {
            return DUVA_SUCCESS;
        }
        const duva_status_t rc = start_engine(trk);
        if (DUVA_SUCCESS != rc) {
            DUVA_ERROR_LOG(rc);
            // A tracker whose thread never ran is of no use to anybody: take
            // it off the list before its memory goes, so no later call finds
            // it.
            remove_tracker(trk);
        }
        return rc;
    });
}

duva_status_t duva_progress_thread_stop(const char *name) noexcept
{
    return on_tracker(name, [](duva_progress_tracker_t *trk) -> duva_status_t {
        if (0 < --trk->refcount) {
            return DUVA_SUCCESS;
        }
        stop_engine(trk);
        remove_tracker(trk);
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_progress_thread_finalize(const char *name) noexcept
{
    return on_tracker(name, [](duva_progress_tracker_t *trk) -> duva_status_t {
        if (0 < trk->refcount) {
            return DUVA_SUCCESS;
        }
        stop_engine(trk);
        remove_tracker(trk);
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_progress_thread_pause(const char *name) noexcept
{
    return on_tracker(name, [](duva_progress_tracker_t *trk) -> duva_status_t {
        stop_engine(trk);
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_progress_thread_resume(const char *name) noexcept
{
    return on_tracker(name, [](duva_progress_tracker_t *trk) -> duva_status_t {
        if (tracker_active(trk)) {
            return DUVA_ERR_RESOURCE_BUSY;
        }
        const duva_status_t rc = start_engine(trk);
        if (DUVA_SUCCESS != rc) {
            DUVA_ERROR_LOG(rc);
        }
        return rc;
    });
}

void duva_progress_thread_defer_wakeups(void) noexcept
{
    if (on_engine) {
        // Batch scheduling needs no privilege and changes nothing but the
        // wake-up: the thread still gets its fair share once it runs.
        const sched_param param{};
        (void) pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    }
}

void DUVa_Progress(void) noexcept
{
    if (nullptr != default_tracker) {
        duva_event_base_t *outer = running_base;
        running_base = default_tracker->ev_base;
        event_base_loop(default_tracker->ev_base, EVLOOP_ONCE);
        running_base = outer;
    }
}

void duva_threadshift(duva_event_t *ev, duva_event_base_t *evbase, duva_event_cbfunc_t handler,
                      void *cbdata) noexcept
{
    duva_event_base_t *base = (nullptr == evbase) ? duva_globals.evbase : evbase;
    duva_event_assign(ev, base, -1, EV_WRITE, handler, cbdata);
    // From another thread the default loop is woken through its channel,
    // whose lock also makes everything the caller stored in the caddy
    // visible to the loop's thread.
    duva_shift_channel_t *ch = default_channel.load(std::memory_order_acquire);
    if (base != running_base && nullptr != ch && ch->base == base && queue_on(ch, ev)) {
        return;
    }
    // Everything the caller stored in the caddy must be visible to the
    // progress thread before the event becomes active. The activation takes
    // the base's lock, which orders it as well; ThreadSanitizer models that
    // lock but cannot model a bare fence.
#if !DUVA_SANITIZE_THREAD
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
    event_active(ev, EV_WRITE, 1);
}

bool duva_threadshift_runs_here(duva_event_base_t *evbase) noexcept
{
    duva_event_base_t *base = (nullptr == evbase) ? duva_globals.evbase : evbase;
    return nullptr != base && base == running_base;
}

} // extern "C"
