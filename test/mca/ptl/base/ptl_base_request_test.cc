// The request helper's wait and its one hand-off to the progress thread,
// against a real progress thread: a completion handed on (here to a timer)
// ends the wait with its status, a refusal ends it at once, and work that
// is already on the progress thread runs there without waiting for itself.
#include <gtest/gtest.h>

#include <event2/event.h>
#include <pthread.h>

#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_test_util.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"

namespace
{

class RequestWaitTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        duva_globals.evbase = duva_progress_thread_init(nullptr);
        ASSERT_NE(nullptr, duva_globals.evbase);
        ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_start(nullptr));
    }

    void TearDown() override
    {
        duva_progress_thread_stop(nullptr);
        duva_globals.evbase = nullptr;
    }
};

// A completion that comes later, from a timer of the progress thread.
struct Later {
    duva_event_t timer;
    duva::ptl::Wait *w = nullptr;
    duva_status_t status = DUVA_SUCCESS;
    pthread_t ran_on{};
};

duva_status_t arm(Later *later, duva::ptl::Wait *w)
{
    later->w = w;
    later->ran_on = pthread_self();
    duva_event_assign(
        &later->timer, duva_globals.evbase, -1, 0,
        [](int, short, void *arg) {
            auto *l = static_cast<Later *>(arg);
            l->w->complete(l->status);
        },
        later);
    struct timeval tv = {0, 1000};
    event_add(&later->timer, &tv);
    return DUVA_SUCCESS;
}

TEST_F(RequestWaitTest, RunShiftedEndsWithTheStatusOfTheCompletionItHandedOn)
{
    const struct {
        const char *name;
        duva_status_t completed;
    } cases[] = {{"success", DUVA_SUCCESS},
                 {"a failure", DUVA_ERR_TIMEOUT},
                 {"done at once", DUVA_OPERATION_SUCCEEDED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Later later;
        later.status = c.completed;
        duva::ptl::Wait w;
        const duva_status_t rc =
            w.run_shifted([&](duva::ptl::Wait *wp) { return arm(&later, wp); });
        EXPECT_EQ(c.completed, rc);
        EXPECT_TRUE(w.waited);
        // The start ran on the progress thread, not on the caller's.
        EXPECT_FALSE(pthread_equal(pthread_self(), later.ran_on));
    }
}

TEST_F(RequestWaitTest, ARefusalOfTheStartEndsTheWaitWithIt)
{
    duva::ptl::Wait w;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              w.run_shifted([](duva::ptl::Wait *) { return DUVA_ERR_BAD_PARAM; }));

    // The blocking form of a non-blocking half that refuses waits for
    // nothing, and a completion done at once is returned as it came.
    duva::ptl::Wait refused;
    EXPECT_EQ(DUVA_ERR_UNREACH, refused.run([](duva::ptl::Wait *) { return DUVA_ERR_UNREACH; }));
    EXPECT_FALSE(refused.waited);
    duva::ptl::Wait inline_done;
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
              inline_done.run([](duva::ptl::Wait *) { return DUVA_OPERATION_SUCCEEDED; }));
    EXPECT_FALSE(inline_done.waited);
}

TEST_F(RequestWaitTest, WorkOnTheProgressThreadRunsThereAtOnce)
{
    pthread_t outer{};
    pthread_t inner{};
    duva_status_t nested = DUVA_ERROR;
    bool ran = false;
    ASSERT_TRUE(duva::ptl::on_progress_thread([&] {
        outer = pthread_self();
        // Both hand-offs run their work here instead of waiting for the
        // thread that would have to run it.
        EXPECT_TRUE(duva::ptl::on_progress_thread([&] { ran = true; }));
        duva::ptl::Wait w;
        nested = w.run_shifted([&](duva::ptl::Wait *wp) {
            inner = pthread_self();
            wp->complete(DUVA_ERR_NOT_FOUND);
            return DUVA_SUCCESS;
        });
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, nested);
    EXPECT_TRUE(pthread_equal(outer, inner));
    EXPECT_FALSE(pthread_equal(pthread_self(), outer));
}

// A counted array goes as a DUVA_SIZE count and its items; a count of more
// items than one pack takes is refused before anything is packed, instead of
// being cut to 32 bits so that the count promises items that never follow.
class RequestPacker : public ::testing::Test
{
  protected:
    void SetUp() override { duva_output_init(); }
    void TearDown() override { duva_output_finalize(); }
};

TEST_F(RequestPacker, ACountedArrayTooLargeForOnePackIsRefusedWhole)
{
    duva_test::ModuleScope v41("v41");
    duva::ObjRef<duva_peer_t> peer(DUVA_NEW(duva_peer_t));
    ASSERT_TRUE(peer);
    peer->nptr = DUVA_NEW(duva_namespace_t);
    ASSERT_NE(nullptr, peer->nptr);
    peer->nptr->bfrops = v41.module();
    peer->nptr->buffer_type = DUVA_BFROP_BUFFER_NON_DESC;
    uint32_t items[2] = {7, 9};

    duva::ObjRef<duva_buffer_t> fair(DUVA_NEW(duva_buffer_t));
    duva::ptl::Packer ok{peer.get(), fair.get()};
    ok.counted(items, 2, DUVA_UINT32);
    EXPECT_EQ(DUVA_SUCCESS, ok.rc);
    EXPECT_LT(0u, fair->bytes_used);

    // 2^32 + 2 items would go as a 32-bit pack of 2.
    duva::ObjRef<duva_buffer_t> huge(DUVA_NEW(duva_buffer_t));
    duva::ptl::Packer refused{peer.get(), huge.get()};
    refused.counted(items, (size_t{1} << 32) + 2, DUVA_UINT32);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, refused.rc);
    EXPECT_EQ(0u, huge->bytes_used);
}

} // namespace
