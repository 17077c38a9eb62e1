#include "threads/threads.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace
{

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

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_thread_t, duva_object_t, thread_construct, nullptr);

duva_sync_lock_t duva_global_lock = DUVA_SYNC_LOCK_STATIC_INIT;

void duva_sync_word_wait(uint32_t *word, uint32_t value) noexcept
{
    // EINTR, EAGAIN (the word changed before the sleep) and spurious
    // returns all send the caller back to its test of the word.
    (void) syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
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
