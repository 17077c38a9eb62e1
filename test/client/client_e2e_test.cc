// The client calls against a real server in another process: start-up and
// the job data, put and commit, fence, get with shared requests, the loss
// of the server while requests wait, finalisation, and a client without
// any server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client_server.h"
#include "client/duva_client.h"
#include "include/duva_globals.h"
#include "support/progress_shift.h"

using duva_test::ClientReport;
using duva_test::op_done;
using duva_test::Outcome;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;
using duva_test::wait_for_request;
using duva_test::wait_outcome;

namespace
{

using duva_test::proc_of;

using duva_test::flag_info;

void free_value(duva_value_t *v)
{
    if (nullptr != v) {
        duva_value_destruct(v);
        free(v);
    }
}

void value_done(duva_status_t status, duva_value_t *, void *cbdata)
{
    op_done(status, cbdata);
}

// Rank 1's part in the get tests: puts each key with the text "<key>@1",
// commits, fences, and stays in a second fence until rank 0 has read what
// it wants (a get for a finalized process would be answered from what the
// server holds anyway, but the second fence keeps both in step). The steps'
// statuses go to rep.v in order: init, one per key, commit, two fences,
// finalize.
void put_commit_and_stay(ClientReport &rep, std::initializer_list<const char *> keys)
{
    int step = 0;
    rep.v[step++] = DUVa_Init(nullptr, nullptr, 0);
    for (const char *key : keys) {
        const std::string text = std::string(key) + "@1";
        duva_value_t v;
        duva_value_load(&v, text.c_str(), DUVA_STRING);
        rep.v[step++] = DUVa_Put(DUVA_GLOBAL, key, &v);
        duva_value_destruct(&v);
    }
    rep.v[step++] = DUVa_Commit();
    rep.v[step++] = DUVa_Fence(nullptr, 0, nullptr, 0);
    rep.v[step++] = DUVa_Fence(nullptr, 0, nullptr, 0);
    rep.v[step++] = DUVa_Finalize(nullptr, 0);
}

// Sets the environment of rank in the test process itself and undoes it.
class ClientEnv
{
  public:
    ClientEnv(const ScratchDir &dir, const std::string &uri, int rank)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_URI41", uri.c_str(), 1);
        setenv("DUVA_NAMESPACE", "ns", 1);
        setenv("DUVA_RANK", std::to_string(rank).c_str(), 1);
    }
    ~ClientEnv()
    {
        for (const char *v : {"DUVA_SYSTEM_TMPDIR", "DUVA_SERVER_TMPDIR", "DUVA_SERVER_URI41",
                              "DUVA_NAMESPACE", "DUVA_RANK"}) {
            unsetenv(v);
        }
    }
};

} // namespace

