/*
 * Threads and the lock record under every wait (a blocking call waits on
 * the one in its duva::ptl::Wait).
 *
 * duva_thread_t wraps one POSIX thread as an object. duva_sync_lock_t is a
 * mutex, a condition variable and an "active" flag; it serves two patterns:
 *
 *  - completion: a caller constructs the lock (active), hands the work and
 *    the lock to another thread and waits; the other thread stores its
 *    results and wakes the lock up. Wake-up clears the flag under the mutex
 *    and wait tests it under the mutex, so a wake-up that comes before the
 *    wait is never lost.
 *  - critical section: acquire waits until the flag is clear, sets it and
 *    keeps the mutex; release clears it, broadcasts and unlocks.
 *
 * duva_global_lock is the one library-wide instance; it guards the init
 * counter and nothing else. Plain C so that C callers can use it too.
 */
#ifndef DUVA_THREADS_THREADS_H
#define DUVA_THREADS_THREADS_H

#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>

#include "class/duva_object.h"
#include "threads/mutex.h"
#include "threads/tsd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_thread_t duva_thread_t;

/* The body of a thread: receives its own thread object (whose t_arg it may
 * read) and returns the thread's exit value. */
typedef void *(*duva_thread_fn_t)(duva_thread_t *thread);

struct duva_thread_t {
    duva_object_t super;
    duva_thread_fn_t t_run;
    void *t_arg;
    pthread_t t_handle; /* DUVA_THREAD_INVALID_HANDLE while no thread runs */
};

DUVA_CLASS_DECLARATION(duva_thread_t);

#define DUVA_THREAD_INVALID_HANDLE ((pthread_t) -1)

/* Starts a thread that runs t_run(thread). Returns 0, or DUVA_ERROR when the thread
 * cannot be created. The thread object must outlive the thread. */
int duva_thread_start(duva_thread_t *thread) DUVA_NOEXCEPT;

/* Joins the thread and stores its exit value in *value when value is given.
 * The handle is invalid afterwards, also when the join failed. Returns 0 or
 * DUVA_ERROR. */
int duva_thread_join(duva_thread_t *thread, void **value) DUVA_NOEXCEPT;

/* True when the calling thread is the one the object holds. */
bool duva_thread_self_compare(const duva_thread_t *thread) DUVA_NOEXCEPT;

/* A new thread object for the calling thread; the caller releases it.
 * NULL when memory runs out. */
duva_thread_t *duva_thread_get_self(void) DUVA_NOEXCEPT;

/* Sends a signal to the thread; returns pthread_kill's result. */
int duva_thread_kill(duva_thread_t *thread, int signo) DUVA_NOEXCEPT;

/* The lock record: the one of a Wait, the init counter's, and a query
 * caddy's mutex. */
typedef struct duva_sync_lock_t {
    duva_mutex_t mutex;
    pthread_cond_t cond;
    volatile bool active;
    /* The word a completion waiter sleeps on (a futex): 0 while the awaited
     * operation runs, 2 while it runs and a waiter sleeps, 1 once it was
     * woken up. The wake-up is then at most one system call on each side,
     * none when the operation ends before anybody sleeps, and the waiter
     * never contends for the mutex the waker still holds. Written after the
     * waker is done with the mutex and the condition: the waiter may release
     * the lock as soon as it sees the word set. */
    uint32_t woken;
} duva_sync_lock_t;

/* Other parts of the library call the same record duva_lock_t. */
typedef duva_sync_lock_t duva_lock_t;

/* Initialiser of a static lock: mutex and condition in their static state,
 * not active. */
#define DUVA_SYNC_LOCK_STATIC_INIT                                                                 \
    {                                                                                              \
        DUVA_MUTEX_STATIC_INIT, PTHREAD_COND_INITIALIZER, false, 1                                 \
    }

/* Guards the library's init counter and entry to the public calls. */
extern duva_sync_lock_t duva_global_lock;

/* Sleeps while *word holds value (FUTEX_WAIT, private); returns at once when
 * it no longer does, and may return early. */
void duva_sync_word_wait(uint32_t *word, uint32_t value) DUVA_NOEXCEPT;

/* The monotonic clock in nanoseconds. */
int64_t duva_sync_now_ns(void) DUVA_NOEXCEPT;

/* Bounded spinning before sleeping. A completion waiter watches its word
 * for up to a window of time before it announces its sleep and calls the
 * kernel, and the default progress loop polls for as long after a caller
 * handed it work (runtime/progress_threads.cc): an answer that comes within
 * the window then finds its thread awake, and no wake-up goes through the
 * kernel's scheduler. Both yield the processor between looks, so a thread
 * queued behind a spinner (often the one whose answer is awaited) runs at
 * once. A client sets the shortest window at start-up; 0, the default,
 * sleeps at once. The window itself follows how long completion waits
 * lasted lately (duva::SpinWindow below), more warily when the node runs
 * more processes of the job than it has processors. */

