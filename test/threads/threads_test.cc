#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "threads/threads.h"

namespace
{

TEST(SyncLock, WakeupBeforeWaitReturnsAtOnce)
{
    duva_sync_lock_t lock;
    duva_sync_lock_construct(&lock);
    EXPECT_TRUE(lock.active);
    duva_sync_lock_wakeup(&lock);
    duva_sync_lock_wait(&lock); // must not block
    duva_sync_lock_wait(&lock); // nor a second time
    EXPECT_FALSE(lock.active);
    duva_sync_lock_destruct(&lock);
}

// The completion pattern: results stored before the wake-up are visible to
// the woken caller, however the two threads are scheduled.
TEST(SyncLock, WaiterSeesResultsOfTheWakingThread)
{
    for (int round = 0; round < 200; ++round) {
        struct {
            duva_sync_lock_t lock;
            int result;
        } caddy;
        duva_sync_lock_construct(&caddy.lock);
        caddy.result = 0;
        std::thread worker([&caddy, round] {
            caddy.result = round + 1;
            duva_sync_lock_wakeup(&caddy.lock);
        });
        duva_sync_lock_wait(&caddy.lock);
        EXPECT_EQ(round + 1, caddy.result);
        worker.join();
        duva_sync_lock_destruct(&caddy.lock);
    }
}

// The waiter may release the lock as soon as its wait returns, while the
// waking thread is still inside the wake-up: the waker must not touch the
// lock's memory once the waiter can see it woken (AddressSanitizer reports
// it otherwise). The lock lives on the heap and is freed before the join.
TEST(SyncLock, WaiterMayReleaseTheLockAtOnce)
{
    for (int round = 0; round < 500; ++round) {
        auto *lock = new duva_sync_lock_t;
        duva_sync_lock_construct(lock);
        std::thread worker([lock] { duva_sync_lock_wakeup(lock); });
        duva_sync_lock_wait(lock);
        duva_sync_lock_destruct(lock);
        delete lock;
        worker.join();
    }
}

// Every thread waiting on one completion is woken, those that slept before
// the wake-up and those that came after it.
TEST(SyncLock, WakeupWakesEveryWaiter)
{
    duva_sync_lock_t lock;
    duva_sync_lock_construct(&lock);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t) {
        waiters.emplace_back([&] {
            duva_sync_lock_wait(&lock);
            ++through;
        });
    }
    duva_sync_lock_wakeup(&lock);
    waiters.emplace_back([&] {
        duva_sync_lock_wait(&lock);
        ++through;
    });
    for (auto &t : waiters) {
        t.join();
    }
    EXPECT_EQ(5, through.load());
    duva_sync_lock_destruct(&lock);
}

// A lock used as a critical section also serves a waiter: it waits while a
// holder is inside and returns once the holder leaves.
TEST(SyncLock, WaitReturnsWhenTheHolderLeaves)
{
    duva_sync_lock_t lock;
    duva_sync_lock_construct(&lock);
    duva_sync_lock_wakeup(&lock);
    duva_sync_lock_acquire(&lock);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        duva_sync_lock_wait(&lock);
        returned = true;
    });
    EXPECT_FALSE(returned.load());
    duva_sync_lock_release(&lock);
    waiter.join();
    EXPECT_TRUE(returned.load());
    duva_sync_lock_destruct(&lock);
}

TEST(SyncLock, AcquireKeepsTwoThreadsApart)
{
    duva_sync_lock_t lock;
    duva_sync_lock_construct(&lock);
    duva_sync_lock_wakeup(&lock); // a freshly constructed lock is held
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0;
    auto body = [&] {
        for (int i = 0; i < 2000; ++i) {
            duva_sync_lock_acquire(&lock);
            if (1 != ++inside) {
                ++overlaps;
            }
            ++counter;
            --inside;
            duva_sync_lock_release(&lock);
        }
    };
    std::thread a(body);
    std::thread b(body);
    a.join();
    b.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(4000, counter);
    duva_sync_lock_destruct(&lock);
}

TEST(SyncLock, GlobalLockGuardsACounter)
{
    EXPECT_FALSE(duva_global_lock.active);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 1000; ++i) {
                duva::SyncLockGuard g(&duva_global_lock);
                ++counter;
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(4000, counter);
    EXPECT_FALSE(duva_global_lock.active);
}