TEST(ClientEndToEnd, StartPutCommitGetFenceAndFinalizeAgainstTheServer)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    ClientEnv env(dir, srv.uri(), 0);

    duva_proc_t me;
    memset(&me, 0, sizeof(me));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Init(&me, nullptr, 0));
    EXPECT_STREQ("ns", me.nspace);
    EXPECT_EQ(0u, me.rank);
    EXPECT_EQ(1, DUVa_Initialized());

    // Answers from the job data and the own identity need no message.
    duva_proc_t wild = proc_of("ns", DUVA_RANK_WILDCARD);
    duva_value_t *val = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Get(&wild, "duva.job.size", nullptr, 0, &val));
    ASSERT_NE(nullptr, val);
    uint32_t size = 0;
    EXPECT_EQ(DUVA_SUCCESS, duva_value_get_uint32(val, &size));
    EXPECT_EQ(2u, size);
    free_value(val);
    val = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Get(nullptr, DUVA_PROCID, nullptr, 0, &val));
    ASSERT_EQ(DUVA_PROC, val->type);
    EXPECT_STREQ("ns", val->data.proc->nspace);
    EXPECT_EQ(0u, val->data.proc->rank);
    free_value(val);
    val = nullptr;
    duva_proc_t ask_rank = proc_of("ns", DUVA_RANK_INVALID);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Get(&ask_rank, "duva.rank", nullptr, 0, &val));
    EXPECT_EQ(DUVA_PROC_RANK, val->type);
    EXPECT_EQ(0u, val->data.rank);
    free_value(val);
    val = nullptr;
    duva_proc_t other = proc_of("ns", 1);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Get(&other, "duva.not.there", nullptr, 0, &val))
        << "a reserved key of the own namespace the job data lack";
    duva_info_t optional = flag_info(DUVA_OPTIONAL);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Get(&other, "foo", &optional, 1, &val));
    EXPECT_EQ(std::vector<std::string>{"cmd=0"}, srv.log()) << "exactly one init request so far";

    // Put in scopes 1, 2 and 4 (and the library's own prefix), commit twice.
    duva_value_t s;
    duva_value_load(&s, "local text", DUVA_STRING);
    duva_value_t n;
    int number = 42;
    duva_value_load(&n, &number, DUVA_INT);
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Put(DUVA_LOCAL, "loc", &s));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Put(DUVA_REMOTE, "rem", &n));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Put(DUVA_INTERNAL, "int", &n));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Put(DUVA_LOCAL, "duva.mine", &n)) << "ignored";
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Commit());
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Commit());

    // The own put data answer locally.
    duva_proc_t self = proc_of("ns", 0);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Get(&self, "loc", nullptr, 0, &val));
    ASSERT_EQ(DUVA_STRING, val->type);
    EXPECT_STREQ("local text", val->data.string);
    free_value(val);
    val = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Get(&self, "int", nullptr, 0, &val));
    EXPECT_EQ(42, val->data.integer);
    free_value(val);

    EXPECT_EQ(DUVA_SUCCESS, DUVa_Fence(&self, 1, nullptr, 0))
        << "a fence over the own process completes on its server";
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
    EXPECT_EQ(0, DUVa_Initialized());
    duva_value_destruct(&s);
    duva_value_destruct(&n);
    duva_value_destruct(&optional.value);

    srv.stop();
    const std::vector<std::string> want = {"cmd=0", "cmd=2 s1=[loc] s2=[rem]", "cmd=2",
                                           "cmd=3 n=1 ns:0", "cmd=5"};
    EXPECT_EQ(want, srv.log());
}

// Gets made while an earlier one is on its way share its request only when
// they would send the same one (process, key and directives): a get of
// another key, with another time-out or of another process sends its own,
// so that each waits for its own key with its own time-out. All are
// answered.
TEST(ClientEndToEnd, AGetJoinsARequestOnItsWayOnlyWhenItWouldSendTheSame)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.held = {4}; // the later gets come while the first is on its way
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [&dir](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        constexpr int kGets = 5;
        Outcome o[kGets];
        duva_proc_t one = proc_of("ns", 1);
        duva_proc_t all = proc_of("ns", DUVA_RANK_WILDCARD);
        duva_info_t soon;
        memset(&soon, 0, sizeof(soon));
        snprintf(soon.key, sizeof(soon.key), "%s", DUVA_TIMEOUT);
        soon.value.type = DUVA_UINT32;
        soon.value.data.uint32 = 1;
        rep.v[1] = DUVa_Get_nb(&one, "foo", nullptr, 0, value_done, &o[0]);
        // The same request: joins the first.
        rep.v[2] = DUVa_Get_nb(&one, "foo", nullptr, 0, value_done, &o[1]);
        rep.v[3] = DUVa_Get_nb(&one, "foo", &soon, 1, value_done, &o[2]);
        rep.v[4] = DUVa_Get_nb(&one, "bar", nullptr, 0, value_done, &o[3]);
        rep.v[5] = DUVa_Get_nb(&all, "bar", nullptr, 0, value_done, &o[4]);
        // Every get has been taken in before the server may answer; each
        // request sent is let go once.
        duva_test::drain_progress_thread();
        bool released = true;
        for (int i = 0; i < 4; ++i) {
            released = duva_test::release_held(dir) && released;
        }
        rep.v[6] = released ? 1 : 0;
        for (int i = 0; i < kGets; ++i) {
            rep.v[7 + i] = wait_outcome(o[i]) ? o[i].status.load() : 1;
        }
        rep.v[12] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    for (int i : {0, 1, 2, 3, 4, 5, 12}) {
        EXPECT_EQ(DUVA_SUCCESS, rep.v[i]) << i;
    }
    EXPECT_EQ(1, rep.v[6]) << "the server's answers were released";
    // Rank 1 commits nothing: every get ends as not found.
    for (int i = 7; i < 12; ++i) {
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[i]) << "callback " << i - 7;
    }
    srv.stop();
    const std::vector<std::string> want = {
        "cmd=4 ns=ns rank=1 key=foo", "cmd=4 ns=ns rank=1 key=foo timeout=1",
        "cmd=4 ns=ns rank=1 key=bar", "cmd=4 ns=ns rank=4294967294 key=bar"};
    EXPECT_EQ(want, srv.log(4));
}