/* Sets the shortest window to ns; true when local_procs (0: unknown) is more
 * than the processors this process may run on (the node is crowded), where
 * the window stays 0 until answers come fast. The window starts again. */
bool duva_sync_set_spin(uint32_t ns, uint32_t local_procs) DUVA_NOEXCEPT;

/* True when a spin window is set (the waits are timed for it). */
bool duva_sync_spin_allowed(void) DUVA_NOEXCEPT;

/* The current window in nanoseconds; 0 when none is set. */
int64_t duva_sync_spin_window_ns(void) DUVA_NOEXCEPT;

/* Watches *word for at most the current window while it holds value; true
 * once it no longer does, false when the time ran out or no window is
 * set. */
bool duva_sync_word_spin(const uint32_t *word, uint32_t value) DUVA_NOEXCEPT;

/* The completion wait of duva_sync_lock_wait once the word was found 0:
 * spins within the window, then announces its sleep and sleeps until the
 * word is 1, and notes how long the wait took for the window. */
void duva_sync_word_await(uint32_t *word) DUVA_NOEXCEPT;

/* Wakes every thread sleeping on word (FUTEX_WAKE, private). The kernel only
 * uses the address to find the sleepers, so the word's memory may already
 * have been released by a waiter that saw it change. */
void duva_sync_word_wake(uint32_t *word) DUVA_NOEXCEPT;

/* Sets a completion word to woken, and calls the kernel only when a waiter
 * announced its sleep. The word's memory is not touched afterwards. */
static inline void duva_sync_word_set(uint32_t *word)
{
    if (2 == __atomic_exchange_n(word, 1, __ATOMIC_ACQ_REL)) {
        duva_sync_word_wake(word);
    }
}

/* Makes the lock usable and active (the operation it waits for runs). */
static inline void duva_sync_lock_construct(duva_sync_lock_t *l)
{
    DUVA_CONSTRUCT(&l->mutex, duva_mutex_t);
    (void) pthread_cond_init(&l->cond, NULL);
    __atomic_store_n(&l->woken, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&l->active, true, __ATOMIC_SEQ_CST);
}

/* Releases the mutex and the condition. No thread may wait on it. */
static inline void duva_sync_lock_destruct(duva_sync_lock_t *l)
{
    DUVA_DESTRUCT(&l->mutex);
    (void) pthread_cond_destroy(&l->cond);
}

/* Enters the critical section: waits until no other holder is inside, then
 * marks the lock active and returns with the mutex held. */
static inline void duva_sync_lock_acquire(duva_sync_lock_t *l)
{
    duva_mutex_lock(&l->mutex);
    while (__atomic_load_n(&l->active, __ATOMIC_ACQUIRE)) {
        (void) pthread_cond_wait(&l->cond, &l->mutex.m_lock_pthread);
    }
    __atomic_store_n(&l->woken, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&l->active, true, __ATOMIC_SEQ_CST);
}

/* Leaves the critical section entered by duva_sync_lock_acquire. */
static inline void duva_sync_lock_release(duva_sync_lock_t *l)
{
    __atomic_store_n(&l->active, false, __ATOMIC_SEQ_CST);
    (void) pthread_cond_broadcast(&l->cond);
    duva_mutex_unlock(&l->mutex);
    duva_sync_word_set(&l->woken);
}

/* Called inside the critical section: leaves it while *busy is true and
 * enters it again once another holder has cleared the flag and left;
 * returns inside it. The flag is changed only inside the critical section.
 * A waiter woken while the flag is still set sleeps on without taking the
 * section, so that two waiters do not wake each other in turn. */
static inline void duva_sync_lock_wait_while(duva_sync_lock_t *l, const bool *busy)
{
    if (!*busy) {
        return;
    }
    __atomic_store_n(&l->active, false, __ATOMIC_SEQ_CST);
    (void) pthread_cond_broadcast(&l->cond);
    do {
        (void) pthread_cond_wait(&l->cond, &l->mutex.m_lock_pthread);
    } while (*busy || __atomic_load_n(&l->active, __ATOMIC_ACQUIRE));
    __atomic_store_n(&l->woken, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&l->active, true, __ATOMIC_SEQ_CST);
}

/* Blocks until the lock has been woken up; returns at once when it already
 * was. Results stored before the wake-up are visible afterwards. */
static inline void duva_sync_lock_wait(duva_sync_lock_t *l)
{
    if (1 != __atomic_load_n(&l->woken, __ATOMIC_ACQUIRE)) {
        duva_sync_word_await(&l->woken);
    }
}

/* Marks the awaited operation complete and wakes every waiter. The lock's
 * memory is not touched once the word is set, as the waiter may release it
 * then; only its address goes to the kernel. */
