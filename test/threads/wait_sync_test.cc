#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "threads/wait_sync.h"

namespace
{

TEST(WaitSync, CompletedObjectReturnsAtOnce)
{
    duva_wait_sync_t sync;
    duva_wait_sync_init(&sync, 0);
    EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(&sync));
    EXPECT_EQ(nullptr, wait_sync_list);
    EXPECT_EQ(nullptr, sync.next); // never queued
    sync.status = -5;
    EXPECT_EQ(DUVA_ERROR, duva_sync_wait_mt(&sync));
    duva_wait_sync_destroy(&sync);
}

TEST(WaitSync, FailedWorkGivesError)
{
    duva_wait_sync_t sync;
    duva_wait_sync_init(&sync, 1);
    // The failure arrives while the waiter is queued, as work finishing on
    // another thread does.
    std::thread worker([&] {
        while (&sync != std::atomic_ref<duva_wait_sync_t *>(wait_sync_list).load()) {
            std::this_thread::yield();
        }
        duva_wait_sync_update(&sync, 1, -1);
    });
    EXPECT_EQ(DUVA_ERROR, duva_sync_wait_mt(&sync));
    worker.join();
    EXPECT_EQ(nullptr, wait_sync_list);
    duva_wait_sync_destroy(&sync);
}

// Two waiters: the first queued spins; the second sleeps behind it and
// returns as soon as its own count is done.
TEST(WaitSync, SleepingWaiterReturnsOnItsOwnCount)
{
    duva_wait_sync_t first, second;
    duva_wait_sync_init(&first, 1);
    duva_wait_sync_init(&second, 1);
    std::atomic<bool> first_done{false}, second_done{false};

    std::thread t1([&] {
        EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(&first));
        first_done = true;
    });
    // Wait until the first is queued as head before the second joins.
    while (&first != std::atomic_ref<duva_wait_sync_t *>(wait_sync_list).load()) {
        std::this_thread::yield();
    }
    std::thread t2([&] {
        EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(&second));
        second_done = true;
    });
    // Both queued: the second is behind the head.
    while (true) {
        duva_mutex_lock(&wait_sync_lock);
        bool queued = &second == first.next;
        duva_mutex_unlock(&wait_sync_lock);
        if (queued) {
            break;
        }
        std::this_thread::yield();
    }
    EXPECT_FALSE(first_done);
    EXPECT_FALSE(second_done);

    // Completing the second while it sleeps behind the head lets it return
    // without the head's turn ending.
    duva_wait_sync_update(&second, 1, 0);
    t2.join();
    EXPECT_TRUE(second_done);
    EXPECT_FALSE(first_done);
    duva_mutex_lock(&wait_sync_lock);
    EXPECT_EQ(&first, wait_sync_list);
    EXPECT_EQ(&first, first.next); // alone again
    duva_mutex_unlock(&wait_sync_lock);

    duva_wait_sync_update(&first, 1, 0);
    t1.join();
    EXPECT_TRUE(first_done);
    EXPECT_EQ(nullptr, wait_sync_list);
    duva_wait_sync_destroy(&first);
    duva_wait_sync_destroy(&second);
}

// The second sleeps until the first one's count reaches 0, then takes over
// the spin and returns on its own count.
TEST(WaitSync, SleepingWaiterBecomesHeadWhenTheFirstLeaves)
{
    duva_wait_sync_t first, second;
    duva_wait_sync_init(&first, 1);
    duva_wait_sync_init(&second, 2);
    std::thread t1([&] { EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(&first)); });
    while (&first != std::atomic_ref<duva_wait_sync_t *>(wait_sync_list).load()) {
        std::this_thread::yield();
    }
    std::atomic<bool> second_done{false};
    std::thread t2([&] {
        EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(&second));
        second_done = true;
    });
    while (true) {
        duva_mutex_lock(&wait_sync_lock);
        bool queued = &second == first.next;
        duva_mutex_unlock(&wait_sync_lock);
        if (queued) {
            break;
        }
        std::this_thread::yield();
    }
    duva_wait_sync_update(&first, 1, 0);
    t1.join();
    // The second is now the head and spins on its own count of two.
    while (&second != std::atomic_ref<duva_wait_sync_t *>(wait_sync_list).load()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(second_done);
    // The head spins: lowering the count is enough, no signal needed.
    std::atomic_ref<int32_t>(second.count).fetch_sub(2, std::memory_order_release);
    t2.join();
    EXPECT_TRUE(second_done);
    EXPECT_EQ(nullptr, wait_sync_list);
    duva_wait_sync_destroy(&first);
    duva_wait_sync_destroy(&second);
}

// The usual use: the waiter's object lives only for its wait, and the waiter
// destroys it as soon as the wait returns. The completing side must be done
// with the object (its mutex included) by the time the waiter can see the
// count reach 0, whether the waiter spins as head or sleeps behind another.
TEST(WaitSync, WaiterMayDestroyTheObjectOnceItsWaitReturns)
{
    for (const bool behind_head : {false, true}) {
        SCOPED_TRACE(behind_head ? "waiter sleeps behind a head" : "waiter spins as head");
        duva_wait_sync_t head;
        duva_wait_sync_init(&head, 1);
        std::thread head_waiter;
        if (behind_head) {
            head_waiter = std::thread([&] { EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(&head)); });
            while (&head != std::atomic_ref<duva_wait_sync_t *>(wait_sync_list).load()) {
                std::this_thread::yield();
            }
        }
        for (int round = 0; round < 50; ++round) {
            auto *sync = new duva_wait_sync_t;
            duva_wait_sync_init(sync, 1);
            std::thread completer([sync] { duva_wait_sync_update(sync, 1, 0); });
            EXPECT_EQ(DUVA_SUCCESS, duva_sync_wait_mt(sync));
            duva_wait_sync_destroy(sync);
            delete sync;
            completer.join();
        }
        if (behind_head) {
            duva_wait_sync_update(&head, 1, 0);
            head_waiter.join();
        }
        EXPECT_EQ(nullptr, wait_sync_list);
        duva_wait_sync_destroy(&head);
    }
}

} // namespace
