// Error propagation in one daemon: one broadcast and one local event per
// failed process, whatever the number of reports, until the job ends; a
// failed daemon takes the processes of its node with it.
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include <duva_events.h>

#include "support/progress_shift.h"
#include "velk/core/grpcomm.h"
#include "velk/core/output.h"
#include "velk/mca/grpcomm/base/grpcomm_base.h"
#include "velk/mca/propagate/base/propagate_base.h"
#include "velk/mca/propagate/prperror/propagate_prperror.h"
#include "velk_fixture.h"

namespace
{

// What the library's handler for failed processes saw: each event's
// entries ("duva.evproc" names, and whether the last ends the array).
std::mutex seen_lock;
std::vector<std::vector<std::string>> seen_events;
std::vector<bool> seen_array_end;

void evproc_handler(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
                    duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    std::vector<std::string> names;
    bool end = false;
    for (size_t i = 0; i < ninfo; ++i) {
        if (0 == strcmp(info[i].key, DUVA_EVENT_AFFECTED_PROC)) {
            names.push_back(std::string(info[i].value.data.proc->nspace) + ":" +
                            std::to_string(info[i].value.data.proc->rank));
            end = 0 != (info[i].flags & DUVA_INFO_ARRAY_END);
        }
    }
    {
        std::lock_guard<std::mutex> g(seen_lock);
        seen_events.push_back(names);
        seen_array_end.push_back(end);
    }
    cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, cbdata);
}

size_t events()
{
    std::lock_guard<std::mutex> g(seen_lock);
    return seen_events.size();
}

int broadcasts = 0;
int (*bmg_rbcast)(duva_data_buffer_t *) = nullptr;
int counting_rbcast(duva_data_buffer_t *buf)
{
    ++broadcasts;
    return bmg_rbcast(buf);
}

// Daemon 1 of three with fault tolerance; every daemon's contact is this
// process, so the broadcasts it sends come back to it and end there.
class PrperrorTest : public velk_test::VelkFixture
{
  public:
    void SetUp() override
    {
        VelkFixture::SetUp();
        {
            std::lock_guard<std::mutex> g(seen_lock);
            seen_events.clear();
            seen_array_end.clear();
        }
        broadcasts = 0;
        start_core(3, 1, true);
        duva_status_t code = velk_duva_convert_rc(VELK_ERR_PROC_FAILED);
        ASSERT_LE(
            0, DUVa_Register_event_handler(&code, 1, nullptr, 0, evproc_handler, nullptr, nullptr));
        ASSERT_EQ(VELK_SUCCESS, velk_grpcomm_base_open());
        ASSERT_EQ(VELK_SUCCESS, velk_grpcomm_base_select());
        ASSERT_NE(nullptr, velk_grpcomm.rbcast);
        bmg_rbcast = velk_grpcomm.rbcast;
        velk_grpcomm.rbcast = counting_rbcast;
        ASSERT_EQ(VELK_SUCCESS, velk_propagate_base_open());
        ASSERT_EQ(VELK_SUCCESS, velk_propagate_base_select());
        ASSERT_NE(nullptr, velk_propagate.prp);
    }
    void TearDown() override
    {
        velk_propagate_base_close();
        velk_grpcomm_base_close();
        VelkFixture::TearDown();
    }

    // Lets every broadcast and event in flight finish: the library's
    // progress thread and the core's loop both run dry.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            sync_updates();
            duva_test::drain_progress_thread();
            velk_progress_drain();
        }
    }

    bool wait_events(size_t n)
    {
        return velk_progress_until([n] { return events() >= n; }, 20);
    }

    velk_process_name_t name(const char *nspace, uint32_t rank)
    {
        velk_process_name_t n = {};
        snprintf(n.nspace, sizeof(n.nspace), "%s", nspace);
        n.rank = rank;
        return n;
    }

    // Raises "JOB ENDED" and waits until it has been handled: the library
    // accepted it, its handlers ran, and the work they shifted to the core
    // was done.
    void end_job()
    {
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Notify_event(
                                    DUVA_EVENT_JOB_END, nullptr, DUVA_RANGE_LOCAL, nullptr, 0,
                                    [](duva_status_t, void *cbdata) {
                                        static_cast<std::atomic<bool> *>(cbdata)->store(true);
                                    },
                                    &done_));
        ASSERT_TRUE(velk_progress_until([this] { return done_.load(); }, 20));
        done_ = false;
        settle();
    }
    std::atomic<bool> done_{false};
};

TEST_F(PrperrorTest, AFailureIsPropagatedOnceUntilTheJobEnds)
{
    velk_process_name_t failed = name("app", 4);
    velk_process_name_t other_daemon = name("dvm", 2);
    ASSERT_EQ(0, velk_propagate.prp("app", nullptr, &failed, VELK_ERR_PROC_FAILED));
    ASSERT_TRUE(wait_events(1));
    // A second report, here or as if from another daemon, changes nothing.
    ASSERT_EQ(0, velk_propagate.prp("app", &other_daemon, &failed, VELK_ERR_PROC_FAILED));
    ASSERT_EQ(0, velk_propagate.prp("app", nullptr, &failed, VELK_ERR_PROC_FAILED));
    settle();
    EXPECT_EQ(1, broadcasts);
    ASSERT_EQ(1u, events());
    EXPECT_EQ((std::vector<std::string>{"app:4"}), seen_events[0]);
    EXPECT_TRUE(seen_array_end[0]);
    // The job ended: the same name fails anew.
    end_job();
    ASSERT_EQ(0, velk_propagate.prp("app", nullptr, &failed, VELK_ERR_PROC_FAILED));
    ASSERT_TRUE(wait_events(2));
    settle();
    EXPECT_EQ(2, broadcasts);
    EXPECT_EQ(2u, events());
}