static inline void duva_sync_lock_wakeup(duva_sync_lock_t *l)
{
    duva_mutex_lock(&l->mutex);
    __atomic_store_n(&l->active, false, __ATOMIC_SEQ_CST);
    (void) pthread_cond_broadcast(&l->cond);
    duva_mutex_unlock(&l->mutex);
    duva_sync_word_set(&l->woken);
}

#ifdef __cplusplus
}

#include <algorithm>
#include <atomic>

namespace duva
{

/* How long to spin for an answer, from how long the last completion waits
 * took. An answer that comes within the window costs neither side a trip
 * through the scheduler, which on a node with a processor to spare costs
 * more than the spin: with every process of a job asking the same server,
 * answers take a few hundred microseconds, and a window that covers them
 * shortens the wait by a third. A window longer than the answers only burns
 * the processor, and waits that last longer than any window would cover
 * (a fence that waits for slower processes) are not worth spinning for at
 * all beyond the shortest window, which catches the answers that come at
 * once and so brings the window back when they do again.
 *
 * The estimate is an average over the last waits (each weighing 1/8), each
 * counted up to twice the longest window; the window is twice the estimate,
 * between the shortest and kStretch times it, and the shortest again while
 * the estimate is beyond the longest.
 *
 * On a crowded node (more processes of the job than processors) a spinner
 * takes a processor that a process with work could use, and the answers of
 * a job busy as a whole come late: there the window is the shortest while
 * more than three quarters of the recent waits ended within twice it (a fast
 * wait weighing 1/8, a slow one 1/4, so that the first slow answers after a
 * start-up full of fast ones close it), and 0 otherwise. It starts at 0;
 * the waits are timed all the same, so a process whose answers come fast
 * (one asking while the others wait) spins after a few of them.
 *
 * Threads note and read it without a lock: a lost update only delays the
 * average by one wait. */
class SpinWindow
{
  public:
    static constexpr int64_t kStretch = 20;

    /* Shortest window floor_ns (0: no spinning), on a crowded node or not;
     * forgets earlier waits. */
    void reset(int64_t floor_ns, bool crowded = false) noexcept
    {
        floor_.store(floor_ns, std::memory_order_relaxed);
        crowded_.store(crowded, std::memory_order_relaxed);
        estimate_.store(floor_ns / 2, std::memory_order_relaxed);
        fast_.store(0, std::memory_order_relaxed);
    }

    int64_t window() const noexcept
    {
        const int64_t floor = floor_.load(std::memory_order_relaxed);
        if (crowded_.load(std::memory_order_relaxed)) {
            return fast_.load(std::memory_order_relaxed) > kWhole * 3 / 4 ? floor : 0;
        }
        const int64_t cap = floor * kStretch;
        const int64_t estimate = estimate_.load(std::memory_order_relaxed);
        if (estimate >= cap) {
            return floor;
        }
        return std::clamp(2 * estimate, floor, cap);
    }

    /* The shortest window, in nanoseconds; 0 when no spinning is set. */
    int64_t shortest() const noexcept { return floor_.load(std::memory_order_relaxed); }

    /* The average the window follows, in nanoseconds. */
    int64_t estimate() const noexcept { return estimate_.load(std::memory_order_relaxed); }

    /* A completion wait that could spin lasted waited_ns. */
    void note(int64_t waited_ns) noexcept
    {
        const int64_t floor = floor_.load(std::memory_order_relaxed);
        if (0 == floor) {
            return;
        }
        const int64_t fast = fast_.load(std::memory_order_relaxed);
        fast_.store(waited_ns <= 2 * floor ? fast + (kWhole - fast) / 8 : fast - fast / 4,
                    std::memory_order_relaxed);
        const int64_t sample = std::clamp<int64_t>(waited_ns, 0, 2 * floor * kStretch);
        const int64_t estimate = estimate_.load(std::memory_order_relaxed);
        estimate_.store(estimate + (sample - estimate) / 8, std::memory_order_relaxed);
    }

  private:
    static constexpr int64_t kWhole = 1024; // the share of fast waits, in 1/1024

    std::atomic<int64_t> floor_{0};
    std::atomic<bool> crowded_{false};
    std::atomic<int64_t> estimate_{0};
    std::atomic<int64_t> fast_{0};
};

/* The process's window, which duva_sync_set_spin resets. */
SpinWindow &spin_window() noexcept;

/* Holds a sync lock's critical section (acquire ... release) for the
 * lifetime of the guard. */
class SyncLockGuard
{
  public:
    explicit SyncLockGuard(duva_sync_lock_t *l) : l_(l) { duva_sync_lock_acquire(l_); }
    SyncLockGuard(const SyncLockGuard &) = delete;
    SyncLockGuard &operator=(const SyncLockGuard &) = delete;
    ~SyncLockGuard() { duva_sync_lock_release(l_); }

  private:
    duva_sync_lock_t *l_;
};

} // namespace duva
#endif

#endif /* DUVA_THREADS_THREADS_H */
