// The state machine: handlers run by priority on the event base, states
// from 50 up fall back to the handler of 50, and caddies hold their job.
#include <gtest/gtest.h>
#include <vector>

#include "velk/core/runtime.h"
#include "velk/core/state.h"

namespace
{

// One entry per handler run: whether it was a job or a process activation, the state activated,
// and the Id of the handler that ran, which may differ from the state after a fallback.
struct Seen {
    bool job;
    int state;
    int handler;
};
std::vector<Seen> seen;

// Each Id yields a separate function, so the record shows which registration was chosen although
// the handlers share one body.
template <int Id> void handler(int, short, void *cbdata)
{
    auto *c = static_cast<velk_state_caddy_t *>(cbdata);
    // An undefined job state marks an activation for a process, whose state is then in proc_state.
    bool job = (VELK_JOB_STATE_UNDEF != c->job_state);
    seen.push_back({job, job ? c->job_state : c->proc_state, Id});
    // The release may free the caddy, so everything needed is copied out before it.
    VELK_RELEASE(c);
}

class StateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        seen.clear();
        ASSERT_EQ(VELK_SUCCESS, velk_core_init("velk-state-test", 2, 1, -1, nullptr));
    }
    void TearDown() override { velk_core_finalize(); }
};

TEST_F(StateTest, HandlersRunByPriorityNotByActivationOrder)
{
    // The lower number runs first: state 20 is activated first but has priority 5, so state 21
    // with priority 0 overtakes it.
    velk_state.add_proc_state(20, handler<1>, 5);
    velk_state.add_proc_state(21, handler<2>, 0);
    velk_process_name_t n = velk_process_info.my_name;
    velk_state.activate_proc_state(&n, 20);
    velk_state.activate_proc_state(&n, 21);
    EXPECT_TRUE(seen.empty()); // nothing runs inline
    ASSERT_TRUE(velk_progress_until([] { return 2 == seen.size(); }, 5));
    EXPECT_EQ(2, seen[0].handler);
    EXPECT_EQ(1, seen[1].handler);
}

TEST_F(StateTest, StatesFromFiftyUpFallBackToTheErrorHandler)
{
    velk_state.add_job_state(VELK_JOB_STATE_ERROR, handler<50>, 0);
    velk_state.add_proc_state(VELK_PROC_STATE_ERROR, handler<50>, 0);
    // A state with a handler of its own uses that one, although it is above 50 and the fallback
    // exists too.
    velk_state.add_proc_state(VELK_PROC_STATE_COMM_FAILED, handler<56>, 0);
    struct Case {
        bool job;
        int state;
        int handler; // 0: dropped
    };
    // Job state 64 has no handler and falls back to 50, while 49 lies just below the limit and is
    // dropped. Process state 68 falls back, but 56 finds its own handler.
    const Case cases[] = {
        {true, 64, 50},  {true, 50, 50},  {true, 49, 0},  {true, 31, 0},
        {false, 56, 56}, {false, 68, 50}, {false, 20, 0}, {false, 50, 50},
    };
    velk_process_name_t n = velk_process_info.my_name;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        seen.clear();
        if (c.job) {
            velk_state.activate_job_state(nullptr, c.state);
        } else {
            velk_state.activate_proc_state(&n, c.state);
        }
        // Dropped activations leave nothing to wait for, so the loop is drained instead of waiting
        // for an entry in seen.
        velk_progress_drain();
        if (0 == c.handler) {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(nullptr, c.job ? velk_state_find_job_handler(c.state)
                                     : velk_state_find_proc_handler(c.state));
        } else {
            ASSERT_EQ(1u, seen.size());
            EXPECT_EQ(c.handler, seen[0].handler);
            EXPECT_EQ(c.state, seen[0].state);
        }
    }
}

TEST_F(StateTest, TheCaddyHoldsItsJobUntilTheHandlerReleasesIt)
{
    // The temporary vector lives until the end of this statement, long enough for the call to read
    // it.
    velk_job_t *job = velk_records_add_job("app", 1, std::vector<velk_vpid_t>{1}.data());
    ASSERT_NE(nullptr, job);
    // This reference keeps the job alive for the checks after it is removed from the table and the
    // handler has run.
    VELK_RETAIN(job);
    velk_state.add_job_state(31, handler<31>, 0);
    velk_state.activate_job_state(job, 31);
    // Removal drops the table's reference while the activation is still queued. Three holders
    // become two, and the handler's release of the caddy then leaves one.
    velk_remove_job_data_object("app");
    EXPECT_EQ(2, job->super.obj_reference_count.load()); // ours and the caddy's
    ASSERT_TRUE(velk_progress_until([] { return 1 == seen.size(); }, 5));
    EXPECT_EQ(1, job->super.obj_reference_count.load());
    VELK_RELEASE(job);
}

TEST_F(StateTest, AnObserverSeesActivationsAndCanHoldThemBack)
{
    // State 20 gets a handler on purpose: without one, an empty seen would not show that the
    // observer held the activation back.
    velk_state.add_proc_state(20, handler<20>, 0);
    std::vector<velk_state_activation_t> acts;
    velk_state_set_observer(
        [](const velk_state_activation_t *a, void *arg) {
            // The activation is copied, so the checks below do not depend on the pointer outliving
            // the callback.
            static_cast<std::vector<velk_state_activation_t> *>(arg)->push_back(*a);
        },
        &acts, false);
    velk_process_name_t n = velk_process_info.my_name;
    velk_state.activate_proc_state(&n, 20);
    velk_state.activate_job_state(nullptr, 33);
    velk_progress_drain();
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(2u, acts.size());
    EXPECT_FALSE(acts[0].is_job);
    EXPECT_EQ(20, acts[0].proc_state);
    EXPECT_TRUE(acts[1].is_job);
    EXPECT_EQ(33, acts[1].job_state);
}

} // namespace