// With a spin window set, a completion still reaches its waiter with its
// results, also when the waiter frees the lock at once: whether the answer
// comes while the waiter spins (a window far longer than the answer takes)
// or after it has gone to sleep (a window of one nanosecond).
TEST(SpinWait, CompletionsReachSpinningWaiters)
{
    struct Case {
        const char *name;
        uint32_t ns;
    };
    for (const Case &c :
         {Case{"answer within the window", 1000000000u}, Case{"answer after the window", 1u}}) {
        SCOPED_TRACE(c.name);
        duva_sync_set_spin(c.ns, 1);
        for (int round = 0; round < 300; ++round) {
            struct Caddy {
                duva_sync_lock_t lock;
                int result = 0;
            };
            auto *caddy = new Caddy;
            duva_sync_lock_construct(&caddy->lock);
            std::thread worker([caddy, round] {
                caddy->result = round + 1;
                duva_sync_lock_wakeup(&caddy->lock);
            });
            duva_sync_lock_wait(&caddy->lock);
            EXPECT_EQ(round + 1, caddy->result);
            duva_sync_lock_destruct(&caddy->lock);
            delete caddy;
            worker.join();
        }
    }
    duva_sync_set_spin(0, 0);
}

// A crowded node (the job alone has more processes on it than this process
// has processors) starts with no window, and so does one with no window set.
TEST(SpinWait, StartsOffWhenTheJobOutnumbersTheProcessors)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
    const auto cpus = static_cast<uint32_t>(CPU_COUNT(&set));
    struct Case {
        uint32_t ns;
        uint32_t local_procs;
        int64_t window;
        bool crowded;
    };
    const Case cases[] = {
        {50000, 0, 50000, false},    // the job's size on the node is not known
        {50000, 1, 50000, false},    // one process
        {50000, cpus, 50000, false}, // one processor each
        {50000, cpus + 1, 0, true},  // one process too many
        {0, 1, 0, false},            // no window
        {0, cpus + 1, 0, true},      // no window on a crowded node
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ns << " ns, " << c.local_procs << " processes on "
                                        << cpus << " processors");
        EXPECT_EQ(c.crowded, duva_sync_set_spin(c.ns, c.local_procs));
        EXPECT_EQ(c.window, duva_sync_spin_window_ns());
        // Waits are timed wherever a window may open.
        EXPECT_EQ(0 != c.ns, duva_sync_spin_allowed());
        if (0 == c.window) {
            // Not spinning: the look at an unchanged word returns at once.
            uint32_t word = 0;
            EXPECT_FALSE(duva_sync_word_spin(&word, 0));
        }
    }
    // A word that changed already ends the spin at once.
    duva_sync_set_spin(1000000000u, 1);
    uint32_t word = 1;
    EXPECT_TRUE(duva_sync_spin_allowed());
    EXPECT_TRUE(duva_sync_word_spin(&word, 0));
    duva_sync_set_spin(0, 0);
}

// The window follows the waits noted: twice their recent average, between
// the shortest window and kStretch times it, and back to the shortest while
// the waits last longer than the longest window would cover. Each step
// notes 80 waits of one length, enough for the average to settle.
TEST(SpinWindow, FollowsTheWaitsNoted)
{
    constexpr int64_t floor = 50000;
    constexpr int64_t cap = floor * duva::SpinWindow::kStretch;
    struct Step {
        const char *name;
        int64_t waited; // ns, each of the 40 waits
        int64_t low;    // the window afterwards lies within [low, high]
        int64_t high;
    };
    const Step steps[] = {
        {"answers at once keep the shortest window", 0, floor, floor},
        {"answers within it keep it", 20000, floor, floor},
        {"slower answers widen it to twice their time", 200000, 390000, 400000},
        {"answers near the longest window are capped", 800000, cap, cap},
        {"waits beyond any window fall back to the shortest", 50000000, floor, floor},
        {"waits far beyond weigh no more than a long one", INT64_MAX, floor, floor},
        {"answers coming fast again narrow it", 30000, 59000, 61000},
        {"a clock going back counts as no wait", -1000000, floor, floor},
    };
    duva::SpinWindow w;
    w.reset(floor);
    EXPECT_EQ(floor, w.window());
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        for (int i = 0; i < 80; ++i) {
            w.note(s.waited);
        }
        EXPECT_LE(s.low, w.window());
        EXPECT_GE(s.high, w.window());
    }
    // A long wait among fast answers moves the window by an eighth only.
    w.reset(floor);
    for (int i = 0; i < 40; ++i) {
        w.note(30000);
    }
    w.note(10 * cap);
    EXPECT_GE(2 * (30000 + 2 * cap / 8), w.window());
    EXPECT_LT(cap / 2, w.window());
    // Reset forgets the waits; no shortest window means no spinning at all.
    w.reset(floor);
    EXPECT_EQ(floor, w.window());
    w.reset(0);
    w.note(200000);
    EXPECT_EQ(0, w.window());
}

