// Spawns a server makes for itself and the channel rule of spawn requests:
// the completion of the applications as the host receives them, the
// hand-over to the host in its answering modes, a parent the server does
// not serve, and, with the launcher bit set and no server, the launch
// through the fork-and-exec framework with the job's end as JOB ENDED.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva.h"
#include "include/duva_globals.h"
#include "mca/base/base.h"
#include "mca/pfexec/base/base.h"
#include "server/core/server_ops.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::ScratchDir;

// What the host's spawn slot was given, and how it answers.
struct Host {
    // Held by the slot while it records a call and by the tests while they read the record, since
    // the two can be on different threads.
    std::mutex mu;
    int calls = 0;
    duva_proc_t requester{};
    std::vector<std::string> argv;
    std::string cmd;
    std::string cwd;
    size_t ninfo = 0;
    duva_status_t answer = DUVA_SUCCESS; // what the slot returns
    // Joined in TearDown; destroying a std::thread that is still joinable would terminate the
    // program.
    std::vector<std::thread> threads;
};
// The slot is a plain function without a context argument for the test, so it finds its record
// through this pointer.
Host *host = nullptr;

// Copies the strings instead of keeping the pointers, because the tests compare them after the
// spawn call has returned.
duva_status_t host_spawn(const duva_proc_t *proc, const duva_info_t[], size_t ninfo,
                         const duva_app_t apps[], size_t napps, duva_spawn_cbfunc_t cbfunc,
                         void *cbdata)
{
    std::lock_guard<std::mutex> g(host->mu);
    ++host->calls;
    host->requester = *proc;
    host->ninfo = ninfo;
    if (0 < napps) {
        // A null command or directory is recorded as an empty string, since a std::string can't be
        // assigned from a null pointer.
        host->cmd = (nullptr == apps[0].cmd) ? "" : apps[0].cmd;
        host->cwd = (nullptr == apps[0].cwd) ? "" : apps[0].cwd;
        // One Host serves several spawns of a test; without this the second case would find the
        // arguments of the first in front of its own.
        host->argv.clear();
        for (char **a = apps[0].argv; nullptr != a && nullptr != *a; ++a) {
            host->argv.emplace_back(*a);
        }
    }
    // Just this answer promises a later callback. With any other, the return value is the whole
    // answer and no thread is started.
    if (DUVA_SUCCESS == host->answer) {
        // Later, from a thread of the host's own.
        host->threads.emplace_back([cbfunc, cbdata] {
            // A local of the thread, so the name is valid only until cbfunc returns.
            char ns[] = "spawned-job";
            cbfunc(DUVA_SUCCESS, ns, cbdata);
        });
    }
    return host->answer;
}

class ServerSpawn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        host = &host_;
        // The slot and the host pointer are set before init, so the server never sees a table
        // without them.
        table_.spawn = host_spawn;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(&table_, nullptr, 0));
    }
    void TearDown() override
    {
        // Joined before the server is finalized, so no callback of the host is still running into
        // it.
        for (std::thread &t : host_.threads) {
            t.join();
        }
        (void) duva_mca_base_framework_close(&duva_pfexec_base_framework);
        (void) DUVa_server_finalize();
        // Cleared after the finalize, up to which the server could still call the slot.
        host = nullptr;
    }

    ScratchDir dir_;
    Host host_;
    duva_server_module_t table_{};
};

// Borrows cmd and argv, which must outlive the result. Everything not set here is zero, so cwd is
// null and the tests can see whether it gets filled in.
duva_app_t app_of(const char *cmd, char **argv)
{
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = const_cast<char *>(cmd);
    app.argv = argv;
    app.maxprocs = 1;
    return app;
}