TEST(ClientEndToEnd, AReplyThatCannotBeReadAnswersEveryJoinedGet)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.held = {4};
    opt.bad_get = true;
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [&dir](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        Outcome o[2];
        duva_proc_t one = proc_of("ns", 1);
        rep.v[1] = DUVa_Get_nb(&one, "foo", nullptr, 0, value_done, &o[0]);
        // The same request: joins the first.
        rep.v[2] = DUVa_Get_nb(&one, "foo", nullptr, 0, value_done, &o[1]);
        duva_test::drain_progress_thread();
        rep.v[6] = duva_test::release_held(dir);
        for (int i = 0; i < 2; ++i) {
            rep.v[3 + i] = wait_outcome(o[i]) ? o[i].status.load() : 1;
        }
        rep.v[5] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    for (int i = 3; i <= 4; ++i) {
        EXPECT_NE(1, rep.v[i]) << "callback " << i - 3 << " ran";
        EXPECT_NE(DUVA_SUCCESS, rep.v[i]) << "callback " << i - 3;
    }
    EXPECT_EQ(rep.v[3], rep.v[4]) << "both carry the unpack failure";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_EQ(1, rep.v[6]) << "the server's answer was released";
    srv.stop();
    EXPECT_EQ(1u, srv.log(4).size());
}

TEST(ClientEndToEnd, LosingTheServerEndsWaitingRequests)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {1, 3, 4};
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        Outcome fence;
        Outcome get;
        duva_proc_t one = proc_of("ns", 1);
        rep.v[1] = DUVa_Fence_nb(nullptr, 0, nullptr, 0, op_done, &fence);
        rep.v[2] = DUVa_Get_nb(&one, "foo", nullptr, 0, value_done, &get);
        rep.v[3] = wait_outcome(fence) ? fence.status.load() : 1;
        rep.v[4] = wait_outcome(get) ? get.status.load() : 1;
        rep.v[5] = DUVa_Commit();
        rep.v[6] = DUVa_Abort(3, "gone", nullptr, 0);
        rep.v[7] = DUVa_Fence_nb(nullptr, 0, nullptr, 0, op_done, &fence);
        rep.v[8] = DUVa_Finalize(nullptr, 0);
    });
    ASSERT_TRUE(wait_for_request(srv, 3));
    ASSERT_TRUE(wait_for_request(srv, 4));
    srv.kill_now();
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[3]) << "the fence's callback";
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[4]) << "the get's callback: the local status";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[5]) << "commit";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[6]) << "abort";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[7]) << "fence after the loss";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[8]) << "finalize tears down but could not tell the server";
}

// A caller that keeps making requests while the server goes away learns of
// the loss from the calls themselves; the flag they read is written on the
// progress thread when the loss is handled.
TEST(ClientEndToEnd, CallsMadeWhileTheServerGoesAwayHearOfTheLoss)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    ClientEnv env(dir, srv.uri(), 0);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Init(nullptr, nullptr, 0));
    std::mutex mu;
    std::condition_variable cv;
    int sent = 0;
    bool finished = false;
    duva_status_t last = DUVA_SUCCESS;
    std::thread caller([&] {
        const int64_t until = duva_test::now_ms() + 10000;
        // Fences over the namespace stay open (one of two processes takes
        // part): nothing comes back that would order this thread after the
        // loss. The short pause only keeps the calls from piling up.
        while (DUVA_SUCCESS == (last = DUVa_Fence_nb(nullptr, 0, nullptr, 0, nullptr, nullptr)) &&
               duva_test::now_ms() < until) {
            {
                std::lock_guard<std::mutex> g(mu);
                ++sent;
            }
            cv.notify_all();
            usleep(100);
        }
        std::lock_guard<std::mutex> g(mu);
        finished = true;
        cv.notify_all();
    });
    {
        // The server goes while the calls are being made.
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return 20 <= sent || finished; });
    }
    srv.kill_now();
    caller.join();
    EXPECT_EQ(DUVA_ERR_UNREACH, last);
    EXPECT_EQ(DUVA_ERR_UNREACH, DUVa_Finalize(nullptr, 0)) << "the server could not be told";
}

