#include "threads/threads.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace
{

// Tells the processor that this is a wait loop: it slows the loop down and
// leaves the core's resources to its sibling thread.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

void thread_construct(duva_thread_t *t)
{
    t->t_run = nullptr;
    t->t_handle = DUVA_THREAD_INVALID_HANDLE;
}

// The creator stores the new handle in the thread object under this lock,
// and the new thread passes through it before running its body, so the body
// always sees its own handle (duva_thread_self_compare works inside it).
pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;

extern "C" void *thread_trampoline(void *arg)
{
    auto *t = static_cast<duva_thread_t *>(arg);
    pthread_mutex_lock(&start_lock);
    pthread_mutex_unlock(&start_lock);
    return t->t_run(t);
}

// The processors this process may run on (at least 1).
uint32_t usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (0 == sched_getaffinity(0, sizeof(set), &set)) {
        const int n = CPU_COUNT(&set);
        if (0 < n) {
            return static_cast<uint32_t>(n);
        }
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return (0 < n) ? static_cast<uint32_t>(n) : 1;
}

// Watches *word for up to window_ns from start while it holds value.
// Returns the clock's reading once it no longer does (at most a few dozen
// looks late), or 0 when the time ran out first.
int64_t spin_on(const uint32_t *word, uint32_t value, int64_t start, int64_t window_ns)
{
    const int64_t until = start + window_ns;
    for (;;) {
        // The clock is read once every few dozen looks at the word: a look
        // costs a few nanoseconds, a clock read some tens on a virtual
        // machine.
        for (int i = 0; i < 32; ++i) {
            if (value != __atomic_load_n(word, __ATOMIC_ACQUIRE)) {
                return duva_sync_now_ns();
            }
            cpu_relax();
        }
        const int64_t now = duva_sync_now_ns();
        if (now >= until) {
            return value != __atomic_load_n(word, __ATOMIC_ACQUIRE) ? now : 0;
        }
        // A thread waiting for this processor, often the very one whose
        // answer is awaited (the kernel tends to wake it where its waker
        // ran), gets it now instead of after the spin.
        sched_yield();
    }
}

duva::SpinWindow the_spin_window;

} // namespace

duva::SpinWindow &duva::spin_window() noexcept
{
    return the_spin_window;
}

extern "C" {

DUVA_CLASS_INSTANCE(duva_thread_t, duva_object_t, thread_construct, nullptr);

duva_sync_lock_t duva_global_lock = DUVA_SYNC_LOCK_STATIC_INIT;

void duva_sync_word_wait(uint32_t *word, uint32_t value) noexcept
{
    // EINTR, EAGAIN (the word changed before the sleep) and spurious
    // returns all send the caller back to its test of the word.
    (void) syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

int64_t duva_sync_now_ns(void) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool duva_sync_set_spin(uint32_t ns, uint32_t local_procs) noexcept
{
    const bool crowded = 0 != local_procs && local_procs > usable_cpus();
    duva::spin_window().reset(ns, crowded);
    return crowded;
}

bool duva_sync_spin_allowed(void) noexcept
{
    return 0 != duva::spin_window().shortest();
}

int64_t duva_sync_spin_window_ns(void) noexcept
{
    return duva_sync_spin_allowed() ? duva::spin_window().window() : 0;
}

bool duva_sync_word_spin(const uint32_t *word, uint32_t value) noexcept
{
    const int64_t window = duva_sync_spin_window_ns();
    return 0 != window && 0 != spin_on(word, value, duva_sync_now_ns(), window);
}

void duva_sync_word_await(uint32_t *word) noexcept
{
    uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    // Only a wait that finds the work still running tells how long answers
    // take; one that joins a sleeping waiter came late to it.
    const bool timed = 0 == seen && duva_sync_spin_allowed();
    const int64_t start = timed ? duva_sync_now_ns() : 0;
    if (timed) {
        // A window of 0 (a crowded node whose answers come late) sleeps at
        // once but still times the wait.
        const int64_t window = duva::spin_window().window();
        const int64_t seen_at = 0 != window ? spin_on(word, 0, start, window) : 0;
        if (0 != seen_at) {
            duva::spin_window().note(seen_at - start);
            return;
        }
        seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    }
    while (1 != seen) {
        // Announce the sleep first, so that the waker knows to call the
        // kernel; a wake-up in between fails the exchange.
        if (0 == seen && !__atomic_compare_exchange_n(word, &seen, 2, false, __ATOMIC_ACQUIRE,
                                                      __ATOMIC_ACQUIRE)) {
            continue;
        }
        duva_sync_word_wait(word, 2);
        seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    }
    if (timed) {
        duva::spin_window().note(duva_sync_now_ns() - start);
    }
}

void duva_sync_word_wake(uint32_t *word) noexcept
{
    (void) syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

int duva_thread_start(duva_thread_t *thread) noexcept
{
    if (nullptr == thread || nullptr == thread->t_run) {
        return DUVA_ERROR;
    }
    pthread_t handle;
    pthread_mutex_lock(&start_lock);
    int rc = pthread_create(&handle, nullptr, thread_trampoline, thread);
    if (0 == rc) {
        thread->t_handle = handle;
    }
    pthread_mutex_unlock(&start_lock);
    return 0 == rc ? DUVA_SUCCESS : DUVA_ERROR;
}

int duva_thread_join(duva_thread_t *thread, void **value) noexcept
{
    int rc = pthread_join(thread->t_handle, value);
    thread->t_handle = DUVA_THREAD_INVALID_HANDLE;
    return 0 == rc ? DUVA_SUCCESS : DUVA_ERROR;
}

bool duva_thread_self_compare(const duva_thread_t *thread) noexcept
{
    if (DUVA_THREAD_INVALID_HANDLE == thread->t_handle) {
        return false;
    }
    return 0 != pthread_equal(thread->t_handle, pthread_self());
}

duva_thread_t *duva_thread_get_self(void) noexcept
{
    duva_thread_t *t = DUVA_NEW(duva_thread_t);
    if (nullptr != t) {
        t->t_handle = pthread_self();
    }
    return t;
}

int duva_thread_kill(duva_thread_t *thread, int signo) noexcept
{
    return pthread_kill(thread->t_handle, signo);
}

} // extern "C"
