#include "threads/wait_sync.h"

#include <atomic>

extern "C" {
duva_wait_sync_t *wait_sync_list = nullptr;
duva_mutex_t wait_sync_lock = DUVA_MUTEX_STATIC_INIT;
}

namespace
{

int32_t load_count(duva_wait_sync_t *sync)
{
    return std::atomic_ref<int32_t>(sync->count).load(std::memory_order_acquire);
}

int status_of(duva_wait_sync_t *sync)
{
    return 0 == std::atomic_ref<int32_t>(sync->status).load(std::memory_order_acquire)
               ? DUVA_SUCCESS
               : DUVA_ERROR;
}

// The queue's head changes only under wait_sync_lock; a waiter reads it
// without the lock while it holds its own mutex, which must not be held
// when wait_sync_lock is taken.
std::atomic_ref<duva_wait_sync_t *> list_head()
{
    return std::atomic_ref<duva_wait_sync_t *>(wait_sync_list);
}

// Signals a waiter's condition under its mutex, so that the wake-up cannot
// fall between its check of the count and its sleep.
void wake(duva_wait_sync_t *sync)
{
    pthread_mutex_lock(&sync->lock);
    pthread_cond_signal(&sync->condition);
    pthread_mutex_unlock(&sync->lock);
}

} // namespace

extern "C" {

void duva_wait_sync_init(duva_wait_sync_t *sync, int32_t count) noexcept
{
    sync->count = count;
    sync->status = 0;
    pthread_cond_init(&sync->condition, nullptr);
    pthread_mutex_init(&sync->lock, nullptr);
    sync->next = nullptr;
    sync->prev = nullptr;
}

void duva_wait_sync_destroy(duva_wait_sync_t *sync) noexcept
{
    pthread_cond_destroy(&sync->condition);
    pthread_mutex_destroy(&sync->lock);
}

void duva_wait_sync_update(duva_wait_sync_t *sync, int32_t updates, int32_t status) noexcept
{
    if (0 != status) {
        std::atomic_ref<int32_t>(sync->status).store(status, std::memory_order_release);
    }
    // The count is lowered under the waiter's mutex: a waiter that sees it
    // done may destroy the object at once, so nothing of it may be touched
    // after the mutex is let go.
    pthread_mutex_lock(&sync->lock);
    std::atomic_ref<int32_t>(sync->count).fetch_sub(updates, std::memory_order_release);
    pthread_cond_signal(&sync->condition);
    pthread_mutex_unlock(&sync->lock);
}

int duva_sync_wait_mt(duva_wait_sync_t *sync) noexcept
{
    if (load_count(sync) <= 0) {
        // As below: let a completing side that still holds the mutex go.
        pthread_mutex_lock(&sync->lock);
        pthread_mutex_unlock(&sync->lock);
        return status_of(sync);
    }

    // Join the queue at its tail; a queue of one is its own head. The own
    // mutex is not held here: a leaving head takes wait_sync_lock and then
    // the next waiter's mutex, so holding a waiter's mutex while taking
    // wait_sync_lock would close a lock-order cycle.
    duva_mutex_lock(&wait_sync_lock);
    if (nullptr == wait_sync_list) {
        sync->next = sync->prev = sync;
        list_head().store(sync, std::memory_order_release);
    } else {
        sync->prev = wait_sync_list->prev;
        sync->prev->next = sync;
        sync->next = wait_sync_list;
        wait_sync_list->prev = sync;
    }
    duva_mutex_unlock(&wait_sync_lock);

    // Only the head spins; every other waiter sleeps until its own count is
    // done or it has become the head. Both wake-ups are signalled under the
    // own mutex, which is held from each check to the sleep.
    pthread_mutex_lock(&sync->lock);
    while (true) {
        if (load_count(sync) <= 0) {
            pthread_mutex_unlock(&sync->lock);
            break;
        }
        if (sync == list_head().load(std::memory_order_acquire)) {
            pthread_mutex_unlock(&sync->lock);
            while (load_count(sync) > 0) {
            }
            // The completing side may still hold the mutex it lowered the
            // count under; wait for it to let go.
            pthread_mutex_lock(&sync->lock);
            pthread_mutex_unlock(&sync->lock);
            break;
        }
        pthread_cond_wait(&sync->condition, &sync->lock);
    }

    // Leave the queue; a leaving head hands the spinning to the next.
    duva_mutex_lock(&wait_sync_lock);
    duva_wait_sync_t *new_head = nullptr;
    if (sync == wait_sync_list) {
        new_head = sync->next != sync ? sync->next : nullptr;
        list_head().store(new_head, std::memory_order_release);
    }
    sync->prev->next = sync->next;
    sync->next->prev = sync->prev;
    sync->next = sync->prev = nullptr;
    if (nullptr != new_head) {
        wake(new_head);
    }
    duva_mutex_unlock(&wait_sync_lock);

    return status_of(sync);
}

} // extern "C"
