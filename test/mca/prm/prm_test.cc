// The prm framework: the roll-up of a notification over its modules with a
// host that answers at once, refuses, or calls back from its own thread,
// and the batch-system module's remaining time, read from a stand-in queue
// command on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/prm/base/base.h"
#include "mca/prm/slurm/prm_slurm.h"
#include "support/scratch_dir.h"

namespace
{

// The host's notify_event: answers with answer; in the later mode (answer
// 0) it calls back from a thread of its own once the test opens the gate
// (after notify has returned), in the inline-callback mode it calls back
// before it returns 0.
struct Host {
    duva_status_t answer = DUVA_SUCCESS;
    bool call_back_inline = false;
    duva_status_t callback_status = DUVA_SUCCESS;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Set when the roll-up is known to be gone: the late callback is then
    // not made, as it would reach freed memory.
    bool abandoned = false;
    void abandon()
    {
        {
            std::lock_guard<std::mutex> g(mu);
            abandoned = true;
        }
        open_gate();
    }
    void open_gate()
    {
        {
            std::lock_guard<std::mutex> g(mu);
            open = true;
        }
        cv.notify_all();
    }
    void join()
    {
        open_gate();
        for (auto &t : threads) {
            t.join();
        }
        threads.clear();
    }
    ~Host() { join(); }
};
Host *host = nullptr;

duva_status_t host_notify(duva_status_t, const duva_proc_t *, duva_data_range_t, duva_info_t[],
                          size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    ++host->calls;
    if (DUVA_SUCCESS == host->answer) {
        const duva_status_t st = host->callback_status;
        if (host->call_back_inline) {
            cbfunc(st, cbdata);
        } else {
            Host *h = host;
            host->threads.emplace_back([h, cbfunc, cbdata, st] {
                std::unique_lock<std::mutex> lk(h->mu);
                h->cv.wait(lk, [h] { return h->open; });
                const bool abandoned = h->abandoned;
                lk.unlock();
                if (!abandoned) {
                    cbfunc(st, cbdata);
                }
            });
        }
    }
    return host->answer;
}

// The caller's completion: counts calls and keeps the status.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    duva_status_t status = 1;
    static void cb(duva_status_t status, void *cbdata)
    {
        auto *d = static_cast<Done *>(cbdata);
        std::lock_guard<std::mutex> g(d->mu);
        ++d->calls;
        d->status = status;
        d->cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return 0 < calls; });
    }
};

class Prm : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_prm_base_framework);
        duva_mca_base_var_finalize();
        duva_prm_host_notify_event = nullptr;
        unsetenv("SLURM_JOBID");
        if (!path_.empty()) {
            setenv("PATH", path_.c_str(), 1);
        }
    }

    void open()
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_prm_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_prm_base_select());
    }

    // A stand-in queue command named squeue, first on PATH: it notes its
    // arguments in a file and prints answer.
    void queue_command(const std::string &answer)
    {
        const std::string script = dir_.path() + "/squeue";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo \"$@\" >> " << dir_.path() << "/ran\n"
                              << "printf '%s\\n' '" << answer << "'\n";
        ASSERT_EQ(0, chmod(script.c_str(), 0755));
        const char *old = getenv("PATH");
        path_ = (nullptr == old) ? "/usr/bin:/bin" : old;
        setenv("PATH", (dir_.path() + ":" + path_).c_str(), 1);
    }

    std::string ran() const
    {
        std::ifstream in(dir_.path() + "/ran");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    duva_test::ScratchDir dir_;
    std::string path_;
};

duva_status_t notify(Done *done)
{
    duva_proc_t src{};
    snprintf(src.nspace, sizeof(src.nspace), "%s", "ns");
    src.rank = 1;
    return duva_prm.notify(-3001, &src, DUVA_RANGE_SESSION, nullptr, 0, Done::cb, done);
}