// On a crowded node the window is the shortest while more than three
// quarters of the recent waits ended within twice it (slow ones weighing
// twice as much), and 0 otherwise; it starts at 0.
TEST(SpinWindow, OnACrowdedNodeOpensOnlyForFastAnswers)
{
    constexpr int64_t floor = 50000;
    constexpr int64_t fast = 30000;
    constexpr int64_t slow = 5000000;
    struct Step {
        const char *name;
        std::vector<int64_t> waits; // ns, in order
        int64_t window;             // afterwards
    };
    const Step steps[] = {
        {"no wait seen yet", {}, 0},
        {"a few fast answers are not enough", std::vector<int64_t>(8, fast), 0},
        {"a run of fast answers opens it", std::vector<int64_t>(4, fast), floor},
        {"answers of twice the window still count as fast", std::vector<int64_t>(40, 2 * floor),
         floor},
        {"the first slow answer after many fast ones closes it", {slow}, 0},
        {"the next fast one opens it again", {fast}, floor},
        {"two slow answers need more fast ones", {slow, slow, fast, fast}, 0},
        {"answers just beyond twice the window are slow", std::vector<int64_t>(40, 2 * floor + 1),
         0},
        {"three fast answers in four keep it closed",
         {fast, fast, fast, slow, fast, fast, fast, slow, fast, fast, fast, slow,
          fast, fast, fast, slow, fast, fast, fast, slow, fast, fast, fast},
         0},
    };
    duva::SpinWindow w;
    w.reset(floor, true);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        for (int64_t waited : s.waits) {
            w.note(waited);
        }
        EXPECT_EQ(s.window, w.window());
    }
    // Reset on an uncrowded node opens the shortest window at once.
    w.reset(floor, false);
    EXPECT_EQ(floor, w.window());
    w.reset(floor, true);
    EXPECT_EQ(0, w.window());
}

// The process's window starts again from the shortest whenever spinning is
// set, and reads 0 while it is off; completion waits feed it.
TEST(SpinWait, SettingTheWindowStartsItAgain)
{
    duva::spin_window().reset(50000);
    for (int i = 0; i < 40; ++i) {
        duva::spin_window().note(400000);
    }
    duva_sync_set_spin(50000, 1);
    EXPECT_EQ(50000, duva_sync_spin_window_ns());
    duva_sync_set_spin(0, 0);
    EXPECT_EQ(0, duva_sync_spin_window_ns());
    duva::spin_window().note(400000);
    EXPECT_EQ(0, duva_sync_spin_window_ns());

    // A wait that finds its answer there already notes nothing: it says
    // nothing about how long answers take.
    duva_sync_set_spin(1000000000u, 1);
    const int64_t before = duva::spin_window().estimate();
    for (int round = 0; round < 40; ++round) {
        duva_sync_lock_t lock;
        duva_sync_lock_construct(&lock);
        duva_sync_lock_wakeup(&lock);
        duva_sync_lock_wait(&lock);
        duva_sync_lock_destruct(&lock);
    }
    EXPECT_EQ(before, duva::spin_window().estimate());
    // A wait that finds the work running notes how long it took (well under
    // the second-long window). Which of the two a round is depends on
    // whether the waker ran first; across many rounds some wait does.
    for (int round = 0; round < 1000 && before == duva::spin_window().estimate(); ++round) {
        duva_sync_lock_t lock;
        duva_sync_lock_construct(&lock);
        std::thread worker([&lock] { duva_sync_lock_wakeup(&lock); });
        duva_sync_lock_wait(&lock);
        worker.join();
        duva_sync_lock_destruct(&lock);
    }
    EXPECT_GT(before, duva::spin_window().estimate());
    duva_sync_set_spin(0, 0);
}