TEST_F(PrperrorTest, AFailureWithTheWildcardRankCoversTheWholeJob)
{
    velk_process_name_t all = name("app", VELK_VPID_WILDCARD);
    velk_process_name_t one = name("app", 3);
    ASSERT_EQ(0, velk_propagate.prp("app", nullptr, &all, VELK_ERR_PROC_FAILED));
    ASSERT_TRUE(wait_events(1));
    ASSERT_EQ(0, velk_propagate.prp("app", nullptr, &one, VELK_ERR_PROC_FAILED));
    settle();
    EXPECT_EQ(1, broadcasts);
    EXPECT_EQ(1u, events());
}

TEST_F(PrperrorTest, AFailureThatCameAsAnEventIsBroadcastButNotRaisedAgain)
{
    velk_process_name_t failed = name("app", 1);
    velk_process_name_t source = name("app", 0);
    ASSERT_EQ(0, velk_propagate.prp("app", &source, &failed, VELK_ERR_PROC_FAILED));
    settle();
    EXPECT_EQ(1, broadcasts);
    EXPECT_EQ(0u, events());
}

TEST_F(PrperrorTest, AFailedDaemonTakesTheProcessesOfItsNodeWithIt)
{
    std::vector<velk_vpid_t> hosts = {2, 1, 2};
    velk_job_t *app = velk_records_add_job("app", 3, hosts.data());
    ASSERT_NE(nullptr, app);
    proc("app", 2)->flags |= VELK_PROC_COMPLETE_VALUE;
    record_activations();
    velk_process_name_t daemon = name("dvm", 2);
    ASSERT_EQ(0, velk_propagate.prp("dvm", nullptr, &daemon, VELK_ERR_PROC_FAILED));
    ASSERT_TRUE(wait_events(1));
    settle();
    EXPECT_EQ(1, broadcasts);
    ASSERT_EQ(1u, events());
    EXPECT_EQ((std::vector<std::string>{"dvm:2", "app:0", "app:2"}), seen_events[0]);
    EXPECT_TRUE(seen_array_end[0]);
    // The master hears of each lost process, killed by signal (54); the one
    // whose completion marks are both set is declared terminated.
    ASSERT_EQ(2u, updates_.size());
    EXPECT_EQ((std::vector<velk_test::Block>{{0, 54, 0}}), updates_[0].blocks);
    EXPECT_EQ((std::vector<velk_test::Block>{{2, 54, 0}}), updates_[1].blocks);
    EXPECT_EQ((std::vector<velk_test::Act>{{false, 20, "app", 2}}), acts_);
    // A daemon without a node is an error.
    velk_process_name_t unknown = name("dvm", 7);
    EXPECT_EQ(VELK_ERR_NOT_FOUND,
              velk_propagate.prp("dvm", nullptr, &unknown, VELK_ERR_PROC_FAILED));
}

// The receiving side, fed buffers as the broadcast hands them over.
TEST_F(PrperrorTest, ReceivedFailuresRaiseOneEventAndMalformedOnesNone)
{
    auto payload = [](int count, int names, uint32_t rank) {
        duva_data_buffer_t *b = velk_buffer_new();
        int type = 0, state = VELK_ERR_PROC_FAILED;
        duva_proc_t p = {};
        snprintf(p.nspace, sizeof(p.nspace), "app");
        p.rank = rank;
        DUVa_Data_pack(nullptr, b, &type, 1, DUVA_INT);
        DUVa_Data_pack(nullptr, b, &state, 1, DUVA_INT);
        DUVa_Data_pack(nullptr, b, &p, 1, DUVA_PROC);
        if (0 <= count) {
            DUVa_Data_pack(nullptr, b, &count, 1, DUVA_INT);
        }
        for (int i = 0; i < names; ++i) {
            p.rank = 100 + static_cast<uint32_t>(i);
            DUVa_Data_pack(nullptr, b, &p, 1, DUVA_PROC);
        }
        return b;
    };
    struct Case {
        const char *what;
        int count;
        int names;
        uint32_t rank;
        int result;
        size_t events_after;
    };
    const Case cases[] = {
        {"new failure with two further processes", 2, 2, 5, 1, 1},
        {"the same failure again", 2, 2, 5, 0, 1},
        {"count missing", -1, 0, 6, 1, 1},
        {"count larger than the names sent", 1000000, 1, 7, 1, 1},
        {"new failure, no further processes", 0, 0, 8, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        duva_data_buffer_t *b = payload(c.count, c.names, c.rank);
        EXPECT_EQ(c.result, velk_propagate_prperror_recv(b));
        velk_buffer_free(b);
        if (c.events_after > events()) {
            ASSERT_TRUE(wait_events(c.events_after));
        }
        settle();
        EXPECT_EQ(c.events_after, events());
    }
    EXPECT_EQ((std::vector<std::string>{"app:5", "app:100", "app:101"}), seen_events[0]);
    // Too short to name a process: nothing is known of it.
    duva_data_buffer_t *b = velk_buffer_new();
    int type = 0;
    DUVa_Data_pack(nullptr, b, &type, 1, DUVA_INT);
    EXPECT_EQ(0, velk_propagate_prperror_recv(b));
    velk_buffer_free(b);
    EXPECT_EQ(0, broadcasts); // receiving never broadcasts by itself
}

} // namespace
