// The request path of the role calls against a real server in another
// process: what a caller hears when the connection drops before the answer
// (query, allocation, job control, monitoring, spawn), the refusals a
// non-blocking call knows before anything is sent (returned, the callback
// never called), the host's "done at once" handed through the blocking
// calls unchanged, and the environment a spawn harvests for its
// applications.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "common/duva_strings.h"
#include "duva.h"
#include "duva_server.h"

using duva_test::ClientReport;
using duva_test::Outcome;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;

namespace
{

using duva_test::proc_of;

// The blocking calls whose request the server receives but never answers,
// and what each returns once the connection is gone: the lost connection's
// status of its reply handler.
struct LostCase {
    const char *name;
    int cmd;
    duva_status_t expected;
    duva_status_t (*call)();
};

duva_status_t query_refreshed()
{
    duva_info_t refresh = duva_test::flag_info(DUVA_QUERY_REFRESH_CACHE);
    refresh.flags |= DUVA_INFO_ARRAY_END;
    char key[] = "duva.qry.nspaces";
    char *keys[] = {key, nullptr};
    duva_query_t q;
    memset(&q, 0, sizeof(q));
    q.keys = keys;
    q.qualifiers = &refresh;
    q.nqual = 1;
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = DUVa_Query_info(&q, 1, &info, &ninfo);
    return (nullptr == info && 0 == ninfo) ? rc : 1;
}

duva_status_t allocate()
{
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = DUVa_Allocation_request(1, nullptr, 0, &info, &ninfo);
    return (nullptr == info && 0 == ninfo) ? rc : 1;
}

duva_status_t kill_rank_one()
{
    duva_proc_t one = proc_of("ns", 1);
    duva_info_t kill = duva_test::flag_info(DUVA_JOB_CTRL_KILL);
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = DUVa_Job_control(&one, 1, &kill, 1, &info, &ninfo);
    return (nullptr == info && 0 == ninfo) ? rc : 1;
}

duva_status_t monitor_app()
{
    duva_info_t mon = duva_test::flag_info(DUVA_MONITOR_APP_CONTROL);
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = DUVa_Process_monitor(&mon, DUVA_SUCCESS, nullptr, 0, &info, &ninfo);
    return (nullptr == info && 0 == ninfo) ? rc : 1;
}

// One process of "/bin/prog".
duva_app_t one_prog()
{
    static char *argv[] = {const_cast<char *>("prog"), nullptr};
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = const_cast<char *>("/bin/prog");
    app.argv = argv;
    app.maxprocs = 1;
    return app;
}

duva_status_t spawn_one()
{
    duva_app_t app = one_prog();
    duva_nspace_t ns;
    const duva_status_t rc = DUVa_Spawn(nullptr, 0, &app, 1, ns);
    return ('\0' == ns[0]) ? rc : 1;
}

TEST(ClientRequests, AConnectionLostBeforeTheAnswerEndsTheBlockingCall)
{
    const LostCase cases[] = {
        {"query", DUVA_QUERY_CMD, DUVA_ERR_UNREACH, query_refreshed},
        {"allocation", DUVA_ALLOC_CMD, DUVA_ERR_UNREACH, allocate},
        {"job control", DUVA_JOB_CONTROL_CMD, DUVA_ERR_COMM_FAILURE, kill_rank_one},
        {"monitoring", DUVA_MONITOR_CMD, DUVA_ERR_COMM_FAILURE, monitor_app},
        {"spawn", DUVA_SPAWN_CMD, DUVA_ERR_UNREACH, spawn_one},
    };
    for (const LostCase &k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir;
        ServerOptions opt;
        opt.unanswered = {k.cmd};
        TestServer srv(dir, opt);
        ASSERT_TRUE(srv.up());
        auto call = k.call;
        TestClient c(dir, srv.uri(), 0, [call](ClientReport &rep) {
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = call();
            rep.v[2] = DUVa_Finalize(nullptr, 0);
        });
        ASSERT_TRUE(duva_test::wait_for_request(srv, k.cmd));
        srv.kill_now();
        ClientReport rep;
        ASSERT_TRUE(c.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(k.expected, rep.v[1]) << "and no results";
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[2]) << "finalize without the server";
    }
}

void distances_done(duva_status_t status, duva_device_distance_t *, size_t, void *cbdata,
                    duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    duva_test::op_done(status, cbdata);
}

// A distance computation this process cannot make itself (its topology
// cannot be loaded) and no server can be asked for: the refusal is the
// call's answer. A query answered on the progress thread, made next, shows
// that no callback was left queued there behind it.
void distances_refused(ClientReport &rep)
{
    Outcome o;
    rep.v[1] = DUVa_Compute_distances_nb(nullptr, nullptr, nullptr, 0, distances_done, &o);
    char key[] = DUVA_QUERY_ATTRIBUTE_SUPPORT;
    char *keys[] = {key, nullptr};
    duva_query_t q;
    memset(&q, 0, sizeof(q));
    q.keys = keys;
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    rep.v[2] = DUVa_Query_info(&q, 1, &info, &ninfo);
    for (size_t n = 0; n < ninfo; ++n) {
        duva_value_destruct(&info[n].value);
    }
    free(info);
    rep.v[3] = o.done ? 1 : 0;
}

TEST(ClientRequests, ADistanceRefusalKnownBeforeSendingIsReturnedWithoutTheCallback)
{
    ScratchDir dir;
    {
        // A client whose server went away while it waited on a fence.
        SCOPED_TRACE("client without its server");
        ServerOptions opt;
        opt.unanswered = {DUVA_FENCENB_CMD};
        TestServer srv(dir, opt);
        ASSERT_TRUE(srv.up());
        TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
            setenv("DUVA_MCA_duva_hwloc_topo_file", "/nonexistent/topology.xml", 1);
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[6] = DUVa_Fence(nullptr, 0, nullptr, 0);
            distances_refused(rep);
            rep.v[5] = DUVa_Finalize(nullptr, 0);
        });
        ASSERT_TRUE(duva_test::wait_for_request(srv, DUVA_FENCENB_CMD));
        srv.kill_now();
        ClientReport rep;
        ASSERT_TRUE(c.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[6]) << "the fence the loss ended";
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[1]);
        EXPECT_EQ(0, rep.v[3]) << "the callback was called";
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[5]) << "finalize without the server";
    }
    {
        SCOPED_TRACE("server");
        TestClient c(
            dir, "", 0,
            [](ClientReport &rep) {
                setenv("DUVA_MCA_duva_hwloc_topo_file", "/nonexistent/topology.xml", 1);
                rep.v[0] = DUVa_server_init(nullptr, nullptr, 0);
                distances_refused(rep);
                rep.v[5] = DUVa_server_finalize();
            },
            false);
        ClientReport rep;
        ASSERT_TRUE(c.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[1]);
        EXPECT_EQ(0, rep.v[3]) << "the callback was called";
        EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    }
}

