#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

#include "include/duva_globals.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"

// Thread-creation seam: while set, the library's thread start fails as it
// would when the system is out of threads. Every other caller of
// pthread_create in this program reaches the real one.
namespace
{
std::atomic<bool> fail_thread_create{false};
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg)
{
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*) (void *), void *);
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (fail_thread_create.load()) {
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

namespace
{

constexpr const char *kDefault = DUVA_PROGRESS_THREAD_DEFAULT_NAME;

// What the handlers saw. Written only on the progress thread; read by the
// test after the callers have been woken, which orders the accesses.
struct HandlerLog {
    pthread_t progress_thread{};
    bool have_thread = false;
    long handled = 0;
    long on_wrong_thread = 0;
};
HandlerLog handler_log;

void note_handler_thread()
{
    if (!handler_log.have_thread) {
        handler_log.progress_thread = pthread_self();
        handler_log.have_thread = true;
    } else if (!pthread_equal(handler_log.progress_thread, pthread_self())) {
        ++handler_log.on_wrong_thread;
    }
    ++handler_log.handled;
}

// The work of one shifted call: runs on the progress thread, answers through
// the caddy's completion and releases the caddy.
void shifted_work(int, short, void *arg)
{
    auto *cd = static_cast<duva_shift_caddy_t *>(arg);
    note_handler_thread();
    if (nullptr != cd->cbfunc.opfn) {
        cd->cbfunc.opfn(static_cast<duva_status_t>(cd->tag), cd->cbdata);
    }
    DUVA_RELEASE(cd);
}

// A blocking call as every subsystem makes it: fill a caddy whose
// completion completes the caller's Wait, shift it, wait, read the result.
duva_status_t blocking_call(uint32_t value)
{
    duva::ptl::Wait w;
    auto *cd = DUVA_NEW(duva_shift_caddy_t);
    cd->tag = value;
    cd->cbfunc.opfn = duva::ptl::wait_op_done;
    cd->cbdata = &w;
    DUVA_THREADSHIFT(cd, shifted_work);
    return w.wait();
}

class ProgressThreadTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        handler_log = HandlerLog{};
        duva_globals.external_progress = false;
    }

    void StartDefault()
    {
        duva_globals.evbase = duva_progress_thread_init(nullptr);
        ASSERT_NE(nullptr, duva_globals.evbase);
        ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_start(nullptr));
    }

    void TearDown() override
    {
        duva_progress_thread_stop(nullptr);
        duva_globals.evbase = nullptr;
        duva_globals.external_progress = false;
    }
};

TEST_F(ProgressThreadTest, FourCallersShiftTenThousandBlockingCallsOntoTheProgressThread)
{
    StartDefault();
    constexpr int kCallers = 4;
    constexpr int kCallsEach = 2500;
    std::vector<std::thread> callers;
    std::vector<pthread_t> caller_ids(kCallers);
    std::atomic<long> wrong_results{0};
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            caller_ids[t] = pthread_self();
            for (int i = 0; i < kCallsEach; ++i) {
                const uint32_t value = static_cast<uint32_t>(t * kCallsEach + i);
                if (static_cast<duva_status_t>(value) != blocking_call(value)) {
                    ++wrong_results;
                }
            }
        });
    }
    for (auto &c : callers) {
        c.join();
    }
    EXPECT_EQ(0, wrong_results.load());
    EXPECT_EQ(kCallers * kCallsEach, handler_log.handled);
    EXPECT_EQ(0, handler_log.on_wrong_thread);
    ASSERT_TRUE(handler_log.have_thread);
    for (pthread_t id : caller_ids) {
        EXPECT_FALSE(pthread_equal(id, handler_log.progress_thread));
    }
    EXPECT_FALSE(pthread_equal(pthread_self(), handler_log.progress_thread));
}

TEST_F(ProgressThreadTest, NonBlockingShiftsAllRunBeforeALaterBlockingOne)
{
    StartDefault();
    constexpr int kCallers = 4;
    constexpr int kCallsEach = 2500;
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([] {
            for (int i = 0; i < kCallsEach; ++i) {
                auto *cd = DUVA_NEW(duva_shift_caddy_t);
                DUVA_THREADSHIFT(cd, shifted_work);
            }
        });
    }
    for (auto &c : callers) {
        c.join();
    }
    // Activations run in the order they were made, so one blocking round trip
    // after all of them proves that every earlier one has run.
    EXPECT_EQ(7, blocking_call(7));
    EXPECT_EQ(kCallers * kCallsEach + 1, handler_log.handled);
    EXPECT_EQ(0, handler_log.on_wrong_thread);
}

