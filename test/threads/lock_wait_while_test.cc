// duva_sync_lock_wait_while with more than one waiter. The lock's waits and
// broadcasts are counted: in this file the inline lock calls reach the
// counting wrappers below, which then call the real ones.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

// Whether this thread is inside duva_sync_lock_wait_while.
thread_local bool in_wait_while = false;

// What the waiters did inside duva_sync_lock_wait_while.
std::mutex counts_mu;
std::condition_variable counts_cv;
int waits = 0;      // calls of pthread_cond_wait
int broadcasts = 0; // calls of pthread_cond_broadcast

int counted_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    if (in_wait_while) {
        std::lock_guard<std::mutex> g(counts_mu);
        ++waits;
        counts_cv.notify_all();
    }
    return pthread_cond_wait(cond, mutex);
}

int counted_cond_broadcast(pthread_cond_t *cond)
{
    if (in_wait_while) {
        std::lock_guard<std::mutex> g(counts_mu);
        ++broadcasts;
    }
    return pthread_cond_broadcast(cond);
}

} // namespace

#define pthread_cond_wait counted_cond_wait
#define pthread_cond_broadcast counted_cond_broadcast
#include "threads/threads.h"
#undef pthread_cond_wait
#undef pthread_cond_broadcast

#include <gtest/gtest.h>

namespace
{

void await_waits(int n)
{
    std::unique_lock<std::mutex> g(counts_mu);
    counts_cv.wait(g, [n] { return waits >= n; });
}

// Two threads wait while a holder that left the section keeps a flag set.
// Another holder passing through the section wakes them; each goes back to
// sleep without taking the section, so neither wakes the other: each
// broadcasts once, when it starts to wait, however often it is woken.
TEST(SyncLockWaitWhile, TwoWaitersDoNotWakeEachOther)
{
    duva_sync_lock_t lock;
    duva_sync_lock_construct(&lock);
    duva_sync_lock_wakeup(&lock); // used as a critical section
    bool busy = false;

    duva_sync_lock_acquire(&lock);
    busy = true;
    duva_sync_lock_release(&lock);

    std::thread waiters[2];
    for (auto &w : waiters) {
        w = std::thread([&] {
            duva_sync_lock_acquire(&lock);
            in_wait_while = true;
            duva_sync_lock_wait_while(&lock, &busy);
            in_wait_while = false;
            EXPECT_FALSE(busy);
            duva_sync_lock_release(&lock);
        });
    }
    // Both asleep: each holds the mutex until its wait has begun, so the
    // acquire below comes after both.
    await_waits(2);
    int before = 0;
    {
        std::lock_guard<std::mutex> g(counts_mu);
        before = waits;
    }
    // A holder passes through with the flag still set; both waiters are
    // woken and wait again.
    duva_sync_lock_acquire(&lock);
    duva_sync_lock_release(&lock);
    await_waits(before + 2);

    duva_sync_lock_acquire(&lock);
    busy = false;
    duva_sync_lock_release(&lock);
    for (auto &w : waiters) {
        w.join();
    }
    {
        std::lock_guard<std::mutex> g(counts_mu);
        EXPECT_EQ(2, broadcasts) << "one per waiter, when it began to wait";
    }
    duva_sync_lock_destruct(&lock);
}

// A waiter whose flag is already clear returns at once, still inside.
TEST(SyncLockWaitWhile, ClearFlagReturnsAtOnce)
{
    duva_sync_lock_t lock;
    duva_sync_lock_construct(&lock);
    duva_sync_lock_wakeup(&lock);
    bool busy = false;
    duva_sync_lock_acquire(&lock);
    in_wait_while = true;
    duva_sync_lock_wait_while(&lock, &busy);
    in_wait_while = false;
    EXPECT_TRUE(lock.active);
    duva_sync_lock_release(&lock);
    std::lock_guard<std::mutex> g(counts_mu);
    EXPECT_EQ(0, waits);
    EXPECT_EQ(0, broadcasts);
    duva_sync_lock_destruct(&lock);
}

} // namespace
