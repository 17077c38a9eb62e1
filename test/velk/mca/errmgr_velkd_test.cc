// The daemon's error manager: what each process and job state makes it
// activate and report to the master (tag-5 updates decoded with the
// library's unpack).
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "velk/mca/errmgr/base/errmgr_base.h"
#include "velk_fixture.h"

namespace
{

using velk_test::Act;
using velk_test::Block;
using velk_test::Update;

// Daemon 1 of three runs both processes of job "app".
class VelkdTest : public velk_test::VelkFixture
{
  public:
    // Order matters here. The job is added before the error manager is opened and selected, so a
    // handler finds its records in place. Recording of activations starts last, once the module is
    // chosen. The two entries in hosts place ranks 0 and 1 on daemon 1, the one being run, which
    // makes both of them local children.
    void start(bool ft)
    {
        start_core(3, 1, ft);
        std::vector<velk_vpid_t> hosts = {1, 1};
        app_ = velk_records_add_job("app", 2, hosts.data());
        ASSERT_NE(nullptr, app_);
        velk_errmgr_base_open();
        ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
        record_activations();
    }
    // Undoes start() in reverse: the error manager closes while the core it was opened on is still
    // up.
    void stop()
    {
        velk_errmgr_base_close();
        stop_core();
    }
    velk_job_t *app_ = nullptr;
};

// Replaces the routing module's route count in the rows that expect job state 33. With a count of
// zero, the daemon has no other daemon left to wait for.
int zero_routes()
{
    return 0;
}

// Each row gets a fresh core and job, feeds one process state straight to the handler, and
// compares the activations and the updates sent to the master with the row's lists. An empty list
// is a real expectation: nothing may be activated or sent.
TEST_F(VelkdTest, ProcessStates)
{
    // An Act holds whether it is a job state (true) or a process state (false), then the state,
    // namespace and rank. An Update holds a namespace, blocks of rank, state and exit code, and
    // whether an end marker follows the blocks. So {{1, 62, 0}}, false is rank 1 in state 62 with
    // exit code 0 and no marker.
    struct Row {
        const char *what;
        const char *ns;
        int state;
        uint32_t rank;
        std::function<void(VelkdTest *)> prepare;
        std::vector<Act> acts;
        std::vector<Update> updates;
        std::function<void(VelkdTest *)> check;
    };
    // The start failures show the counting. With num_terminated preset to 1, one more failure
    // makes 2, the size of the job, so job state 53 is activated. Without the preset, the count
    // only reaches 1 and nothing follows.
    const std::vector<Row> rows = {
        {"non-zero exit is reported once",
         "app",
         62,
         0,
         nullptr,
         {},
         {{"app", {{0, 62, 0}}, false}},
         [](VelkdTest *t) {
             // This attribute is what limits the job to one report; a later row sets it by hand
             // and then expects no update.
             EXPECT_TRUE(velk_get_attribute(&t->app_->attributes, VELK_JOB_FAIL_NOTIFIED, nullptr,
                                            VELK_ATTR_BOOL));
         }},
        {"non-zero exit of a finished process also ends it",
         "app",
         62,
         1,
         [](VelkdTest *t) { t->proc("app", 1)->flags |= 0x300; },
         {{false, 20, "app", 1}},
         {{"app", {{1, 62, 0}}, false}},
         nullptr},
        {"second failure of the job: no report, still ends a finished process",
         "app",
         62,
         1,
         [](VelkdTest *t) {
             // Puts the job in the state a first failure leaves behind. The 0x300 flags mark rank
             // 1 as finished, so the handler still has to activate process state 20 even though it
             // sends nothing.
             bool yes = true;
             velk_set_attribute(&t->app_->attributes, VELK_JOB_FAIL_NOTIFIED, true, &yes,
                                VELK_ATTR_BOOL);
             t->proc("app", 1)->flags |= 0x300;
         },
         {{false, 20, "app", 1}},
         {},
         nullptr},
        {"failed to start: counted, the job's state when all have",
         "app",
         53,
         0,
         [](VelkdTest *t) { t->app_->num_terminated = 1; },
         {{true, 53, "app", 0}},
         {},
         nullptr},
        {"failed to launch, first of two",
         "app",
         63,
         0,
         nullptr,
         {},
         {},
         [](VelkdTest *t) { EXPECT_EQ(1u, t->app_->num_terminated); }},
        {"terminated while another process lives", "app", 20, 0, nullptr, {}, {}, nullptr},
        {"terminated, last of the job: per-job update and clean-up",
         "app",
         20,
         0,
         [](VelkdTest *t) {
             // With neither process alive, the event for rank 0 completes the job on this daemon.
             // The update then covers both ranks and carries each process's own recorded state, 4,
             // not the state 20 passed to the handler.
             t->proc("app", 0)->flags &= ~VELK_PROC_FLAG_ALIVE;
             t->proc("app", 1)->flags &= ~VELK_PROC_FLAG_ALIVE;
         },
         {},
         {{"app", {{0, 4, 0}, {1, 4, 0}}, true}},
         [](VelkdTest *) {
             // The job must be gone from the records once the update is sent, its session cleaned
             // up exactly once, and no slot of the local children array may still point at one of
             // its processes.
             EXPECT_EQ(nullptr, velk_get_job_data_object("app"));
             ASSERT_EQ(1u, velk_runtime_log.session_cleanups.size());
             EXPECT_EQ("app", velk_runtime_log.session_cleanups[0]);
             for (int i = 0; i < velk_pointer_array_get_size(velk_local_children); ++i) {
                 EXPECT_EQ(nullptr, velk_pointer_array_get_item(velk_local_children, i));
             }
         }},
        {"an application process unreachable counts as exited",
         "app",
         56,
         1,
         nullptr,
         {{false, 7, "app", 1}},
         {},
         [](VelkdTest *) {
             // The lost process is noted as waited for, and process state 7 is activated in place
             // of a report, so the normal exit path takes over.
             ASSERT_EQ(1u, velk_runtime_log.waited.size());
             EXPECT_EQ(1u, velk_runtime_log.waited[0].rank);
         }},
        {"another daemon lost, no termination ordered", "dvm", 56, 2, nullptr, {}, {}, nullptr},
        {"the last daemon lost while ending",
         "dvm",
         56,
         2,
         [](VelkdTest *t) {
             // Three conditions together produce job state 33: termination was ordered, no routes
             // remain, and no local process is alive. The row before this one leaves them unset
             // and expects no reaction to the same event.
             velk_velkds_term_ordered = true;
             velk_routed.num_routes = zero_routes;
             t->proc("app", 0)->flags &= ~VELK_PROC_FLAG_ALIVE;
             t->proc("app", 1)->flags &= ~VELK_PROC_FLAG_ALIVE;
         },
         {{true, 33, "", 0}},
         {},
         nullptr},
        {"this daemon itself", "dvm", 56, 1, nullptr, {}, {}, nullptr},
        {"fatal condition ends the daemon",
         "app",
         64,
         0,
         nullptr,
         {},
         {},
         [](VelkdTest *) {
             EXPECT_EQ(1, velk_exit_status);
             EXPECT_EQ(1, velk_runtime_log.kill_local_calls);
             EXPECT_EQ(1, velk_runtime_log.quit_calls);
         }},
        {"heartbeat failure is ignored", "app", 59, 0, nullptr, {}, {}, nullptr},
        {"unknown rank forces the exit", "app", 54, 7, nullptr, {{true, 64, "", 0}}, {}, nullptr},
        {"not a local process",
         "app",
         54,
         1,
         [](VelkdTest *t) { t->proc("app", 1)->flags &= ~VELK_PROC_FLAG_LOCAL; },
         {},
         {},
         nullptr},
        {"killed by signal is reported",
         "app",
         54,
         0,
         nullptr,
         {},
         {{"app", {{0, 54, 0}}, false}},
         nullptr},
        {"killed while ending, the last local one",
         "app",
         54,
         0,
         [](VelkdTest *t) {
             // Rank 0 is left alive on purpose. The handler itself has to record its end, after
             // which no local process is alive and the daemon can finish with job state 33.
             velk_velkds_term_ordered = true;
             velk_routed.num_routes = zero_routes;
             t->proc("app", 1)->flags &= ~VELK_PROC_FLAG_ALIVE;
         },
         {{true, 33, "", 0}},
         {},
         [](VelkdTest *t) {
             EXPECT_TRUE(t->proc("app", 0)->flags & VELK_PROC_FLAG_RECORDED);
             EXPECT_EQ(1u, t->app_->num_terminated);
         }},
        {"killed while ending, others still alive: reported",
         "app",
         54,
         0,
         [](VelkdTest *) { velk_velkds_term_ordered = true; },
         {},
         {{"app", {{0, 54, 0}}, false}},
         nullptr},
        {"nothing while finalizing",
         "app",
         62,
         0,
         [](VelkdTest *) { velk_finalizing = true; },
         {},
         {},
         nullptr},
    };
    // Some rows overwrite num_routes in the global routing table, so the table is copied here and
    // put back after each row.
    const velk_routed_module_t routed = velk_routed;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        start(false);
        if (row.prepare) {
            row.prepare(this);
        }
        run_proc_handler(row.ns, row.rank, row.state);
        velk_progress_drain();
        // Cleared before the updates are collected, so that this step and the shutdown run as they
        // do for the other rows.
        velk_finalizing = false;
        sync_updates();
        EXPECT_EQ(row.acts, acts_);
        // Fatal on a mismatch, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(row.updates.size(), updates_.size());
        for (size_t i = 0; i < row.updates.size(); ++i) {
            EXPECT_EQ(row.updates[i].nspace, updates_[i].nspace);
            EXPECT_EQ(row.updates[i].blocks, updates_[i].blocks);
            EXPECT_EQ(row.updates[i].end_marker, updates_[i].end_marker);
        }
        if (row.check) {
            row.check(this);
        }
        velk_routed = routed;
        stop();
    }
}