// Shifts made on the progress thread itself (from a handler) run in the same
// loop as those other threads hand over; each runs once, and each thread's
// shifts run in the order it made them.
TEST_F(ProgressThreadTest, ShiftsFromHandlersAndFromOtherThreadsEachRunOnceInOrder)
{
    StartDefault();
    constexpr int kCallers = 3;
    constexpr int kCallsEach = 2000;
    struct Shift {
        duva_event_t ev;
        int caller;
        int seq;
    };
    // Touched only by handlers, on the progress thread.
    static std::vector<int> last_seen;
    static long nested_runs;
    static long out_of_order;
    last_seen.assign(kCallers, -1);
    nested_runs = 0;
    out_of_order = 0;
    static constexpr duva_event_cbfunc_t nested = [](int, short, void *arg) {
        note_handler_thread();
        ++nested_runs;
        delete static_cast<Shift *>(arg);
    };
    auto handler = [](int, short, void *arg) {
        auto *sh = static_cast<Shift *>(arg);
        note_handler_thread();
        if (sh->seq != last_seen[sh->caller] + 1) {
            ++out_of_order;
        }
        last_seen[sh->caller] = sh->seq;
        // A shift from inside the loop, as reply and timer handlers make them.
        duva_threadshift(&sh->ev, nullptr, nested, sh);
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([t, handler] {
            for (int i = 0; i < kCallsEach; ++i) {
                auto *sh = new Shift{{}, t, i};
                duva_threadshift(&sh->ev, nullptr, handler, sh);
            }
        });
    }
    for (auto &c : callers) {
        c.join();
    }
    // The first blocking call runs after every shift above; the second after
    // every shift their handlers made, which the first may have overtaken.
    EXPECT_EQ(1, blocking_call(1));
    EXPECT_EQ(2, blocking_call(2));
    EXPECT_EQ(0, out_of_order);
    EXPECT_EQ(kCallers * kCallsEach, nested_runs);
    EXPECT_EQ(2 * kCallers * kCallsEach + 2, handler_log.handled);
    EXPECT_EQ(0, handler_log.on_wrong_thread);
}

TEST_F(ProgressThreadTest, SecondInitSharesTheBaseAndOnlyTheSecondStopRemovesTheThread)
{
    duva_event_base_t *first = duva_progress_thread_init("named-one");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, duva_progress_thread_init("named-one"));
    EXPECT_NE(first, duva_progress_thread_init("named-two"));
    ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_start("named-one"));

    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_stop("named-one"));
    // Still running: a shift onto its base is still served.
    duva_globals.evbase = first;
    EXPECT_EQ(3, blocking_call(3));

    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_stop("named-one"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_start("named-one"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_stop("named-one"));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_stop("named-two"));
    duva_globals.evbase = nullptr;
}

TEST_F(ProgressThreadTest, StatusOfEachOperation)
{
    ASSERT_NE(nullptr, duva_progress_thread_init("busy"));
    ASSERT_NE(nullptr, duva_progress_thread_init("idle"));
    ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_start("busy"));

    struct Case {
        const char *what;
        duva_status_t got;
        duva_status_t want;
    };
    const Case cases[] = {
        {"start running", duva_progress_thread_start("busy"), DUVA_SUCCESS},
        {"resume running", duva_progress_thread_resume("busy"), DUVA_ERR_RESOURCE_BUSY},
        {"finalize in use", duva_progress_thread_finalize("busy"), DUVA_SUCCESS},
        {"pause idle", duva_progress_thread_pause("idle"), DUVA_SUCCESS},
        {"start unknown", duva_progress_thread_start("nobody"), DUVA_ERR_NOT_FOUND},
        {"stop unknown", duva_progress_thread_stop("nobody"), DUVA_ERR_NOT_FOUND},
        {"finalize unknown", duva_progress_thread_finalize("nobody"), DUVA_ERR_NOT_FOUND},
        {"pause unknown", duva_progress_thread_pause("nobody"), DUVA_ERR_NOT_FOUND},
        {"resume unknown", duva_progress_thread_resume("nobody"), DUVA_ERR_NOT_FOUND},
        {"default never made", duva_progress_thread_start(nullptr), DUVA_ERR_NOT_FOUND},
        {"pause busy", duva_progress_thread_pause("busy"), DUVA_SUCCESS},
        {"resume paused", duva_progress_thread_resume("busy"), DUVA_SUCCESS},
        {"resume again", duva_progress_thread_resume("busy"), DUVA_ERR_RESOURCE_BUSY},
        {"stop busy", duva_progress_thread_stop("busy"), DUVA_SUCCESS},
        {"stop idle", duva_progress_thread_stop("idle"), DUVA_SUCCESS},
        {"stop gone", duva_progress_thread_stop("idle"), DUVA_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got);
    }
}