TEST(ClientEndToEnd, AbortAndCommitCutOffMidRequestReportTheLoss)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {1, 2};
    for (int cmd : {1, 2}) {
        SCOPED_TRACE(1 == cmd ? "abort" : "commit");
        TestServer srv(dir, opt);
        ASSERT_TRUE(srv.up());
        TestClient c(dir, srv.uri(), 0, [cmd](ClientReport &rep) {
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            duva_value_t n;
            int number = 7;
            duva_value_load(&n, &number, DUVA_INT);
            rep.v[1] = DUVa_Put(DUVA_LOCAL, "k", &n);
            rep.v[2] = (1 == cmd) ? DUVa_Abort(5, "bye", nullptr, 0) : DUVa_Commit();
            rep.v[3] = duva_globals.commits_pending ? 1 : 0;
            rep.v[4] = DUVa_Finalize(nullptr, 0);
        });
        ASSERT_TRUE(wait_for_request(srv, cmd));
        srv.kill_now();
        ClientReport rep;
        ASSERT_TRUE(c.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[2]) << "an empty reply is no success";
        if (2 == cmd) {
            EXPECT_EQ(1, rep.v[3]) << "the data stay pending for the next commit";
        }
        EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[4]) << "finalize after the loss";
        unlink(dir.join("server.log").c_str());
    }
}

TEST(ClientEndToEnd, FinalizeCountsDownThenWaitsTwoSecondsForASilentServer)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {5};
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[1] = DUVa_Init(nullptr, nullptr, 0);
        int64_t t0 = duva_test::now_ms();
        rep.v[2] = DUVa_Finalize(nullptr, 0);
        rep.v[3] = static_cast<int32_t>(duva_test::now_ms() - t0);
        rep.v[4] = DUVa_Initialized();
        t0 = duva_test::now_ms();
        rep.v[5] = DUVa_Finalize(nullptr, 0);
        rep.v[6] = static_cast<int32_t>(duva_test::now_ms() - t0);
        rep.v[7] = DUVa_Initialized();
        rep.v[8] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_GT(1000, rep.v[3]) << "count 2: no synchronisation";
    EXPECT_EQ(1, rep.v[4]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_LE(1900, rep.v[6]);
    EXPECT_GT(15000, rep.v[6]);
    EXPECT_EQ(0, rep.v[7]);
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[8]) << "no matching init";
    srv.stop();
    EXPECT_EQ(1u, srv.log(5).size());
}

