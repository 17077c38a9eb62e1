// The host's launch-support calls: regular expressions of node and process
// lists, an application's set-up with nothing to add or no memory for its
// result, and the calls' answers before the server runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "duva_server.h"
#include "hwloc/duva_hwloc.h"
#include "mca/preg/preg.h"
#include "support/scratch_dir.h"
#include "util/alloc_seam.h"
#include "util/argv.h"

// Exercises the launch-support calls in process through the library's own entry points. The
// fixture points the server at a scratch directory, and a test calls start() once the environment
// it needs is in place. Lists are compressed by the public calls, expanded again by duva_preg and
// compared as whole strings. Application set-up answers through a callback, which fills an
// AppAnswer while await_app blocks the test until it is complete.
extern char **environ;

namespace
{

// Joins a null-terminated array, with the separator before each entry but the first: "a" and "b"
// with ',' give "a,b". A null array gives an empty string.
std::string joined(char **list, char sep)
{
    std::string out;
    for (char **p = list; nullptr != p && nullptr != *p; ++p) {
        out += (p == list ? "" : std::string(1, sep)) + *p;
    }
    return out;
}

class ServerLaunch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Set before any start(), replacing inherited values.
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
    }
    void start()
    {
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        // Reached only when the init succeeded, since the assertion above returns; TearDown
        // finalizes only then.
        started_ = true;
    }
    void TearDown() override
    {
        if (started_) {
            (void) DUVa_server_finalize();
        }
    }
    duva_test::ScratchDir dir_;
    bool started_ = false;
};

// Gives n names counted from 0 and zero-padded to at least width digits: ("c", 3, 4) gives
// "c0000,c0001,c0002".
std::string numbered(const char *prefix, int n, int width)
{
    std::string out;
    char buf[64];
    for (int i = 0; i < n; ++i) {
        snprintf(buf, sizeof(buf), "%s%0*d", prefix, width, i);
        out += (0 == i ? "" : ",") + std::string(buf);
    }
    return out;
}

// Gives each node a consecutive block of ranks starting at n * per_node: (2, 3) gives
// "0,1,2;3,4,5".
std::string ranks_per_node(int nodes, int per_node)
{
    std::string out;
    for (int n = 0; n < nodes; ++n) {
        out += (0 == n ? "" : ";");
        for (int r = 0; r < per_node; ++r) {
            out += (0 == r ? "" : ",") + std::to_string(n * per_node + r);
        }
    }
    return out;
}

TEST_F(ServerLaunch, RegularExpressionsParseBackToTheirInputs)
{
    start();
    // The inputs include names that differ only in zero padding (n1, n01, n001) and numbers that
    // vary ahead of a common ending, so the expansion must keep width, order and suffix.
    const std::vector<std::string> node_lists = {
        "node01",
        "node01,node02,node03",
        "alpha,beta,gamma",
        "n1,n01,n001,n2",
        "host-1.dom,host-2.dom,host-10.dom",
        "rack1-node7,rack2-node7",
        numbered("c", 1000, 4),
        numbered("compute", 20000, 5),
    };
    for (const std::string &input : node_lists) {
        SCOPED_TRACE(input.substr(0, 60));
        char *regex = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_generate_regex(input.c_str(), &regex));
        ASSERT_NE(nullptr, regex);
        char **names = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes(regex, &names));
        EXPECT_EQ(input, joined(names, ','));
        duva_argv_free(names);
        free(regex);
    }
    // Ranks here may be interleaved across nodes or out of order, as in "7;3;5", and must come
    // back unsorted.
    const std::vector<std::string> rank_lists = {
        "0", "0,1;2,3", "0,2,4;1,3,5", "7;3;5", ranks_per_node(1000, 8), ranks_per_node(4, 2000),
    };
    for (const std::string &input : rank_lists) {
        SCOPED_TRACE(input.substr(0, 60));
        char *ppn = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_generate_ppn(input.c_str(), &ppn));
        ASSERT_NE(nullptr, ppn);
        char **procs = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_procs(ppn, &procs));
        EXPECT_EQ(input, joined(procs, ';'));
        duva_argv_free(procs);
        free(ppn);
    }
}

TEST_F(ServerLaunch, EveryCallAnswersNotInitialisedBeforeTheServerRuns)
{
    char *text = nullptr;
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_generate_regex("a,b", &text));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_generate_ppn("0;1", &text));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_setup_application("job", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_setup_local_support("job", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_collect_inventory(nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_INIT,
              DUVa_server_deliver_inventory(nullptr, 0, nullptr, 0, nullptr, nullptr));
}

// Holds what the set-up callback reported, guarded by mu. The initial status 1 and ninfo 99 match
// no expected answer, so a value that was not written fails the checks.
struct AppAnswer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    duva_status_t status = 1;
    size_t ninfo = 99;
    bool info_given = true;
    bool release_given = false;
};