TEST(ProgressThreadBeforeInit, EveryOperationIsNotFound)
{
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_start(nullptr));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_stop("x"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_finalize(nullptr));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_pause(kDefault));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_resume(nullptr));
    DUVa_Progress(); // no default tracker: returns at once
}

TEST_F(ProgressThreadTest, PauseKeepsBoundEventsUntilResume)
{
    StartDefault();
    ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_pause(nullptr));
    duva::ptl::Wait w;
    auto *cd = DUVA_NEW(duva_shift_caddy_t);
    cd->tag = 11;
    cd->cbfunc.opfn = duva::ptl::wait_op_done;
    cd->cbdata = &w;
    DUVA_THREADSHIFT(cd, shifted_work);
    // Nothing runs the paused loop; the event waits in the base.
    EXPECT_EQ(0, handler_log.handled);
    ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_resume(nullptr));
    EXPECT_EQ(11, w.wait());
}

TEST_F(ProgressThreadTest, ExternalProgressLeavesTheDefaultLoopToTheHost)
{
    duva_globals.external_progress = true;
    duva_globals.evbase = duva_progress_thread_init(nullptr);
    ASSERT_NE(nullptr, duva_globals.evbase);
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_start(nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_resume(nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_pause(nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_finalize(nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_stop(nullptr));

    duva::ptl::Wait w;
    auto *cd = DUVA_NEW(duva_shift_caddy_t);
    cd->tag = 5;
    cd->cbfunc.opfn = duva::ptl::wait_op_done;
    cd->cbdata = &w;
    DUVA_THREADSHIFT(cd, shifted_work);
    EXPECT_EQ(0, handler_log.handled); // no thread of ours runs the loop

    DUVa_Progress(); // the host's pass runs the activated event here
    EXPECT_EQ(1, handler_log.handled);
    EXPECT_TRUE(pthread_equal(pthread_self(), handler_log.progress_thread));
    EXPECT_EQ(5, w.wait());

    // The tracker is still there: with the flag cleared it can be stopped,
    // after which DUVa_Progress has nothing to run and returns at once.
    duva_globals.external_progress = false;
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_stop(nullptr));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_stop(nullptr));
    DUVa_Progress();
}

TEST_F(ProgressThreadTest, TrackerWhoseThreadCannotStartIsRemoved)
{
    ASSERT_NE(nullptr, duva_progress_thread_init("doomed"));
    fail_thread_create = true;
    const duva_status_t rc = duva_progress_thread_start("doomed");
    fail_thread_create = false;
    EXPECT_NE(DUVA_SUCCESS, rc);
    // Released and off the list: no later call reaches freed memory.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_start("doomed"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_stop("doomed"));
    // A new tracker of that name works normally.
    ASSERT_NE(nullptr, duva_progress_thread_init("doomed"));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_start("doomed"));
    EXPECT_EQ(DUVA_SUCCESS, duva_progress_thread_stop("doomed"));
}

TEST_F(ProgressThreadTest, RepeatedInitAndStopCyclesInOneProcess)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        StartDefault();
        EXPECT_EQ(cycle, blocking_call(static_cast<uint32_t>(cycle)));
        ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_stop(nullptr));
        handler_log = HandlerLog{};
    }
}

} // namespace