// Requests still out when the client leaves (a lookup that waits for a key
// nobody publishes, a fence that waits for a process that never comes, a
// get the server keeps) are answered by the finalize itself: each callback
// runs once, before DUVa_Finalize returns, with what a lost connection
// gives it, and nothing of the requests stays behind. A callback that
// asks again is refused: the library is finalized by then.
TEST(ClientEndToEnd, RequestsStillOutAtFinalizeAreAnsweredOnceAndFreed)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {4, 7}; // get and lookup; the fence waits for rank 1
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [&srv](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        duva_test::CutShort lookup;
        duva_test::CutShort fence;
        fence.ask_again = true;
        duva_test::CutShort get;
        char nobody[] = "nobody";
        char *keys[] = {nobody, nullptr};
        duva_info_t wait = flag_info(DUVA_WAIT);
        const duva_proc_t one = proc_of("ns", 1);
        rep.v[1] = DUVa_Lookup_nb(keys, &wait, 1, duva_test::cut_short_lookup, &lookup);
        rep.v[2] = DUVa_Fence_nb(nullptr, 0, nullptr, 0, duva_test::cut_short_op, &fence);
        rep.v[3] = DUVa_Get_nb(&one, "foo", nullptr, 0, duva_test::cut_short_value, &get);
        // The server has all three and answers none of them.
        rep.v[4] =
            (wait_for_request(srv, 7) && wait_for_request(srv, 3) && wait_for_request(srv, 4))
                ? lookup.calls + fence.calls + get.calls
                : -1;
        rep.v[5] = DUVa_Finalize(nullptr, 0);
        rep.v[6] = lookup.calls;
        rep.v[7] = lookup.status;
        rep.v[8] = fence.calls;
        rep.v[9] = fence.status;
        rep.v[10] = get.calls;
        rep.v[11] = get.status;
        rep.v[12] = duva_test::leaks_now();
        rep.v[13] = fence.again;
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]) << "no callback before the finalize";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_EQ(1, rep.v[6]) << "the lookup's callback";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[7]);
    EXPECT_EQ(1, rep.v[8]) << "the fence's callback";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[9]);
    EXPECT_EQ(1, rep.v[10]) << "the get's callback";
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[11]) << "the local status, as after a lost connection";
    EXPECT_EQ(0, rep.v[12]) << "the leak checker found blocks of the requests";
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[13]) << "a callback's call finds the library finalized";
    srv.stop();
    EXPECT_EQ(1u, srv.log(5).size()) << "the server was told";
}

TEST(ClientEndToEnd, FinalizeWithEmbeddedBarrierFencesBeforeLeaving)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.nprocs = 1; // the barrier spans the namespace: one process completes it
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        duva_info_t barrier = flag_info(DUVA_EMBED_BARRIER);
        rep.v[1] = DUVa_Finalize(&barrier, 1);
        rep.v[2] = DUVa_Initialized();
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep)) << "no self-deadlock";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    srv.stop();
    const std::vector<std::string> want = {"cmd=0", "cmd=3 n=1 ns:4294967294", "cmd=5"};
    EXPECT_EQ(want, srv.log());
}

TEST(ClientEndToEnd, InitReportsJobDataTheStoreRefuses)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.bad_init = true;
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[1] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[2] = DUVa_Finalize(nullptr, 0);
        rep.v[3] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_NE(DUVA_SUCCESS, rep.v[0]);
    EXPECT_NE(DUVA_ERR_UNREACH, rep.v[0]);
    EXPECT_EQ(rep.v[0], rep.v[1]) << "later calls return the first outcome";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
}