// The same scheme for whole-job states. For state 53, rank 1 is preset to 53 while rank 0 keeps
// its 4, so the update lists {0, 4, 0} and {1, 53, 0}, and only rank 1 gets process state 20
// activated.
TEST_F(VelkdTest, JobStates)
{
    struct Row {
        int state;
        std::function<void(VelkdTest *)> prepare;
        std::vector<Act> acts;
        std::vector<Update> updates;
    };
    const std::vector<Row> rows = {
        {59, nullptr, {}, {}},
        {52, nullptr, {}, {{"app", {{0, 4, 0}, {1, 4, 0}}, true}}},
        {53,
         [](VelkdTest *t) { t->proc("app", 1)->state = 53; },
         {{false, 20, "app", 1}},
         {{"app", {{0, 4, 0}, {1, 53, 0}}, true}}},
        // Comm failure: the daemon aborts, telling the master it called
        // abort (state 58, exit code 1).
        {56, nullptr, {}, {{"dvm", {{1, 58, 1}}, true}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.state);
        start(false);
        if (row.prepare) {
            row.prepare(this);
        }
        run_job_handler(app_, row.state);
        sync_updates();
        EXPECT_EQ(row.acts, acts_);
        ASSERT_EQ(row.updates.size(), updates_.size());
        for (size_t i = 0; i < row.updates.size(); ++i) {
            EXPECT_EQ(row.updates[i].nspace, updates_[i].nspace);
            EXPECT_EQ(row.updates[i].blocks, updates_[i].blocks);
            EXPECT_EQ(row.updates[i].end_marker, updates_[i].end_marker);
        }
        // The update alone does not show the abort's local effects: the children are killed once
        // and the abnormal termination is marked as ordered.
        if (56 == row.state) {
            EXPECT_EQ(1, velk_runtime_log.kill_local_calls);
            EXPECT_TRUE(velk_abnormal_term_ordered);
        }
        // Both bits must have been set by the handler. They are the ones the process rows set by
        // hand to stand for a finished process.
        if (53 == row.state) {
            EXPECT_EQ(0x300u, proc("app", 1)->flags & 0x300u);
        }
        stop();
    }
}

// A second abort must neither send another update nor change the exit code: one update arrives,
// with code 3 from the first call and not 4.
TEST_F(VelkdTest, OnlyTheFirstAbortActs)
{
    start(false);
    velk_errmgr.abortfn(3, "first %d", 1);
    velk_errmgr.abortfn(4, "second");
    sync_updates();
    ASSERT_EQ(1u, updates_.size());
    EXPECT_EQ((std::vector<Block>{{1, 58, 3}}), updates_[0].blocks);
    EXPECT_TRUE(updates_[0].end_marker);
    stop();
}

// Runs selection twice, as rank 0 and then as a daemon with fault tolerance. Closing clears the
// global table, seen in init becoming null, so the second selection does not inherit entries from
// the first.
TEST_F(VelkdTest, TheDaemonModuleIsChosenOnlyInADaemon)
{
    start_core(3, 0, false); // the master
    velk_errmgr_base_open();
    ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
    // In the master, the dvm module's handlers are registered instead:
    // its abort is the core's, not the daemon's.
    EXPECT_NE(nullptr, velk_errmgr.init);
    EXPECT_EQ(nullptr, velk_errmgr.enable_detector);
    velk_errmgr_base_close();
    EXPECT_EQ(nullptr, velk_errmgr.init);
    stop_core();
    start_core(3, 2, true); // a daemon with fault tolerance: the detector
    velk_errmgr_base_open();
    ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
    EXPECT_NE(nullptr, velk_errmgr.enable_detector);
    velk_errmgr_base_close();
}

} // namespace