TEST(ClientRequests, DeregisteringAnUnknownOutputIdIsRefusedWithoutTheCallback)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        Outcome o;
        rep.v[1] = DUVa_IOF_deregister(12345, nullptr, 0, duva_test::op_done, &o);
        // The blocking form passes through the progress thread too: anything
        // the first call had left there has run once it returns.
        rep.v[2] = DUVa_IOF_deregister(12345, nullptr, 0, nullptr, nullptr);
        rep.v[3] = o.done ? 1 : 0;
        rep.v[4] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[1]);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[2]);
    EXPECT_EQ(0, rep.v[3]) << "the callback was called";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
    EXPECT_TRUE(srv.log(DUVA_IOF_DEREG_CMD).empty()) << "nothing was sent";
}

// A host that completes job control and monitoring at once, as its
// operations may: DUVA_OPERATION_SUCCEEDED, and no callback.
duva_status_t control_at_once(const duva_proc_t *, const duva_proc_t[], size_t, const duva_info_t[],
                              size_t, duva_info_cbfunc_t, void *)
{
    return DUVA_OPERATION_SUCCEEDED;
}

duva_status_t monitor_at_once(const duva_proc_t *, const duva_info_t *, duva_status_t,
                              const duva_info_t[], size_t, duva_info_cbfunc_t, void *)
{
    return DUVA_OPERATION_SUCCEEDED;
}

TEST(ClientRequests, TheHostsDoneAtOnceReachesTheBlockingCallerUnchanged)
{
    ScratchDir dir;
    TestClient c(
        dir, "", 0,
        [](ClientReport &rep) {
            duva_server_module_t host{};
            host.job_control = control_at_once;
            host.monitor = monitor_at_once;
            rep.v[0] = DUVa_server_init(&host, nullptr, 0);
            rep.v[1] = kill_rank_one();
            rep.v[2] = monitor_app();
            rep.v[3] = DUVa_server_finalize();
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, rep.v[1]) << "job control";
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, rep.v[2]) << "monitoring";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
}

// What the host's spawn saw of the marked variable, one text per
// application ("-" where it was absent), for the test process.
char harvested[2][64];