// Counts the threads of this process that run under the batch policy.
int batch_threads()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (nullptr == d) {
        return -1;
    }
    while (const dirent *e = readdir(d)) {
        const int tid = atoi(e->d_name);
        if (0 < tid && SCHED_BATCH == sched_getscheduler(tid)) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

// With more processes of the job on the node than it has processors, the
// client's progress thread, and no other thread, takes the batch policy,
// so that the server's answers do not push the server off its processor.
TEST(ClientEndToEnd, OnACrowdedNodeOnlyTheProgressThreadWaitsItsTurnWhenWoken)
{
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    ASSERT_LT(0, cpus);
    struct Case {
        int nprocs;
        int batch;
    };
    for (const Case c : {Case{1, 0}, Case{cpus + 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.nprocs << " processes on " << cpus << " processors");
        ScratchDir dir;
        ServerOptions opt;
        opt.nprocs = c.nprocs;
        TestServer srv(dir, opt);
        ASSERT_TRUE(srv.up());
        TestClient cl(dir, srv.uri(), 0, [](ClientReport &rep) {
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = batch_threads();
            rep.v[2] = DUVa_Finalize(nullptr, 0);
        });
        ClientReport rep;
        ASSERT_TRUE(cl.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(c.batch, rep.v[1]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    }
}

// Rank 1 commits a key for every get rank 0 will make; rank 0's threads
// then read them all at once while the replies come in on the progress
// thread. Every thread gets its own keys' values, and rank 1's data come from
// the server at most once per thread: the first reply brings all of them.
TEST(ClientEndToEnd, GetsFromSeveralThreadsWhileRepliesArrive)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    auto key_of = [](int t, int i) { return "k" + std::to_string(t) + "." + std::to_string(i); };
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    // Forked before this process starts the library's threads.
    TestClient one(dir, srv.uri(), 1, [&key_of](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[1] = DUVA_SUCCESS;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kRounds; ++i) {
                const std::string key = key_of(t, i);
                duva_value_t v;
                duva_value_load(&v, ("v" + key).c_str(), DUVA_STRING);
                if (DUVA_SUCCESS != DUVa_Put(DUVA_GLOBAL, key.c_str(), &v)) {
                    rep.v[1] = DUVA_ERROR;
                }
                duva_value_destruct(&v);
            }
        }
        rep.v[2] = DUVa_Commit();
        rep.v[3] = DUVa_Fence(nullptr, 0, nullptr, 0);
        // Stays until rank 0 is done reading.
        rep.v[4] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[5] = DUVa_Finalize(nullptr, 0);
    });
    ClientEnv env(dir, srv.uri(), 0);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Init(nullptr, nullptr, 0));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Fence(nullptr, 0, nullptr, 0)) << "rank 1 has committed";
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &key_of, &failures] {
            const duva_proc_t wild = proc_of("ns", DUVA_RANK_WILDCARD);
            const duva_proc_t one = proc_of("ns", 1);
            for (int i = 0; i < kRounds; ++i) {
                duva_value_t *v = nullptr;
                duva_status_t rc = DUVa_Get(&wild, "duva.job.size", nullptr, 0, &v);
                if (DUVA_SUCCESS != rc || nullptr == v || DUVA_UINT32 != v->type ||
                    2 != v->data.uint32) {
                    failures[t].push_back("job size: " + std::to_string(rc));
                }
                free_value(v);
                v = nullptr;
                const std::string key = key_of(t, i);
                rc = DUVa_Get(&one, key.c_str(), nullptr, 0, &v);
                const std::string got =
                    (DUVA_SUCCESS == rc && nullptr != v && DUVA_STRING == v->type)
                        ? v->data.string
                        : "status " + std::to_string(rc);
                if ("v" + key != got) {
                    failures[t].push_back(key + ": " + got);
                }
                free_value(v);
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(failures[t].empty())
            << "thread " << t << ": " << failures[t].size() << " wrong, first "
            << (failures[t].empty() ? "" : failures[t][0]);
    }
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Fence(nullptr, 0, nullptr, 0));
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Finalize(nullptr, 0));
    ClientReport r1;
    ASSERT_TRUE(one.wait(&r1));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(DUVA_SUCCESS, r1.v[i]) << "rank 1 step " << i;
    }
    srv.stop();
    const size_t asked = srv.log(4).size();
    EXPECT_LE(1u, asked) << "rank 1's data came from the server";
    EXPECT_GE(static_cast<size_t>(kThreads), asked) << "asked again for data already here";
}

// Two clients of one namespace: rank 1 commits global data and both fence;
// rank 0 then reads rank 1's data from the server once and locally after.
TEST(ClientEndToEnd, FenceAndRemoteDataComeFromTheServer)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient one(dir, srv.uri(), 1, [](ClientReport &rep) { put_commit_and_stay(rep, {"foo"}); });
    TestClient zero(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        Outcome f;
        rep.v[1] = DUVa_Fence_nb(nullptr, 0, nullptr, 0, op_done, &f);
        rep.v[2] = wait_outcome(f) ? f.status.load() : 1;
        duva_proc_t other = proc_of("ns", 1);
        duva_value_t *v = nullptr;
        rep.v[3] = DUVa_Get(&other, "foo", nullptr, 0, &v);
        std::string got = (nullptr != v && DUVA_STRING == v->type) ? v->data.string : "none";
        free_value(v);
        v = nullptr;
        rep.v[4] = DUVa_Get(&other, "foo", nullptr, 0, &v); // held locally now
        free_value(v);
        rep.v[5] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[6] = DUVa_Finalize(nullptr, 0);
        snprintf(rep.text, sizeof(rep.text), "%s", got.c_str());
    });
    ClientReport r1;
    ClientReport r0;
    ASSERT_TRUE(one.wait(&r1));
    ASSERT_TRUE(zero.wait(&r0));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(DUVA_SUCCESS, r1.v[i]) << "rank 1 step " << i;
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(DUVA_SUCCESS, r0.v[i]) << "rank 0 step " << i;
    }
    EXPECT_STREQ("foo@1", r0.text);
    srv.stop();
    const std::vector<std::string> want = {"cmd=4 ns=ns rank=1 key=foo"};
    EXPECT_EQ(want, srv.log(4));
}