TEST_F(Prm, NotifyRollsUpTheHostsAnswer)
{
    const struct {
        const char *name;
        bool has_host;
        duva_status_t answer;
        bool inline_callback;
        duva_status_t callback_status;
        duva_status_t returned;
        int callbacks;
        duva_status_t final_status;
    } cases[] = {
        {"no host operation", false, 0, false, 0, DUVA_OPERATION_SUCCEEDED, 0, 1},
        {"host takes it at once", true, DUVA_OPERATION_SUCCEEDED, false, 0,
         DUVA_OPERATION_SUCCEEDED, 0, 1},
        // A refusal is the caller's answer, not "succeeded".
        {"host refuses", true, -5, false, 0, -5, 0, 1},
        // A host that will call back keeps the roll-up until it does.
        {"host calls back later", true, DUVA_SUCCESS, false, 0, DUVA_SUCCESS, 1, 0},
        {"host calls back later with a failure", true, DUVA_SUCCESS, false, -7, DUVA_SUCCESS, 1,
         -7},
        // Called back before it returned: the outcome comes with the return.
        {"host calls back inline", true, DUVA_SUCCESS, true, -7, -7, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared first, so that the host's threads are joined before the
        // completion they may call goes.
        Done done;
        Host h;
        h.answer = c.answer;
        h.call_back_inline = c.inline_callback;
        h.callback_status = c.callback_status;
        host = &h;
        duva_prm_host_notify_event = c.has_host ? host_notify : nullptr;
        open();
        const duva_status_t returned = notify(&done);
        if (c.returned != returned) {
            // A roll-up that answered at once although the host will call
            // back is gone already: the host's callback is not made, and
            // nothing is waited for.
            ADD_FAILURE() << "notify returned " << returned << " instead of " << c.returned;
            h.abandon();
        } else {
            h.open_gate();
            if (0 < c.callbacks) {
                EXPECT_TRUE(done.wait()) << "the caller's callback never came";
            }
        }
        h.join();
        EXPECT_EQ(c.callbacks, done.calls);
        EXPECT_EQ(c.final_status, done.status);
        EXPECT_EQ(c.has_host ? 1 : 0, h.calls.load());
        TearDown();
        host = nullptr;
    }
}

TEST_F(Prm, NotifyBeforeOpenIsRefused)
{
    Done done;
    EXPECT_EQ(DUVA_ERR_INIT, notify(&done));
}

TEST_F(Prm, RemainingTimeWithoutABatchJobIsNotSupported)
{
    open();
    uint32_t left = 0;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_prm.get_remaining_time(&left));
}

TEST_F(Prm, RemainingTimeComesFromTheQueueCommand)
{
    queue_command("1-02:03:04");
    setenv("SLURM_JOBID", "4242", 1);
    open();
    uint32_t left = 0;
    EXPECT_EQ(DUVA_SUCCESS, duva_prm.get_remaining_time(&left));
    EXPECT_EQ(86400u + 2 * 3600 + 3 * 60 + 4, left);
    EXPECT_EQ("-h -j 4242 -o %L\n", ran());
}

TEST_F(Prm, JobIdWithShellSyntaxIsRefusedAndRunsNothing)
{
    queue_command("5");
    const std::string planted = dir_.path() + "/planted";
    for (const std::string &id : {"1;touch " + planted, "$(touch " + planted + ")",
                                  "1 `touch " + planted + "`", "1|touch " + planted}) {
        SCOPED_TRACE(id);
        setenv("SLURM_JOBID", id.c_str(), 1);
        open();
        uint32_t left = 0;
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_prm.get_remaining_time(&left));
        EXPECT_EQ(UINT32_MAX, left);
        TearDown();
        queue_command("5");
    }
    EXPECT_EQ("", ran());
    EXPECT_NE(0, access(planted.c_str(), F_OK));
}

TEST_F(Prm, QueueCommandThatPrintsNothingIsAReadFailure)
{
    queue_command("");
    setenv("SLURM_JOBID", "7", 1);
    open();
    uint32_t left = 0;
    EXPECT_EQ(DUVA_ERR_FILE_READ_FAILURE, duva_prm.get_remaining_time(&left));
}

TEST(PrmSlurm, JobIds)
{
    const struct {
        const char *id;
        bool ok;
    } cases[] = {
        {"4242", true},
        {"4242_7", true},
        {"4242+1", true},
        {"", false},
        {"42 42", false},
        {"42;id", false},
        {"4242_", false},
        {"_7", false},
        {"-1", false},
        {"42_7_1", false},
        {"4242\n", false},
        {"0x10", false},
        {"12345678901234567890123456789012345678901234567890123456789012345", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.ok, duva_prm_slurm_jobid_ok(c.id));
    }
    EXPECT_FALSE(duva_prm_slurm_jobid_ok(nullptr));
}

TEST(PrmSlurm, TimeForms)
{
    const struct {
        const char *text;
        duva_status_t rc;
        uint32_t seconds;
    } cases[] = {
        {"05", DUVA_SUCCESS, 5},
        {"1:2:3:4", DUVA_SUCCESS, 86400 + 7200 + 180 + 4},
        {"3:04", DUVA_SUCCESS, 184},
        {"2:03:04", DUVA_SUCCESS, 7384},
        {"1-02:03:04", DUVA_SUCCESS, 93784},
        {"2-00", DUVA_SUCCESS, 172800},
        {"2-01:30", DUVA_SUCCESS, 172800 + 3600 + 1800},
        {"0:00  \r", DUVA_SUCCESS, 0},
        {"UNLIMITED", DUVA_SUCCESS, UINT32_MAX},
        // Held below the "unlimited" mark.
        {"99999-00:00:00", DUVA_SUCCESS, UINT32_MAX - 1},
        {"1:2:3:4:5", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"1-2:3:4:5", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"INVALID", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"1-", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"1::2", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"5x", DUVA_ERR_FILE_READ_FAILURE, 11},
        {"12345678901", DUVA_ERR_FILE_READ_FAILURE, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t s = 11;
        EXPECT_EQ(c.rc, duva_prm_slurm_parse_time(c.text, &s));
        EXPECT_EQ(c.seconds, s);
    }
}

} // namespace
