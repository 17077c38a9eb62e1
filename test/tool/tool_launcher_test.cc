// A launcher tool without any server starts its children itself: a tool in
// a forked process, not connected, spawns programs through the
// fork-and-exec framework and hears each job's end as JOB ENDED with the
// job's exit status. The test process itself never starts the library.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"

namespace
{

using duva_test::ClientReport;
using duva_test::ScratchDir;
using duva_test::TestClient;

duva_info_t flag(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    const bool yes = true;
    duva_value_load(&i.value, &yes, DUVA_BOOL);
    return i;
}

// The JOB ENDED events the tool received: exit code by namespace.
struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, int> codes;
};
Ends ends;

void on_end(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
            duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    std::string ns;
    int code = -1;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_AFFECTED_PROC) && DUVA_PROC == info[n].value.type) {
            ns = info[n].value.data.proc->nspace;
        } else if (0 == strcmp(info[n].key, DUVA_EXIT_CODE) && DUVA_INT == info[n].value.type) {
            code = info[n].value.data.integer;
        }
    }
    {
        std::lock_guard<std::mutex> g(ends.mu);
        ends.codes[ns] = code;
    }
    ends.cv.notify_all();
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Spawns one process of argv; the status, and the job's exit code from
// its JOB ENDED (-1 when none came).
std::pair<duva_status_t, int> run(std::vector<const char *> argv)
{
    argv.push_back(nullptr);
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = const_cast<char *>(argv[0]);
    app.argv = const_cast<char **>(argv.data());
    app.maxprocs = 1;
    duva_nspace_t ns;
    const duva_status_t rc = DUVa_Spawn(nullptr, 0, &app, 1, ns);
    if (DUVA_SUCCESS != rc) {
        return {rc, -1};
    }
    std::unique_lock<std::mutex> lk(ends.mu);
    if (!ends.cv.wait_for(lk, std::chrono::seconds(30), [&] { return 0 < ends.codes.count(ns); })) {
        return {rc, -1};
    }
    return {rc, ends.codes[ns]};
}

TEST(ToolLauncher, WithoutAServerItSpawnsItselfAndHearsEachJobsEndWithItsStatus)
{
    ScratchDir dir;
    TestClient tool(
        dir, "", 0,
        [](ClientReport &rep) {
            std::vector<duva_info_t> attrs = {flag(DUVA_TOOL_DO_NOT_CONNECT), flag(DUVA_LAUNCHER)};
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, attrs.data(), attrs.size());
            duva_status_t code = DUVA_EVENT_JOB_END;
            rep.v[1] = DUVa_Register_event_handler(&code, 1, nullptr, 0, on_end, nullptr, nullptr);
            const auto ok = run({"/bin/true"});
            rep.v[2] = ok.first;
            rep.v[3] = ok.second;
            const auto three = run({"/bin/sh", "-c", "exit 3"});
            rep.v[4] = three.first;
            rep.v[5] = three.second;
            // A program that does not exist is refused, and leaves no
            // child behind, running or unreaped.
            rep.v[6] = run({"/no/such/program"}).first;
            errno = 0;
            rep.v[7] = (-1 == waitpid(-1, nullptr, WNOHANG) && ECHILD == errno) ? 1 : 0;
            rep.v[8] = DUVa_tool_finalize();
            for (duva_info_t &i : attrs) {
                duva_value_destruct(&i.value);
            }
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_LE(0, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(0, rep.v[3]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
    EXPECT_EQ(3, rep.v[5]);
    EXPECT_NE(DUVA_SUCCESS, rep.v[6]);
    EXPECT_EQ(1, rep.v[7]);
    EXPECT_EQ(0, rep.v[8]);
}

} // namespace