// Every value a blocking get returns is the caller's own, whether the
// server's reply or the process's store answered it: freeing one leaves the
// others and the store whole (the sanitizers see a value handed out twice
// or one the store still holds), and with static values the answer lands
// in the caller's own value.
TEST(ClientEndToEnd, ValuesAGetReturnsAreTheCallersOwn)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient one(dir, srv.uri(), 1, [](ClientReport &rep) {
        put_commit_and_stay(rep, {"foo", "bar"});
    });
    TestClient zero(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[1] = DUVa_Fence(nullptr, 0, nullptr, 0);
        const duva_proc_t other = proc_of("ns", 1);
        auto text = [](const duva_value_t *v) -> std::string {
            return (nullptr != v && DUVA_STRING == v->type) ? v->data.string : "none";
        };
        // From the server, into the caller's own value. The key is the
        // caller's for the call only: it is freed as soon as the call
        // returns, so a request that kept or freed it is caught (ASan).
        duva_info_t stat = flag_info(DUVA_GET_STATIC_VALUES);
        duva_value_t mine;
        memset(&mine, 0, sizeof(mine));
        duva_value_t *v = &mine;
        char *key = strdup("foo");
        rep.v[2] = DUVa_Get(&other, key, &stat, 1, &v);
        free(key);
        rep.v[3] = (v == &mine) ? 0 : 1;
        std::string got = text(&mine);
        // From the store, twice over: two values, each freed on its own.
        duva_value_t *a = nullptr;
        duva_value_t *b = nullptr;
        key = strdup("bar");
        rep.v[4] = DUVa_Get(&other, key, nullptr, 0, &a);
        free(key);
        rep.v[5] = DUVa_Get(&other, "bar", nullptr, 0, &b);
        got += " " + text(a);
        free_value(a);
        got += " " + text(b);
        free_value(b);
        duva_value_destruct(&mine);
        // The store still holds its own.
        v = nullptr;
        rep.v[6] = DUVa_Get(&other, "foo", nullptr, 0, &v);
        got += " " + text(v);
        free_value(v);
        rep.v[7] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[8] = DUVa_Finalize(nullptr, 0);
        snprintf(rep.text, sizeof(rep.text), "%s", got.c_str());
        duva_value_destruct(&stat.value);
    });
    ClientReport r1;
    ClientReport r0;
    ASSERT_TRUE(one.wait(&r1));
    ASSERT_TRUE(zero.wait(&r0));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(DUVA_SUCCESS, r1.v[i]) << "rank 1 step " << i;
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(DUVA_SUCCESS, r0.v[i]) << "rank 0 step " << i;
    }
    EXPECT_STREQ("foo@1 bar@1 bar@1 foo@1", r0.text);
    srv.stop();
    const std::vector<std::string> want = {"cmd=4 ns=ns rank=1 key=foo"};
    EXPECT_EQ(want, srv.log(4));
}