// Starts the set-up and waits for its callback. If the call is not accepted, the assertion returns
// before the wait. The lambda captures nothing, so it can serve as a C callback and gets the
// answer object through cbdata.
void await_app(const char *nspace, duva_info_t *info, size_t ninfo, AppAnswer *a)
{
    ASSERT_EQ(DUVA_SUCCESS,
              DUVa_server_setup_application(
                  nspace, info, ninfo,
                  [](duva_status_t status, duva_info_t *info, size_t ninfo, void *cbdata,
                     duva_release_cbfunc_t release_fn, void *release_cbdata) {
                      auto *a = static_cast<AppAnswer *>(cbdata);
                      // After the release, info is only compared with null, not read.
                      if (nullptr != release_fn) {
                          release_fn(release_cbdata);
                      }
                      // The lock is held through the notify because the answer lives on the
                      // waiting test's stack and may go away as soon as the waiter sees done.
                      std::lock_guard<std::mutex> g(a->mu);
                      a->status = status;
                      a->ninfo = ninfo;
                      a->info_given = nullptr != info;
                      a->release_given = nullptr != release_fn;
                      a->done = true;
                      a->cv.notify_one();
                  },
                  a));
    std::unique_lock<std::mutex> hold(a->mu);
    // The predicate also covers a callback that ran before the wait began.
    a->cv.wait(hold, [&] { return a->done; });
}

TEST_F(ServerLaunch, AnApplicationWithNothingToAddIsAnsweredWithAnEmptyResult)
{
    // None of the library's parameters in the environment to pass on.
    std::vector<std::string> params;
    // Names are gathered first and unset in a second pass, because unsetenv changes the array
    // being walked.
    for (char **e = environ; nullptr != *e; ++e) {
        if (0 == strncmp(*e, "DUVA_MCA_", 9)) {
            params.emplace_back(std::string(*e).substr(0, std::string(*e).find('=')));
        }
    }
    for (const std::string &p : params) {
        unsetenv(p.c_str());
    }
    start();
    AppAnswer a;
    await_app("job-1", nullptr, 0, &a);
    EXPECT_EQ(DUVA_SUCCESS, a.status);
    EXPECT_EQ(0u, a.ninfo);
    EXPECT_FALSE(a.info_given);
    // Even an empty result comes with a release function.
    EXPECT_TRUE(a.release_given);
}

TEST_F(ServerLaunch, AResultWithoutMemoryIsStillReportedToTheHost)
{
    start();
    AppAnswer a;
    // The first allocation of the set-up is its result's.
    duva_alloc_seam_fail_nth(1);
    await_app("job-1", nullptr, 0, &a);
    duva_alloc_seam_fail_nth(0);
    // await_app has already checked that the call itself returned success, so the failure arrives
    // only through the callback.
    EXPECT_EQ(DUVA_ERR_NOMEM, a.status);
    EXPECT_FALSE(a.info_given);
    EXPECT_FALSE(a.release_given);
}

TEST_F(ServerLaunch, CpusetAndLocalityTextsFollowTheNodesTopology)
{
    // A node of one package with two cores of two processors each.
    setenv("DUVA_MCA_duva_hwloc_topo_file",
           (std::string(DUVA_TEST_SOURCE_DIR) + "/test/hwloc/fixtures/one_package.xml").c_str(), 1);
    start();
    // The results go out through pointers because gtest's ASSERT macros need a function returning
    // void. A null text becomes an empty string.
    auto texts = [](const char *cpus, std::string *cpuset_text, std::string *locality) {
        duva_cpuset_t set;
        memset(&set, 0, sizeof(set));
        ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_parse_cpuset_string(cpus, &set));
        char *text = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_generate_cpuset_string(&set, &text));
        *cpuset_text = (nullptr == text) ? "" : text;
        free(text);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_generate_locality_string(&set, &text));
        *locality = (nullptr == text) ? "" : text;
        free(text);
        duva_hwloc_destruct_cpuset(&set);
    };
    std::string core0;
    std::string pu1;
    std::string core1;
    std::string text;
    texts("hwloc:0-1", &text, &core0);
    EXPECT_EQ("hwloc:0-1", text);
    texts("hwloc:1", &text, &pu1);
    EXPECT_EQ("hwloc:1", text);
    texts("hwloc:2-3", &text, &core1);
    EXPECT_EQ("hwloc:2-3", text);
    // Without this check, an empty text for core 0 would still pass the inequalities below.
    EXPECT_FALSE(core0.empty());
    EXPECT_NE(core0, core1) << "different cores";
    EXPECT_NE(core0, pu1) << "a core and one of its processors";
}

} // namespace
