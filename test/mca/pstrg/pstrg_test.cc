/*
 * Exercises a storage query that is passed to several modules and whose answers are merged into
 * one callback. The fixture opens the framework and selects the real modules, and a test may put
 * its own modules in front of them. Those answer from inside the query or from threads held back
 * by flags under late_lock, and Done records what finally reaches the caller. The fixture's
 * query() must be used to start a query, since it raises the flag that lets the first thread go
 * on. Threads have to be joined before the framework is closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/duva_globals.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/pstrg/base/base.h"

namespace
{

// Test storage modules that answer later from a thread of their own,
// delivering one result each. The first answers once the query has returned
// and the second once the first has, so the test, not the timing of the
// threads, fixes the order.
std::mutex late_lock;
std::condition_variable late_cv;
bool query_returned = false;
bool first_answered = false;
std::vector<std::thread> late_threads;

// Starts a thread that delivers one result through cbfunc. Order 2 waits for first_answered, which
// only the Order 1 thread sets, so a test that adds the second module without the first would hang
// when joining.
template <int Order>
duva_status_t answer_later(duva_query_t[], size_t, duva_list_t *, duva_pstrg_query_cbfunc_t cbfunc,
                           void *cbdata)
{
    // Guards late_threads while it grows. The query must therefore be called without late_lock
    // held, or this would deadlock on a mutex that is not recursive.
    std::lock_guard<std::mutex> g(late_lock);
    late_threads.emplace_back([=] {
        {
            std::unique_lock<std::mutex> l(late_lock);
            late_cv.wait(l, [] { return 1 == Order ? query_returned : first_answered; });
        }
        // The list lives on this thread's stack, so whoever receives it through cbfunc can use it
        // only until that call returns.
        duva_list_t results;
        DUVA_CONSTRUCT(&results, duva_list_t);
        auto *r = DUVA_NEW(duva_pstrg_query_results_t);
        auto *entry = DUVA_NEW(duva_infolist_t);
        snprintf(entry->info.key, sizeof(entry->info.key), "answer.%s",
                 1 == Order ? "first" : "second");
        duva_list_append(&r->results, &entry->super);
        duva_list_append(&results, &r->super);
        // Called after the inner scope has released late_lock, so the callback can run for any
        // length of time without blocking the others.
        cbfunc(DUVA_SUCCESS, &results, cbdata);
        DUVA_DESTRUCT(&results);
        // The flag goes up only once cbfunc has returned, so the second answer cannot overlap the
        // handling of the first.
        if (1 == Order) {
            std::lock_guard<std::mutex> l(late_lock);
            first_answered = true;
            late_cv.notify_all();
        }
    });
    return DUVA_OPERATION_IN_PROGRESS;
}

// Answers from inside the query, on the caller's thread.
duva_status_t answer_inline(duva_query_t[], size_t, duva_list_t *, duva_pstrg_query_cbfunc_t cbfunc,
                            void *cbdata)
{
    cbfunc(DUVA_ERR_NO_PERMISSIONS, nullptr, cbdata);
    return DUVA_OPERATION_IN_PROGRESS;
}

duva_pstrg_base_module_t soon = {"soon", nullptr, nullptr, answer_later<1>};
duva_pstrg_base_module_t late = {"late", nullptr, nullptr, answer_later<2>};
duva_pstrg_base_module_t inline_module = {"inline", nullptr, nullptr, answer_inline};

// Collects what the final callback delivers. The mutex guards the other fields, because the
// callback may run on a module's thread while the test waits.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    duva_status_t status = 1;
    std::vector<std::string> keys;
    std::thread::id thread;

    static void cb(duva_status_t status, duva_list_t *results, void *cbdata)
    {
        auto *d = static_cast<Done *>(cbdata);
        std::lock_guard<std::mutex> g(d->m);
        ++d->calls;
        d->status = status;
        d->thread = std::this_thread::get_id();
        duva_pstrg_query_results_t *r;
        DUVA_LIST_FOREACH(r, results, duva_pstrg_query_results_t)
        {
            duva_infolist_t *e;
            DUVA_LIST_FOREACH(e, &r->results, duva_infolist_t)
            {
                // The key is copied into a string, so it stays valid after the result list is
                // gone.
                d->keys.emplace_back(e->info.key);
            }
        }
        d->cv.notify_all();
    }
};

class Pstrg : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // These flags are globals and keep their values between tests; a leftover true would let
        // the threads answer too early.
        query_returned = false;
        first_answered = false;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pstrg_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_pstrg_base_select());
    }
    void TearDown() override
    {
        // Threads are joined before the framework they call into is closed. Tests that join by
        // themselves clear the vector, as joining a thread twice throws.
        for (auto &t : late_threads) {
            t.join();
        }
        late_threads.clear();
        duva_mca_base_framework_close(&duva_pstrg_base_framework);
        duva_mca_base_var_finalize();
    }
    // Puts the module at the head of the list whatever its priority, so the one added last stands
    // first: adding late and then soon gives soon, late, lustre, vfs.
    static void add(duva_pstrg_base_module_t *m, int pri)
    {
        auto *a = DUVA_NEW(duva_pstrg_active_module_t);
        a->pri = pri;
        a->module = m;
        a->component = nullptr;
        duva_list_prepend(&duva_pstrg_base.actives, &a->super);
    }
    duva_status_t query(Done *done)
    {
        duva_list_t results;
        DUVA_CONSTRUCT(&results, duva_list_t);
        duva_status_t rc = duva_pstrg.query(nullptr, 0, &results, Done::cb, done);
        DUVA_DESTRUCT(&results);
        // Taken only after the query has returned, since the modules lock it themselves. Raising
        // the flag here guarantees that the first late answer arrives after the return.
        std::lock_guard<std::mutex> g(late_lock);
        query_returned = true;
        late_cv.notify_all();
        return rc;
    }
};

TEST_F(Pstrg, TheRealModulesAnswerNotFoundAtOnce)
{
    std::vector<std::string> names;
    duva_pstrg_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_pstrg_base.actives, duva_pstrg_active_module_t)
    {
        names.emplace_back(a->module->name);
    }
    EXPECT_EQ((std::vector<std::string>{"lustre", "vfs"}), names);
    Done done;
    // When nobody has an answer the return code alone says so, and the callback must not run as
    // well.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, query(&done));
    EXPECT_EQ(0, done.calls);
}

TEST_F(Pstrg, TwoModulesAnsweringLaterGiveOneCallbackAfterTheSecond)
{
    add(&late, 30);
    add(&soon, 20);
    Done done;
    ASSERT_EQ(DUVA_SUCCESS, query(&done));
    {
        std::unique_lock<std::mutex> g(done.m);
        // The predicate covers a callback that ran before the wait began; the ten seconds only
        // keep a failure from hanging the test.
        ASSERT_TRUE(done.cv.wait_for(g, std::chrono::seconds(10), [&] { return done.calls > 0; }));
    }
    // Joining before the checks lets both threads finish, so a surplus callback would be counted,
    // and done can then be read without its lock.
    for (auto &t : late_threads) {
        t.join();
    }
    late_threads.clear();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(DUVA_SUCCESS, done.status);
    EXPECT_EQ((std::vector<std::string>{"answer.first", "answer.second"}), done.keys);
    EXPECT_NE(std::this_thread::get_id(), done.thread);
}

// A module that calls back from inside its query neither deadlocks nor
// finishes the query before the other modules were asked.
TEST_F(Pstrg, AModuleAnsweringInlineFinishesAfterTheWalk)
{
    // The inline module is added last and so stands first in the list, with the soon module still
    // behind it when it calls back.
    add(&soon, 20);
    add(&inline_module, 40);
    Done done;
    ASSERT_EQ(DUVA_SUCCESS, query(&done));
    for (auto &t : late_threads) {
        t.join();
    }
    late_threads.clear();
    EXPECT_EQ(1, done.calls);
    // The inline module's error becomes the overall status, yet the key delivered by the other
    // module is still passed on.
    EXPECT_EQ(DUVA_ERR_NO_PERMISSIONS, done.status);
    EXPECT_EQ((std::vector<std::string>{"answer.first"}), done.keys);
}

TEST(PstrgClosed, AQueryBeforeOpenIsNotFound)
{
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_pstrg.query(nullptr, 0, nullptr, nullptr, nullptr));
}

TEST(PstrgClosed, CloseWithoutSelectLeavesTheFrameworkOpen)
{
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pstrg_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    duva_mca_base_framework_close(&duva_pstrg_base_framework);
    EXPECT_TRUE(duva_pstrg_base.opened);
    duva_mca_base_var_finalize();
}

} // namespace