// Texts longer than the compression threshold are kept and sent compressed;
// whoever reads them back, the putting process or another one through the
// server, gets the text that was put. Each case pairs a key with the
// length of its text.
TEST(ClientEndToEnd, LongTextsReadBackAsPut)
{
    struct Case {
        const char *key;
        size_t length;
    };
    static constexpr Case kCases[] = {{"at.limit", 4096}, {"past.limit", 4097}, {"long", 70000}};
    auto text_of = [](const Case &c) {
        std::string t(c.length, 'x');
        for (size_t i = 0; i < c.length; i += 7) {
            t[i] = static_cast<char>('a' + (i / 7) % 26);
        }
        return t;
    };
    // Each report slot holds 1 when the text came back as put.
    auto same_text = [](const duva_value_t *v, const std::string &want) {
        return nullptr != v && DUVA_STRING == v->type && nullptr != v->data.string &&
               want == v->data.string;
    };
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient one(dir, srv.uri(), 1, [&](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[1] = DUVA_SUCCESS;
        duva_proc_t self = proc_of("ns", 1);
        for (size_t n = 0; n < std::size(kCases); ++n) {
            const std::string text = text_of(kCases[n]);
            duva_value_t v;
            duva_value_load(&v, text.c_str(), DUVA_STRING);
            rep.v[1] = std::min(rep.v[1], DUVa_Put(DUVA_GLOBAL, kCases[n].key, &v));
            duva_value_destruct(&v);
            duva_value_t *got = nullptr;
            if (DUVA_SUCCESS == DUVa_Get(&self, kCases[n].key, nullptr, 0, &got)) {
                rep.v[4 + n] = same_text(got, text) ? 1 : 0;
            }
            free_value(got);
        }
        rep.v[2] = DUVa_Commit();
        rep.v[3] = DUVa_Fence(nullptr, 0, nullptr, 0);
        // Stays until rank 0 has read its data.
        rep.v[8] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[9] = DUVa_Finalize(nullptr, 0);
    });
    TestClient zero(dir, srv.uri(), 0, [&](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        rep.v[1] = DUVa_Fence(nullptr, 0, nullptr, 0);
        duva_proc_t other = proc_of("ns", 1);
        for (size_t n = 0; n < std::size(kCases); ++n) {
            duva_value_t *got = nullptr;
            if (DUVA_SUCCESS == DUVa_Get(&other, kCases[n].key, nullptr, 0, &got)) {
                rep.v[4 + n] = same_text(got, text_of(kCases[n])) ? 1 : 0;
            }
            free_value(got);
        }
        rep.v[2] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[3] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport r1;
    ClientReport r0;
    ASSERT_TRUE(one.wait(&r1));
    ASSERT_TRUE(zero.wait(&r0));
    for (int i : {0, 1, 2, 3, 8, 9}) {
        EXPECT_EQ(DUVA_SUCCESS, r1.v[i]) << "rank 1 step " << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(DUVA_SUCCESS, r0.v[i]) << "rank 0 step " << i;
    }
    for (size_t n = 0; n < std::size(kCases); ++n) {
        SCOPED_TRACE(kCases[n].key);
        EXPECT_EQ(1, r1.v[4 + n]) << "read back by the putting process";
        EXPECT_EQ(1, r0.v[4 + n]) << "read by another process through the server";
    }
}

// A get without a process asks for any process of the own namespace (the
// undefined rank): the own value is answered here, another process's value
// by the server, which is asked at the undefined rank.
TEST(ClientEndToEnd, AGetWithoutAProcessAsksForAnyProcessOfTheOwnNamespace)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient one(dir, srv.uri(), 1, [](ClientReport &rep) { put_commit_and_stay(rep, {"foo"}); });
    TestClient zero(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        duva_value_t v;
        duva_value_load(&v, "mine@0", DUVA_STRING);
        rep.v[1] = DUVa_Put(DUVA_GLOBAL, "mine", &v);
        duva_value_destruct(&v);
        rep.v[2] = DUVa_Fence(nullptr, 0, nullptr, 0);
        std::string text;
        int step = 3;
        for (const char *key : {"mine", "foo", "nothere"}) {
            duva_value_t *val = nullptr;
            rep.v[step++] = DUVa_Get(nullptr, key, nullptr, 0, &val);
            text += std::string(key) + "=" +
                    ((nullptr != val && DUVA_STRING == val->type) ? val->data.string : "") + ";";
            free_value(val);
        }
        snprintf(rep.text, sizeof(rep.text), "%s", text.c_str());
        rep.v[6] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[7] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport r0;
    ClientReport r1;
    ASSERT_TRUE(zero.wait(&r0));
    ASSERT_TRUE(one.wait(&r1));
    for (int i : {0, 1, 2, 3, 4, 6, 7}) {
        EXPECT_EQ(DUVA_SUCCESS, r0.v[i]) << i;
    }
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, r0.v[5]) << "no process holds the key";
    EXPECT_STREQ("mine=mine@0;foo=foo@1;nothere=;", r0.text);
    srv.stop();
    const std::vector<std::string> want = {"cmd=4 ns=ns rank=4294967295 key=foo",
                                           "cmd=4 ns=ns rank=4294967295 key=nothere"};
    EXPECT_EQ(want, srv.log(4)) << "the own value was answered without the server";
}