// The base name of the command has to be the first argument. For /usr/bin/prog, no vector becomes
// {prog}, {prog, -x} stays as it is, and {other, -x} becomes {prog, other, -x}.
TEST_F(ServerSpawn, TheHostGetsCompletedApplicationsAndTheNamespaceComesBack)
{
    char cwd[4097];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    char prog[] = "prog";
    char other[] = "other";
    char arg[] = "-x";
    // The null at the end is needed: host_spawn reads the vector up to it.
    char *same[] = {prog, arg, nullptr};
    char *differs[] = {other, arg, nullptr};
    const struct {
        const char *what;
        const char *cmd;
        char **argv;
        std::vector<std::string> sent;
    } cases[] = {
        {"command alone", "/usr/bin/prog", nullptr, {"prog"}},
        {"first argument of the same base name", "/usr/bin/prog", same, {"prog", "-x"}},
        {"first argument of another name", "/usr/bin/prog", differs, {"prog", "other", "-x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        duva_app_t app = app_of(c.cmd, c.argv);
        duva_nspace_t ns;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Spawn(nullptr, 0, &app, 1, ns));
        EXPECT_STREQ("spawned-job", ns);
        // Taken after the spawn has returned; holding it across DUVa_Spawn would block host_spawn,
        // which takes the same lock.
        std::lock_guard<std::mutex> g(host_.mu);
        EXPECT_EQ(c.sent, host_.argv);
        // The application named no directory, so the host has to be given the current one of this
        // process.
        EXPECT_EQ(std::string(cwd), host_.cwd);
        // The requester is the server itself.
        EXPECT_STREQ(duva_globals.myid.nspace, host_.requester.nspace);
        EXPECT_EQ(duva_globals.myid.rank, host_.requester.rank);
        // The caller's description is left as it was.
        EXPECT_EQ(nullptr, app.cwd);
        // Compares pointers: even when a name was put in front for the host, the caller still has
        // its own array.
        EXPECT_EQ(c.argv, app.argv);
    }
}

// An event handler runs on the progress thread; a non-blocking spawn made
// from it goes to the host from that thread instead of waiting for the
// thread to take it, which would be waiting for itself.
TEST_F(ServerSpawn, NonBlockingSpawnFromAProgressThreadHandlerDoesNotWaitForItself)
{
    // Two promises keep apart the return of DUVa_Spawn_nb and the completion of the spawn, which
    // comes later from the host's thread.
    struct FromHandler {
        duva_event_t ev;
        std::promise<duva_status_t> handed;
        std::promise<std::string> spawned;
    } s;
    duva_threadshift(
        &s.ev, nullptr,
        [](int, short, void *arg) {
            auto *f = static_cast<FromHandler *>(arg);
            // Both argv and app end with the handler, which may be before the completion callback
            // runs, so that callback uses neither.
            char *argv[] = {const_cast<char *>("x"), nullptr};
            duva_app_t app = app_of("/bin/x", argv);
            f->handed.set_value(DUVa_Spawn_nb(
                nullptr, 0, &app, 1,
                [](duva_status_t, char nspace[], void *cbdata) {
                    static_cast<FromHandler *>(cbdata)->spawned.set_value(
                        nullptr == nspace ? "" : nspace);
                },
                f));
        },
        &s);
    // A promise keeps a value set before its future is fetched, so it doesn't matter if the
    // handler has already run.
    std::future<duva_status_t> handed = s.handed.get_future();
    if (std::future_status::ready != handed.wait_for(std::chrono::seconds(30))) {
        // The progress thread waits for itself and can never be stopped:
        // end the test program with the failure instead of hanging in the
        // clean-up.
        ADD_FAILURE() << "DUVa_Spawn_nb never returned on the progress thread";
        // _exit doesn't flush the stdio buffers, so the failure message could be lost without
        // this.
        fflush(stdout);
        _exit(1);
    }
    EXPECT_EQ(DUVA_SUCCESS, handed.get());
    std::future<std::string> spawned = s.spawned.get_future();
    ASSERT_EQ(std::future_status::ready, spawned.wait_for(std::chrono::seconds(30)));
    EXPECT_EQ("spawned-job", spawned.get());
}

// Each case sets the host's answer and checks the status, the namespace and how often the host was
// called; 0 calls means that the server turned the request down by itself.
TEST_F(ServerSpawn, RefusalsAndBadRequestsNeverReachTheCallback)
{
    char *argv[] = {const_cast<char *>("x"), nullptr};
    duva_app_t nothing = app_of(nullptr, nullptr);
    duva_app_t good = app_of("/bin/x", argv);
    duva_proc_t stranger;
    memset(&stranger, 0, sizeof(stranger));
    snprintf(stranger.nspace, sizeof(stranger.nspace), "%s", "not-served");
    stranger.rank = 3;
    duva_info_t parent;
    memset(&parent, 0, sizeof(parent));
    snprintf(parent.key, sizeof(parent.key), "%s", DUVA_PARENT_ID);
    parent.value.type = DUVA_PROC;
    // Points at the local stranger, so parent's value is not destructed.
    parent.value.data.proc = &stranger;
    const struct {
        const char *what;
        duva_app_t *app;
        duva_info_t *info;
        duva_status_t host_answer;
        // A refusal such as -5 comes back unchanged, while DUVA_OPERATION_SUCCEEDED is turned into
        // DUVA_SUCCESS.
        duva_status_t result;
        int host_calls;
    } cases[] = {
        {"no command and no argument vector", &nothing, nullptr, DUVA_SUCCESS, DUVA_ERR_BAD_PARAM,
         0},
        {"a parent the server does not serve", &good, &parent, DUVA_SUCCESS, DUVA_ERR_NOT_FOUND, 0},
        {"the host refuses", &good, nullptr, -5, -5, 1},
        // Done at once: success, and no namespace.
        {"the host completes at once", &good, nullptr, DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The block ends the lock before DUVa_Spawn, since host_spawn needs it.
            std::lock_guard<std::mutex> g(host_.mu);
            host_.calls = 0;
            host_.answer = c.host_answer;
        }
        duva_nspace_t ns;
        // Filled with x, so the empty string expected below shows that DUVa_Spawn wrote to ns even
        // when it failed.
        memset(ns, 'x', sizeof(ns));
        EXPECT_EQ(c.result, DUVa_Spawn(c.info, nullptr == c.info ? 0 : 1, c.app, 1, ns));
        EXPECT_STREQ("", ns);
        std::lock_guard<std::mutex> g(host_.mu);
        EXPECT_EQ(c.host_calls, host_.calls);
    }
}

// The masks are sums of channel bits. A tool starts with 14, and refusing stdout takes away 2,
// leaving 12; stdin is 1 and is not part of a tool's default. A client starts with 0 and gets what
// it asks for, so stderr and stddiag together give 12.
TEST_F(ServerSpawn, TheChannelRuleGivesToolsTheirOutputAndOthersWhatTheyAsk)
{
    auto flag = [](const char *key, int how) {
        duva_info_t i;
        // For -1 the value stays all zero, and the cases expect such a key to count as asked for:
        // stdin without a value gives 1.
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        if (0 <= how) { // -1: no value at all
            i.value.type = DUVA_BOOL;
            i.value.data.flag = (1 == how);
        }
        return i;
    };
    auto integer = [](const char *key) {
        duva_info_t i;
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        i.value.type = DUVA_INT;
        // An integer 1 is not a DUVA_BOOL, so it has to count as false and leave the mask at 0.
        i.value.data.integer = 1;
        return i;
    };
    const struct {
        const char *what;
        uint32_t type;
        std::vector<duva_info_t> info;
        duva_iof_channel_t mask;
    } cases[] = {
        {"client without keys", DUVA_PROC_CLIENT, {}, 0},
        {"tool without keys", DUVA_PROC_TOOL, {}, 14},
        {"tool with an unrelated key", DUVA_PROC_TOOL, {flag(DUVA_NOHUP, 1)}, 14},
        {"tool refusing stdout", DUVA_PROC_TOOL, {flag(DUVA_FWD_STDOUT, 0)}, 12},
        {"stdin without value", DUVA_PROC_CLIENT, {flag(DUVA_FWD_STDIN, -1)}, 1},
        {"stdin false", DUVA_PROC_CLIENT, {flag(DUVA_FWD_STDIN, 0)}, 0},
        {"stdin never added for a tool", DUVA_PROC_TOOL, {flag(DUVA_FWD_STDIN, 0)}, 14},
        {"client asking stderr and diag",
         DUVA_PROC_CLIENT,
         {flag(DUVA_FWD_STDERR, 1), flag(DUVA_FWD_STDDIAG, -1)},
         12},
        {"a value of another type is false", DUVA_PROC_CLIENT, {integer(DUVA_FWD_STDOUT)}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        duva_peer_t *peer = DUVA_NEW(duva_peer_t);
        peer->proc_type.type = c.type;
        duva_setup_caddy_t *cd = DUVA_NEW(duva_setup_caddy_t);
        // A copy, because the cases are const and the caddy takes a pointer to entries it could
        // change.
        std::vector<duva_info_t> info = c.info;
        cd->info = info.empty() ? nullptr : info.data();
        cd->ninfo = info.size();
        // Every bit of the low byte is set first, so a mask of 0 proves that the function sets the
        // field instead of adding to it.
        cd->channels = 0xff;
        duva_server_spawn_fwd_channels(peer, cd);
        EXPECT_EQ(c.mask, cd->channels);
        // The entries belong to the vector, so the caddy must let go of them before its release.
        cd->info = nullptr;
        cd->ninfo = 0;
        DUVA_RELEASE(cd);
        DUVA_RELEASE(peer);
    }
}

// The JOB ENDED events this process received.
struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the event has come; the test waits for this to change.
    std::string nspace;
    int code = -1;
};
// Atomic, because the test sets it while the handler may read it on another thread; null means
// that no test is recording.
std::atomic<Ends *> ends{nullptr};

void on_end(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
            duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    Ends *seen = ends.load();
    if (nullptr != seen) {
        // Notified under the lock: the test may end and drop the record as
        // soon as it sees the namespace.
        std::lock_guard<std::mutex> g(seen->mu);
        // Entries are found by key, so their order doesn't matter and unknown ones are skipped.
        for (size_t n = 0; n < ninfo; ++n) {
            if (0 == strcmp(info[n].key, DUVA_EVENT_AFFECTED_PROC)) {
                seen->nspace = info[n].value.data.proc->nspace;
            } else if (0 == strcmp(info[n].key, DUVA_EXIT_CODE)) {
                seen->code = info[n].value.data.integer;
            }
        }
        seen->cv.notify_all();
    }
    // Done whether or not a test is recording: this is how the handler reports that it has
    // finished with the event.
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// The framework is opened, a component is selected and the handler is registered before the spawn;
// a job this short could otherwise end with nobody listening.
TEST_F(ServerSpawn, ALauncherWithoutAServerStartsTheJobItself)
{
    Ends seen;
    ends = &seen;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pfexec_base_framework,
                                                         DUVA_MCA_BASE_OPEN_DEFAULT));
    ASSERT_EQ(DUVA_SUCCESS, duva_pfexec_base_select());
    duva_status_t code = DUVA_EVENT_JOB_END;
    // Without a registration callback the result is returned directly: a negative one is an error,
    // 0 or more a handler's reference.
    ASSERT_LE(0, DUVa_Register_event_handler(&code, 1, nullptr, 0, on_end, nullptr, nullptr));
    // The bit is added with |=, so the process keeps its other type bits, and on the progress
    // thread, so it doesn't race with code running there.
    duva_test::on_progress_thread(
        [] { duva_globals.mypeer->proc_type.type |= DUVA_PROC_LAUNCHER; });
    // The shell ends at once with 3, a code that can't be mistaken for the initial -1 or for a
    // normal exit.
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>("exit 3"), nullptr};
    duva_app_t app = app_of("/bin/sh", argv);
    duva_nspace_t ns;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Spawn(nullptr, 0, &app, 1, ns));
    // The new job is named after this process's own namespace with :1 added, not spawned-job as
    // the host would have called it.
    EXPECT_EQ(std::string(duva_globals.myid.nspace) + ":1", ns);
    {
        // The condition is tested before the first wait, so an event that came before this point
        // isn't missed.
        std::unique_lock<std::mutex> lk(seen.mu);
        ASSERT_TRUE(
            seen.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !seen.nspace.empty(); }));
        EXPECT_EQ(std::string(ns), seen.nspace);
        EXPECT_EQ(3, seen.code);
    }
    // The host was never asked.
    std::lock_guard<std::mutex> g(host_.mu);
    // The fixture did set the spawn slot, so 0 calls shows that the launch went past the host.
    EXPECT_EQ(0, host_.calls);
    ends = nullptr;
}

} // namespace
