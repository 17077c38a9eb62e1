// The master's error manager: what each process and job state records in
// the job, what it activates, and which jobs it ends.
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include <duva_events.h>

#include "velk/core/output.h"
#include "velk/mca/errmgr/base/errmgr_base.h"
#include "velk/mca/propagate/base/propagate_base.h"
#include "velk_fixture.h"

namespace
{

using velk_test::Act;

// The master (rank 0 of three daemons); job "app" has a process on daemon 1
// and one on daemon 2, so neither is local.
class DvmTest : public velk_test::VelkFixture
{
  public:
    // Brings up a fresh master with "app" in place: rank 0 on daemon 1 and rank 1 on daemon 2.
    // Recording of activations is switched on last, after the error manager has been selected.
    void start(bool ft)
    {
        start_core(3, 0, ft);
        std::vector<velk_vpid_t> hosts = {1, 2};
        app_ = velk_records_add_job("app", 2, hosts.data());
        ASSERT_NE(nullptr, app_);
        velk_errmgr_base_open();
        ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
        record_activations();
    }
    // Closes the error manager before the core it was opened on. Table tests call start and stop
    // once per row, so each row begins with new records.
    void stop()
    {
        velk_errmgr_base_close();
        stop_core();
    }
    // Ending a whole job is logged under the wildcard rank, so an entry for a single process of
    // the job does not count here.
    bool terminated(const char *nspace) const
    {
        for (const auto &n : velk_runtime_log.terminated) {
            if (0 == strcmp(n.nspace, nspace) && VELK_VPID_WILDCARD == n.rank) {
                return true;
            }
        }
        return false;
    }
    // Set anew by each start and not freed by this class; it must not be used once stop has run.
    velk_job_t *app_ = nullptr;
};

// Replaces the routing module's num_routes, so that the error manager finds no daemon left to wait
// for.
int zero_routes()
{
    return 0;
}

// Each row starts a new master, applies its preparation, feeds one process state to the handler,
// and compares the activations, the job's record and whether the job was ended.
TEST_F(DvmTest, ProcessStates)
{
    struct Row {
        const char *what;
        bool ft;
        const char *ns;
        uint32_t rank;
        int state;
        std::function<void(DvmTest *)> prepare;
        std::vector<Act> acts;
        // The job's state, exit code and whether it was ended, or -1 for a
        // job that recorded nothing.
        int job_state;
        // Compared for rows with job_state -1 too: a non-zero exit that is not the last leaves no
        // failure recorded, yet the job takes over exit code 3.
        int exit_code;
        // Compared for every row, so the daemon rows also show that "app" was left alone.
        bool ended;
    };
    // Code 3 differs from the substitutes 75 and 1 that the handler puts in place of 0, so a job
    // exit code of 3 must have come from the process.
    auto code3 = [](DvmTest *t) { t->proc("app", 0)->exit_code = 3; };
    // In the expected activations a leading true goes with a job state, such as 31 for a job that
    // terminated, and false with a process state, such as 7 for a reaped process. States are
    // written as plain numbers, so renumbering one makes its rows fail.
    const std::vector<Row> rows = {
        {"aborted", false, "app", 0, 52, code3, {}, 52, 3, true},
        {"failed to start, exit code 0 becomes 75",
         false,
         "app",
         0,
         53,
         nullptr,
         {{true, 53, "app", 0}},
         53,
         75,
         true},
        {"failed to launch is recorded as failed to start",
         false,
         "app",
         0,
         63,
         code3,
         {{true, 53, "app", 0}},
         53,
         3,
         true},
        {"killed by signal ends the job", false, "app", 0, 54, code3, {}, 54, 3, true},
        {"killed by signal with fault tolerance: recorded, job kept",
         true,
         "app",
         0,
         54,
         code3,
         {},
         54,
         3,
         false},
        {"terminated without sync, exit code 0 becomes 1",
         false,
         "app",
         0,
         55,
         nullptr,
         {},
         55,
         1,
         true},
        {"called abort", false, "app", 0, 58, code3, {}, 58, 3, true},
        {"heartbeat failed, and its route is lost", false, "app", 1, 59, nullptr, {}, 59, 0, true},
        {"non-zero exit, not the last", false, "app", 0, 62, code3, {}, -1, 3, false},
        {"non-zero exit, the last: the job terminated",
         false,
         "app",
         0,
         62,
         [](DvmTest *t) { t->app_->num_terminated = 2; },
         {{true, 31, "app", 0}},
         -1,
         0,
         false},
        {"non-zero exit with abort on non-zero",
         false,
         "app",
         0,
         62,
         [](DvmTest *t) {
             // This is a global that outlives the row; the loop below sets it back to false after
             // each row.
             velk_abort_non_zero_exit = true;
             t->proc("app", 0)->exit_code = 3;
         },
         {},
         62,
         3,
         true},
        {"a second failure changes neither state nor exit code",
         false,
         "app",
         1,
         58,
         [](DvmTest *t) {
             // Sets up by hand a job that already failed with state 52 and code 9. Process 1 then
             // aborts with code 4, and the job must keep 52 and 9 and not be ended again.
             t->app_->flags |= VELK_JOB_FLAG_FAILURE_RECORDED;
             t->app_->state = 52;
             t->app_->exit_code = 9;
             t->proc("app", 1)->exit_code = 4;
         },
         {},
         52,
         9,
         false},
        {"killed by command, the last",
         false,
         "app",
         0,
         51,
         [](DvmTest *t) { t->app_->num_terminated = 2; },
         {{true, 31, "app", 0}},
         -1,
         0,
         false},
        {"a daemon with no path, no fault tolerance",
         false,
         "dvm",
         1,
         64,
         nullptr,
         {{true, 33, "", 0}},
         -1,
         0,
         false},
        {"a daemon with no path, fault tolerance", true, "dvm", 1, 64, nullptr, {}, -1, 0, false},
        {"a job that survives failures",
         false,
         "app",
         0,
         58,
         [](DvmTest *t) {
             // With this attribute set the same state 58 that ends a job in an earlier row only
             // moves the process on: first 7, then 6. The order counts, as the lists are compared
             // element by element.
             bool yes = true;
             velk_set_attribute(&t->app_->attributes, VELK_JOB_SURVIVES_FAILURES, true, &yes,
                                VELK_ATTR_BOOL);
         },
         {{false, 7, "app", 0}, {false, 6, "app", 0}},
         -1,
         0,
         false},
        {"a reaped process is completed",
         false,
         "app",
         0,
         57,
         [](DvmTest *t) { t->proc("app", 0)->flags |= VELK_PROC_FLAG_WAITPID; },
         {{false, 7, "app", 0}},
         -1,
         0,
         false},
        {"unknown rank", false, "app", 9, 58, nullptr, {}, -1, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        start(row.ft);
        if (row.prepare) {
            row.prepare(this);
        }
        run_proc_handler(row.ns, row.rank, row.state);
        EXPECT_EQ(row.acts, acts_);
        // Only ranks 0 and 1 of "app" have a job record to compare. For the daemon rows and the
        // unknown rank 9, the -1 and 0 in the table are not looked at.
        if (0 == strcmp(row.ns, "app") && row.rank < 2) {
            if (-1 == row.job_state) {
                // Here the state itself is not compared; it is enough that no failure was
                // recorded.
                EXPECT_EQ(0u, app_->flags & VELK_JOB_FLAG_FAILURE_RECORDED);
            } else {
                EXPECT_EQ(row.job_state, app_->state);
                EXPECT_TRUE(app_->flags & VELK_JOB_FLAG_FAILURE_RECORDED);
            }
            EXPECT_EQ(row.exit_code, app_->exit_code);
        }
        EXPECT_EQ(row.ended, terminated("app"));
        // Only the heartbeat row uses 59. The lost route carries rank 1, the rank handed to the
        // handler, and there must be exactly one entry.
        if (59 == row.state) {
            ASSERT_EQ(1u, velk_runtime_log.routes_lost.size());
            EXPECT_EQ(1u, velk_runtime_log.routes_lost[0].rank);
        }
        velk_abort_non_zero_exit = false;
        stop();
    }
}

// No exit code is set on either process, so what is counted is the arrival of state 62: two
// arrivals, two counted.
TEST_F(DvmTest, NonZeroExitsAreCounted)
{
    start(false);
    run_proc_handler("app", 0, 62);
    run_proc_handler("app", 1, 62);
    int32_t n = 0;
    int32_t *np = &n;
    ASSERT_TRUE(velk_get_attribute(&app_->attributes, VELK_JOB_NUM_NONZERO_EXIT,
                                   reinterpret_cast<void **>(np), VELK_ATTR_INT32));
    EXPECT_EQ(2, n);
    stop();
}

// The first half loses daemons 2 and 1 unexpectedly and then reports the master itself; the second
// loses daemon 2 while an ordered termination is under way.
TEST_F(DvmTest, ALostDaemonIsRecordedOnceUnlessTheDaemonsAreEnding)
{
    start(false);
    velk_job_t *daemons = velk_get_job_data_object("dvm");
    run_proc_handler("dvm", 2, 56);
    EXPECT_EQ(56, daemons->state);
    EXPECT_EQ(-51, daemons->exit_code);
    // Starts at three with the master included, so losing daemon 2 leaves two, and losing daemon 1
    // below leaves one.
    EXPECT_EQ(2u, velk_process_info.num_daemons);
    EXPECT_EQ(0u, proc("dvm", 2)->flags & VELK_PROC_FLAG_ALIVE);
    void *who = nullptr;
    ASSERT_TRUE(
        velk_get_attribute(&daemons->attributes, VELK_JOB_ABORTED_PROC, &who, VELK_ATTR_PTR));
    // The attribute holds a pointer to the process record itself, so identity is compared and not
    // just the rank.
    EXPECT_EQ(proc("dvm", 2), who);
    // A second daemon lost: counted, but the first failure stays the one.
    run_proc_handler("dvm", 1, 56);
    EXPECT_EQ(1u, velk_process_info.num_daemons);
    ASSERT_TRUE(
        velk_get_attribute(&daemons->attributes, VELK_JOB_ABORTED_PROC, &who, VELK_ATTR_PTR));
    EXPECT_EQ(proc("dvm", 2), who);
    // The master itself: nothing.
    run_proc_handler("dvm", 0, 56);
    EXPECT_EQ(1u, velk_process_info.num_daemons);
    // Covers all three calls above: losing a daemon is written to the job's record but activates
    // no state.
    EXPECT_TRUE(acts_.empty());
    stop();

    start(false);
    velk_velkds_term_ordered = true;
    // Keeps a copy of the whole global module. It is put back right after the handler ran and
    // before the checks, so an assertion that leaves the test early cannot leave zero_routes in
    // place.
    const velk_routed_module_t routed = velk_routed;
    velk_routed.num_routes = zero_routes;
    run_proc_handler("dvm", 2, 56);
    velk_routed = routed;
    // With the daemons ending and no route left, the loss is the expected last step: state 33 is
    // activated for no particular job, and no failure is recorded.
    EXPECT_EQ((std::vector<Act>{{true, 33, "", 0}}), acts_);
    ASSERT_EQ(1u, velk_runtime_log.routes_lost.size());
    EXPECT_EQ(0u, velk_get_job_data_object("dvm")->flags & VELK_JOB_FLAG_FAILURE_RECORDED);
    stop();
}

// Runs the job-state handler once per row on either "app" or the daemons' own job. The two kinds
// differ in who is answered and what is ended.
TEST_F(DvmTest, JobStates)
{
    struct Row {
        const char *what;
        // Chooses the job and is also an expectation: "app" must be ended when it fails itself and
        // left running when the daemons' job does.
        bool app;
        int state;
        std::function<void(DvmTest *)> prepare;
        std::vector<Act> acts;
        // An application job that fails answers its spawn request once; the daemons' job answers
        // none.
        int spawn_responses;
        // Whether routing is still enabled afterwards. Of the two rows where daemons aborted, only
        // the one with num_reported lowered to 1 expects it off, though both activate 31.
        bool routing;
    };
    const std::vector<Row> rows = {
        {"application job failed to start", true, 53, nullptr, {{true, 31, "app", 0}}, 1, true},
        {"application job aborted", true, 52, nullptr, {}, 1, true},
        {"daemons failed to launch", false, 63, nullptr, {{true, 33, "dvm", 0}}, 0, false},
        {"daemons aborted, all reported", false, 52, nullptr, {{true, 31, "dvm", 0}}, 0, true},
        {"daemons aborted, some never reported",
         false,
         52,
         [](DvmTest *) { velk_get_job_data_object("dvm")->num_reported = 1; },
         {{true, 31, "dvm", 0}},
         0,
         false},
        {"daemons: any other state", false, 56, nullptr, {{true, 31, "dvm", 0}}, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        start(false);
        if (row.prepare) {
            row.prepare(this);
        }
        velk_job_t *job = row.app ? app_ : velk_get_job_data_object("dvm");
        run_job_handler(job, row.state);
        EXPECT_EQ(row.acts, acts_);
        EXPECT_EQ(row.state, job->state);
        EXPECT_EQ(row.spawn_responses, static_cast<int>(velk_runtime_log.spawn_responses.size()));
        EXPECT_EQ(row.app, terminated("app"));
        EXPECT_EQ(row.routing, velk_routing_is_enabled);
        // For the daemons' job in states 52 and 56 every process is counted as terminated,
        // including those that never said so.
        if (!row.app && 53 != row.state && 63 != row.state) {
            EXPECT_EQ(job->num_procs, job->num_terminated);
        }
        stop();
    }
}

// The master's event handler with fault tolerance: a failed process it
// hosts itself is reported (to itself, on tag 5) and propagated.
std::vector<velk_process_name_t> propagated;
// Takes the place of the propagate module's prp. It copies the name, since the pointer belongs to
// the caller, and returns 0 as success.
int record_prp(const char *, const velk_process_name_t *, const velk_process_name_t *errorproc, int)
{
    propagated.push_back(*errorproc);
    return 0;
}

TEST_F(DvmTest, TheEventHandlerReportsAndPropagatesAProcessTheMasterHosts)
{
    // Does not use start, because here rank 0 of "app" has to live on the master (daemon 0) and
    // rank 1 on daemon 2.
    start_core(3, 0, true);
    std::vector<velk_vpid_t> hosts = {0, 2};
    app_ = velk_records_add_job("app", 2, hosts.data());
    velk_errmgr_base_open();
    ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
    record_activations();
    // The list is global, so entries from an earlier run in the same process would upset the
    // counts below.
    propagated.clear();
    velk_propagate.prp = record_prp;
    struct Case {
        uint32_t rank;
        bool reported;
    };
    // The order matters: neither list is emptied between the cases, so the one that must leave
    // both empty goes first and the other then finds exactly one entry.
    for (const Case c : {Case{1 /* hosted by daemon 2 */, false}, Case{0, true}}) {
        SCOPED_TRACE(c.rank);
        duva_proc_t affected = {};
        snprintf(affected.nspace, sizeof(affected.nspace), "app");
        affected.rank = c.rank == 1 ? 1 : 0;
        duva_info_t info = {};
        snprintf(info.key, sizeof(info.key), "%s", DUVA_EVENT_AFFECTED_PROC);
        info.value.type = DUVA_PROC;
        // The event only points at affected, which therefore stays in scope until the notification
        // has completed.
        info.value.data.proc = &affected;
        bool done = false;
        ASSERT_EQ(DUVA_SUCCESS,
                  DUVa_Notify_event(
                      velk_duva_convert_rc(VELK_ERR_PROC_FAILED), nullptr, DUVA_RANGE_LOCAL, &info,
                      1, [](duva_status_t, void *cbdata) { *static_cast<bool *>(cbdata) = true; },
                      &done));
        // The completion callback sets done through its cbdata pointer; progress is driven until
        // then, for at most 20 seconds.
        ASSERT_TRUE(velk_progress_until([&] { return done; }, 20));
        // Comes before the checks because an empty list would prove nothing while an update could
        // still be on its way.
        sync_updates();
        if (c.reported) {
            ASSERT_EQ(1u, updates_.size());
            EXPECT_EQ("app", updates_[0].nspace);
            // Rank 0 is reported with state 54, the one the process table calls killed by signal.
            EXPECT_EQ((std::vector<velk_test::Block>{{0, 54, 0}}), updates_[0].blocks);
            ASSERT_EQ(1u, propagated.size());
            EXPECT_EQ(0u, propagated[0].rank);
        } else {
            EXPECT_TRUE(updates_.empty());
            EXPECT_TRUE(propagated.empty());
        }
    }
    // Removes record_prp from the global module so that no later test calls it.
    velk_propagate = {};
    velk_errmgr_base_close();
}

} // namespace