duva_status_t spawn_noting_env(const duva_proc_t *, const duva_info_t[], size_t,
                               const duva_app_t apps[], size_t napps, duva_spawn_cbfunc_t cbfunc,
                               void *cbdata)
{
    for (size_t a = 0; a < 2; ++a) {
        snprintf(harvested[a], sizeof(harvested[a]), "-");
        for (char **e = (a < napps) ? apps[a].env : nullptr; nullptr != e && nullptr != *e; ++e) {
            if (0 == strncmp(*e, "DUVA_MCA_test_harvest=", strlen("DUVA_MCA_test_harvest="))) {
                snprintf(harvested[a], sizeof(harvested[a]), "%s", *e);
            }
        }
    }
    char nspace[] = "spawned";
    cbfunc(DUVA_SUCCESS, nspace, cbdata);
    return DUVA_SUCCESS;
}

// "duva.setup.env" among the job directives harvests the programming
// models' environment (here the library's own parameters, which travel to
// every launched process) into every application; among one application's
// directives only into the first application that asks. A server (which
// has the programming-model framework open) hands the result to its host.
TEST(ClientRequests, SpawnHarvestsTheEnvironmentForTheApplicationsThatAskForIt)
{
    struct {
        const char *name;
        bool job;           // the job directives ask
        bool app[2];        // each application's directives ask
        const char *env[2]; // what the host sees in each application
    } cases[] = {
        {"job-level",
         true,
         {false, false},
         {"DUVA_MCA_test_harvest=yes", "DUVA_MCA_test_harvest=yes"}},
        {"second application", false, {false, true}, {"-", "DUVA_MCA_test_harvest=yes"}},
        {"first of two applications", false, {true, true}, {"DUVA_MCA_test_harvest=yes", "-"}},
        {"nobody asks", false, {false, false}, {"-", "-"}},
    };
    ScratchDir dir;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const bool job = k.job;
        const bool app0 = k.app[0];
        const bool app1 = k.app[1];
        TestClient c(
            dir, "", 0,
            [job, app0, app1](ClientReport &rep) {
                setenv("DUVA_MCA_test_harvest", "yes", 1);
                duva_server_module_t host{};
                host.spawn = spawn_noting_env;
                rep.v[0] = DUVa_server_init(&host, nullptr, 0);
                duva_info_t setup = duva_test::flag_info(DUVA_SETUP_APP_ENVARS);
                char *argv[] = {const_cast<char *>("prog"), nullptr};
                duva_app_t apps[2];
                memset(apps, 0, sizeof(apps));
                const bool asks[2] = {app0, app1};
                for (int a = 0; a < 2; ++a) {
                    apps[a].cmd = const_cast<char *>("/bin/prog");
                    apps[a].argv = argv;
                    apps[a].maxprocs = 1;
                    apps[a].info = asks[a] ? &setup : nullptr;
                    apps[a].ninfo = asks[a] ? 1 : 0;
                }
                duva_nspace_t ns;
                rep.v[1] = DUVa_Spawn(job ? &setup : nullptr, job ? 1 : 0, apps, 2, ns);
                snprintf(rep.text, sizeof(rep.text), "%s|%s|%s", harvested[0], harvested[1], ns);
                rep.v[2] = DUVa_server_finalize();
            },
            false);
        ClientReport rep;
        ASSERT_TRUE(c.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
        EXPECT_EQ(std::string(k.env[0]) + "|" + k.env[1] + "|spawned", rep.text);
    }
}

// A client's start-up leaves the programming-model framework closed: a
// spawn that asks for the models' environment opens it, and the request the
// server receives carries the harvested variable.
TEST(ClientRequests, AClientsSpawnHarvestsTheEnvironmentItAsksFor)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        setenv("DUVA_MCA_test_harvest", "yes", 1);
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        duva_info_t setup = duva_test::flag_info(DUVA_SETUP_APP_ENVARS);
        duva_app_t app = one_prog();
        duva_nspace_t ns;
        rep.v[1] = DUVa_Spawn(&setup, 1, &app, 1, ns);
        rep.v[2] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_NE(DUVA_ERR_INIT, rep.v[1]) << "the harvest failed before anything was sent";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    std::string want;
    static const char hex[] = "0123456789abcdef";
    for (const char ch : std::string("DUVA_MCA_test_harvest=yes")) {
        want += hex[static_cast<unsigned char>(ch) >> 4];
        want += hex[static_cast<unsigned char>(ch) & 0xf];
    }
    const std::vector<std::string> spawns = srv.log(DUVA_SPAWN_CMD);
    ASSERT_EQ(1U, spawns.size());
    EXPECT_NE(std::string::npos, spawns[0].find(want)) << spawns[0];
}

} // namespace