TEST(Mutex, TwoThreadsNeverInsideTogether)
{
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "plain");
        duva_mutex_t *m = recursive ? DUVA_NEW(duva_recursive_mutex_t) : DUVA_NEW(duva_mutex_t);
        ASSERT_NE(nullptr, m);
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        auto body = [&] {
            for (int i = 0; i < 5000; ++i) {
                duva::MutexGuard g(m);
                if (1 != ++inside) {
                    ++overlaps;
                }
                --inside;
            }
        };
        std::thread a(body);
        std::thread b(body);
        a.join();
        b.join();
        EXPECT_EQ(0, overlaps.load());
        DUVA_RELEASE(m);
    }
}

TEST(Mutex, RecursiveMutexLocksTwiceOnOneThread)
{
    duva_recursive_mutex_t *m = DUVA_NEW(duva_recursive_mutex_t);
    duva_mutex_lock(m);
    EXPECT_EQ(0, duva_mutex_trylock(m));
    duva_mutex_unlock(m);
    duva_mutex_unlock(m);
    DUVA_RELEASE(m);

    duva_mutex_t *plain = DUVA_NEW(duva_mutex_t);
    duva_mutex_lock(plain);
    EXPECT_NE(0, duva_mutex_trylock(plain));
    duva_mutex_unlock(plain);
    DUVA_RELEASE(plain);
}

void *record_self(duva_thread_t *t)
{
    auto *seen = static_cast<std::atomic<bool> *>(t->t_arg);
    seen->store(duva_thread_self_compare(t));
    return t->t_arg;
}

TEST(Thread, StartJoinAndSelfCompare)
{
    duva_thread_t *t = DUVA_NEW(duva_thread_t);
    ASSERT_NE(nullptr, t);
    EXPECT_FALSE(duva_thread_self_compare(t));
    EXPECT_EQ(DUVA_ERROR, duva_thread_start(t)); // no body
    std::atomic<bool> seen{false};
    t->t_run = record_self;
    t->t_arg = &seen;
    ASSERT_EQ(DUVA_SUCCESS, duva_thread_start(t));
    EXPECT_FALSE(duva_thread_self_compare(t));
    void *value = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_thread_join(t, &value));
    EXPECT_EQ(&seen, value);
    EXPECT_TRUE(seen.load());
    EXPECT_EQ(DUVA_THREAD_INVALID_HANDLE, t->t_handle);
    DUVA_RELEASE(t);

    duva_thread_t *self = duva_thread_get_self();
    ASSERT_NE(nullptr, self);
    EXPECT_TRUE(duva_thread_self_compare(self));
    EXPECT_EQ(0, duva_thread_kill(self, 0));
    DUVA_RELEASE(self);
}

std::atomic<int> destructed{0};
void count_destruct(void *value)
{
    destructed += *static_cast<int *>(value);
}

TEST(ThreadSpecificData, OnlyKeysOfTheMainThreadAreDestructed)
{
    EXPECT_EQ(0, duva_tsd_keys_destruct()); // empty registry: nothing
    duva_thread_set_main();
    unsigned generation = duva_tsd_generation();

    duva_tsd_key_t main_key;
    ASSERT_EQ(0, duva_tsd_key_create(&main_key, count_destruct));
    int main_value = 1;
    duva_tsd_setspecific(main_key, &main_value);

    duva_tsd_key_t bare_key;
    ASSERT_EQ(0, duva_tsd_key_create(&bare_key, nullptr));
    int bare_value = 7;
    duva_tsd_setspecific(bare_key, &bare_value);

    // A key created on another thread is not registered.
    duva_tsd_key_t other_key;
    std::thread([&other_key] {
        ASSERT_EQ(0, duva_tsd_key_create(&other_key, count_destruct));
    }).join();
    int other_value = 100;
    duva_tsd_setspecific(other_key, &other_value);

    EXPECT_EQ(0, duva_tsd_keys_destruct());
    EXPECT_EQ(1, destructed.load());
    EXPECT_NE(generation, duva_tsd_generation());
    EXPECT_EQ(&other_value, duva_tsd_getspecific(other_key));
    // The registry is empty now: a second pass calls nothing.
    EXPECT_EQ(0, duva_tsd_keys_destruct());
    EXPECT_EQ(1, destructed.load());
    duva_tsd_setspecific(other_key, nullptr);
}

} // namespace
