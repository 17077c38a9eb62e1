// A get of a key its process has not committed yet, on every layout of the
// job's ranks over nodes: it waits as a get of a process of the asker's own
// node waits (for the process's next commit, the get's time-out, or the
// process's end), and a request held on another node for it ends with its
// requester or the asking node.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "duva_common.h"
#include "host/host_run.h"
#include "host_wire.h"
#include "support/file_wait.h"

namespace
{

using duva_test::await_address;
using duva_test::count;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::job_of;
using duva_test::RawNode;

// Waits (at most 30 s) until the file at path holds at least n of what.
bool await_count(const std::string &path, const std::string &what, size_t n)
{
    return duva_test::wait_for_file(
        path, [&](const std::string &text) { return n <= count(text, what); }, 30000);
}

void touch(const std::string &path)
{
    std::ofstream(path) << "\n";
}

// What "rank R get NAME ..." said: the status and value, and how long the
// get took.
struct Said {
    bool found = false;
    std::string answer; // "STATUS" or "0 VALUE"
    double seconds = -1;
};

Said get_said(const std::string &out, unsigned rank, const std::string &name)
{
    Said said;
    const std::string head = "rank " + std::to_string(rank) + " get " + name + " ";
    const size_t at = out.find(head);
    if (std::string::npos == at) {
        return said;
    }
    const std::string line = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
    const size_t after = line.rfind(" after ");
    if (std::string::npos == after) {
        return said;
    }
    said.found = true;
    said.answer = line.substr(0, after);
    said.seconds = strtod(line.c_str() + after + 7, nullptr);
    return said;
}

struct Layout {
    const char *name;
    std::vector<std::string> args;
    unsigned asker;
    unsigned owner;
    // The owner's node, and the asker's, when they differ (-1: the same).
    int owner_node;
    int asker_node;
};

void PrintTo(const Layout &l, std::ostream *os)
{
    *os << l.name;
}

// The get runs on the asker's node (its server holds it) or goes to the
// owner's, whose host logs each request it is handed.
std::string held_line(int owner_node, int asker_node, unsigned owner, const std::string &job)
{
    if (owner_node < 0) {
        return "TRACKER CREATED - WAITING";
    }
    return "node " + std::to_string(owner_node) + ": answering direct_modex for " + job + ":" +
           std::to_string(owner) + " of node " + std::to_string(asker_node);
}

std::string held_line(const Layout &l, const std::string &job)
{
    return held_line(l.owner_node, l.asker_node, l.owner, job);
}

// Starts the host with layout (its -n and --nodes) running node_client with
// client_args, every server logging the gets it holds, and returns the
// host's pid once its standard error names the job (in *job).
pid_t start_logging_gets(HostRunner &host, const std::vector<std::string> &layout,
                         const std::vector<std::string> &client_args, std::string *job)
{
    std::vector<std::string> args = layout;
    for (const char *a : {"--verbose", "--timeout", "60", DUVA_NODE_CLIENT_PROGRAM}) {
        args.emplace_back(a);
    }
    args.insert(args.end(), client_args.begin(), client_args.end());
    // A get held on the asker's own node is seen in its server's log.
    const pid_t pid = host.start(
        args, {"NODE_CLIENT_DIR=" + host.dir().path(), "DUVA_MCA_duva_server_get_verbose=2"});
    *job = "<none>";
    (void) duva_test::wait_for_file(
        host.dir().join("host.err"),
        [&](const std::string &text) {
            *job = job_of(text);
            return "<none>" != *job;
        },
        30000);
    return pid;
}

// The layouts a get is tried on: where the asking rank and the rank that
// owns the key run.
const Layout kLayouts[] = {
    {"OneNode", {"-n", "2"}, 0, 1, -1, -1},
    {"TwoNodesBothRanksOnNode0", {"-n", "4", "--nodes", "2"}, 0, 1, -1, -1},
    {"TwoNodes", {"-n", "2", "--nodes", "2"}, 0, 1, 1, 0},
    {"ThreeNodesThroughNode0", {"-n", "3", "--nodes", "3"}, 1, 2, 2, 1},
    {"FourNodes", {"-n", "4", "--nodes", "4"}, 0, 1, 1, 0},
};

class WaitingGet : public testing::TestWithParam<Layout>
{
};

TEST_P(WaitingGet, WaitsForTheOwnersCommitItsTimeOutOrItsEnd)
{
    const Layout &l = GetParam();
    HostRunner host;
    std::string job;
    const pid_t pid = start_logging_gets(
        host, l.args, {"waitget", std::to_string(l.asker), std::to_string(l.owner)}, &job);
    ASSERT_NE("<none>", job);
    const std::string err = host.dir().join("host.err");
    const std::string owner = std::to_string(l.owner);
    // The owner commits the late key only once the get waits where the
    // owner's data is: with the key there already, the get would not have
    // to wait.
    EXPECT_TRUE(await_count(err, held_line(l, job), 1));
    touch(host.dir().join("late-" + owner));
    // The last get has no time limit: the owner's end answers it.
    EXPECT_TRUE(await_count(err, held_line(l, job), 4));
    touch(host.dir().join("end-" + owner));
    const HostRun r = host.finish(pid, 120);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const Said late = get_said(r.out, l.asker, "late");
    EXPECT_EQ("0 late-value", late.answer) << r.out;
    // A time-out's get finds nothing (-46), but only once its time is up:
    // 3 s given, and 2 s without one, as the asker's own node waits.
    const Said never3 = get_said(r.out, l.asker, "never3");
    EXPECT_EQ("-46", never3.answer) << r.out;
    EXPECT_LE(2.9, never3.seconds) << r.out;
    const Said never = get_said(r.out, l.asker, "never");
    EXPECT_EQ("-46", never.answer) << r.out;
    EXPECT_LE(1.9, never.seconds) << r.out;
    const Said ended = get_said(r.out, l.asker, "ended");
    EXPECT_EQ("-46", ended.answer) << r.out;
}

INSTANTIATE_TEST_SUITE_P(HostDirectModex, WaitingGet, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param.name);
                         });

// Two processes of one node getting one process's data at once, and where
// the three run.
struct TwoGetsLayout {
    const char *name;
    std::vector<std::string> args;
    unsigned first, second, owner;
    int owner_node, asker_node; // -1: all on one node
};

// The two gets: each key with its time-out, and what each answers.
struct TwoGets {
    const char *name;
    const char *first_key;
    unsigned first_secs;
    const char *second_key;
    unsigned second_secs;
    const char *first_answer;
    const char *second_answer;
};

void PrintTo(const TwoGetsLayout &l, std::ostream *os)
{
    *os << l.name;
}

void PrintTo(const TwoGets &g, std::ostream *os)
{
    *os << g.name;
}

const TwoGetsLayout kTwoGetsLayouts[] = {
    {"OneNode", {"-n", "3"}, 0, 1, 2, -1, -1},
    {"TwoNodes", {"-n", "4", "--nodes", "2"}, 0, 1, 2, 1, 0},
    {"ThreeNodesThroughNode0", {"-n", "6", "--nodes", "3"}, 2, 3, 4, 2, 1},
};

// The owner commits "late-key" once either get has ended. A get that
// shared the other's request would end with that one: at its time-out
// (-46), or, for the other key, without its own.
const TwoGets kTwoGets[] = {
    // The second ends at its own 3 s, the first gets the key committed then.
    {"KeysAndTimeOutsDiffer", "late-key", 20, "never-key", 3, "0 late-value", "-46"},
    // The second's key is there: answered while the first still waits,
    // which then gets its key committed after.
    {"OnlyKeysDiffer", "late-key", 5, "own-key", 5, "0 late-value", "0 own-value"},
    // The first ends at its own 3 s; the second still waits for the key.
    {"OnlyTimeOutsDiffer", "late-key", 3, "late-key", 20, "-46", "0 late-value"},
};

class OtherGetsWaiting : public testing::TestWithParam<std::tuple<TwoGetsLayout, TwoGets>>
{
};

// Gets of one process by two processes of one node that wait at once, with
// other keys or other time-outs, each wait as they would alone, on every
// layout.
TEST_P(OtherGetsWaiting, GetsOfOtherKeysWaitingAtOnceEachWaitAsAlone)
{
    const TwoGetsLayout &l = std::get<0>(GetParam());
    const TwoGets &g = std::get<1>(GetParam());
    HostRunner host;
    std::string job;
    const pid_t pid =
        start_logging_gets(host, l.args,
                           {"twogets", std::to_string(l.first), g.first_key,
                            std::to_string(g.first_secs), std::to_string(l.second), g.second_key,
                            std::to_string(g.second_secs), std::to_string(l.owner)},
                           &job);
    ASSERT_NE("<none>", job);
    EXPECT_TRUE(await_count(host.dir().join("host.err"),
                            held_line(l.owner_node, l.asker_node, l.owner, job), 1));
    touch(host.dir().join("second-" + std::to_string(l.second)));
    const HostRun r = host.finish(pid, 120);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(g.first_answer, get_said(r.out, l.first, g.first_key).answer) << r.out;
    EXPECT_EQ(g.second_answer, get_said(r.out, l.second, g.second_key).answer) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    HostDirectModex, OtherGetsWaiting,
    testing::Combine(testing::ValuesIn(kTwoGetsLayouts), testing::ValuesIn(kTwoGets)),
    [](const testing::TestParamInfo<std::tuple<TwoGetsLayout, TwoGets>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Where the asking rank and the owner run, and how the get that waits is
// made: on a thread of its own or with DUVa_Get_nb.
struct Behind {
    Layout layout;
    const char *form;
};

void PrintTo(const Behind &b, std::ostream *os)
{
    *os << b.layout.name << ", " << b.form;
}

class GetBehindAWaitingGet : public testing::TestWithParam<Behind>
{
};

// A process gets a key nobody puts ("duva.timeout" 3) and, while that get
// waits, a key its owner committed: the second is answered with its value,
// whatever the first waits for, and the first ends as not found at its own
// time-out.
TEST_P(GetBehindAWaitingGet, AGetOfACommittedKeyIsAnsweredWhileAnotherGetOfItsProcessWaits)
{
    const Layout &l = GetParam().layout;
    HostRunner host;
    std::string job;
    const pid_t pid = start_logging_gets(
        host, l.args,
        {"getbehind", std::to_string(l.asker), std::to_string(l.owner), GetParam().form}, &job);
    ASSERT_NE("<none>", job);
    EXPECT_TRUE(await_count(host.dir().join("host.err"), held_line(l, job), 1));
    touch(host.dir().join("behind-" + std::to_string(l.asker)));
    const HostRun r = host.finish(pid, 120);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("0 value-" + std::to_string(l.owner), get_said(r.out, l.asker, "committed").answer)
        << r.out;
    EXPECT_EQ("-46", get_said(r.out, l.asker, "never3").answer) << r.out;
}

const Behind kBehind[] = {
    {kLayouts[0], "thread"}, {kLayouts[2], "thread"}, {kLayouts[3], "thread"},
    {kLayouts[0], "nb"},     {kLayouts[2], "nb"},     {kLayouts[3], "nb"},
};

INSTANTIATE_TEST_SUITE_P(HostDirectModex, GetBehindAWaitingGet, testing::ValuesIn(kBehind),
                         [](const testing::TestParamInfo<Behind> &info) {
                             return std::string(info.param.layout.name) + "_" + info.param.form;
                         });

// Where a process that floods another node's process with gets runs, the
// other process of its node, and the owner of the keys, with its node.
struct FloodLayout {
    const char *name;
    std::vector<std::string> args;
    unsigned flooder, other, owner;
    int owner_node, asker_node;
    unsigned bound; // 4N + 64
};

void PrintTo(const FloodLayout &l, std::ostream *os)
{
    *os << l.name;
}

class Flood : public testing::TestWithParam<FloodLayout>
{
};

// One process's gets of keys nobody puts, with a long time-out, take no
// more than its own share of what the owner's node holds for its node: its
// 4N + 64 are held and the rest refused, while a get of committed data,
// its own or another process's, is answered, and another process's get of
// a key nobody puts is held until its own time-out.
TEST_P(Flood, OneProcessWaitingGetsRefuseNoOtherGetOfItsNode)
{
    const FloodLayout &l = GetParam();
    constexpr unsigned kGets = 300;
    HostRunner host;
    std::string job;
    const pid_t pid =
        start_logging_gets(host, l.args,
                           {"getflood", std::to_string(l.flooder), std::to_string(l.other),
                            std::to_string(l.owner), std::to_string(kGets)},
                           &job);
    ASSERT_NE("<none>", job);
    const HostRun r = host.finish(pid, 120);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const std::string flooder = std::to_string(l.flooder);
    const std::string other = std::to_string(l.other);
    const std::string value = "0 value-" + std::to_string(l.owner);
    EXPECT_EQ(1u, count(r.out, "rank " + flooder + " flood refused -46\n")) << r.out;
    EXPECT_EQ(value, get_said(r.out, l.flooder, "committed").answer) << r.out;
    EXPECT_EQ(value, get_said(r.out, l.other, "committed").answer) << r.out;
    EXPECT_EQ("-46", get_said(r.out, l.other, "never3").answer) << r.out;
    // The owner's node held exactly the flooder's share, and held the other
    // process's request for the key nobody puts as one of its own (its get
    // of committed data is answered from what its node's server fetched
    // for the flooder's).
    const std::string held = held_line(l.owner_node, l.asker_node, l.owner, job);
    EXPECT_EQ(l.bound, count(r.err, held + " (" + job + ":" + flooder + ")\n")) << r.err;
    EXPECT_EQ(kGets - l.bound + 1,
              count(r.err, " (" + job + ":" + flooder + ") is answered only if the data is there"))
        << r.err;
    EXPECT_EQ(1u, count(r.err, held + " (" + job + ":" + other + ")\n")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    HostDirectModex, Flood,
    testing::Values(
        FloodLayout{"TwoNodes", {"-n", "4", "--nodes", "2"}, 0, 1, 2, 1, 0, 4 * 4 + 64},
        FloodLayout{
            "ThreeNodesThroughNode0", {"-n", "6", "--nodes", "3"}, 2, 3, 4, 2, 1, 4 * 6 + 64}),
    [](const testing::TestParamInfo<FloodLayout> &info) { return std::string(info.param.name); });

class LateOwner : public testing::TestWithParam<Layout>
{
};

// A get without a time-out of a process that has not connected yet waits
// for it without a limit of its own, wherever it runs: the owner connects
// only once a get with a time-out of 3 s has ended, and its commit answers.
TEST_P(LateOwner, AGetWithoutATimeOutWaitsForAnOwnerThatConnectsLate)
{
    const Layout &l = GetParam();
    HostRunner host;
    std::string job;
    const pid_t pid = start_logging_gets(
        host, l.args, {"lateowner", std::to_string(l.asker), std::to_string(l.owner)}, &job);
    ASSERT_NE("<none>", job);
    const HostRun r = host.finish(pid, 120);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("-46", get_said(r.out, l.asker, "never3").answer) << r.out;
    EXPECT_EQ("0 late-value", get_said(r.out, l.asker, "late").answer) << r.out;
}

// On one node of a job that spans others, and across nodes.
INSTANTIATE_TEST_SUITE_P(HostDirectModex, LateOwner,
                         testing::Values(kLayouts[1], kLayouts[2], kLayouts[3]),
                         [](const testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param.name);
                         });

// Node lines for a request of the asker's node held at the owner's.
struct Withdrawal {
    std::string asked;     // the asking node's word that nobody waits
    std::string withdrawn; // the owner's node ends it at its server
    std::string answered;  // and its server answers at once
};

Withdrawal withdrawal(const std::string &job, unsigned owner, int owner_node, int asker_node)
{
    const std::string proc = job + ":" + std::to_string(owner);
    const std::string on = "node " + std::to_string(owner_node) + ": ";
    const std::string of = " of node " + std::to_string(asker_node);
    return {"node " + std::to_string(asker_node) + ": direct_modex for " + proc +
                " withdrawn: no requester waits",
            on + "withdrawing direct_modex for " + proc + of,
            on + "answered direct_modex for " + proc + of + ": -46"};
}

TEST(HostDirectModex, ARequestHeldOnAnotherNodeEndsWhenItsRequesterLeaves)
{
    // The layouts with the owner on another node.
    for (const Layout &l : {kLayouts[2], kLayouts[3]}) {
        SCOPED_TRACE(l.name);
        HostRunner host;
        std::vector<std::string> args = l.args;
        for (const std::string &a :
             {std::string("--verbose"), std::string("--timeout"), std::string("60"),
              std::string(DUVA_NODE_CLIENT_PROGRAM), std::string("getleave"),
              std::to_string(l.asker), std::to_string(l.owner)}) {
            args.push_back(a);
        }
        const pid_t pid = host.start(args, {"NODE_CLIENT_DIR=" + host.dir().path()});
        // The asker's get has no time limit and the owner stays: only the
        // asker's departure ends what the owner's node holds for it.
        const std::string err = host.dir().join("host.err");
        Withdrawal w;
        EXPECT_TRUE(duva_test::wait_for_file(
            err,
            [&](const std::string &text) {
                w = withdrawal(job_of(text), l.owner, l.owner_node, l.asker_node);
                return 1u == count(text, w.withdrawn) && 1u == count(text, w.answered);
            },
            30000))
            << duva_test::read_file(err);
        touch(host.dir().join("go-" + std::to_string(l.owner)));
        const HostRun r = host.finish(pid, 120);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(1u, count(r.out, "rank " + std::to_string(l.asker) + " asks 0\n")) << r.out;
        EXPECT_EQ(1u, count(r.err, w.asked)) << r.err;
    }
}

// Three hosts started on their own: node 1's rank asks for node 2's rank's
// key, which never comes.
struct HeldGet {
    // Starts the hosts (pids into p, as start_nodes gives them). Whether
    // node 2 is then handed the request (node 0 prints every other node's
    // lines while its links are up); the job's name into name.
    bool start()
    {
        p = duva_test::start_nodes({&first, &second, &third},
                                   {"-n", "3", "--nodes", "3", "--verbose", "--timeout", "60",
                                    DUVA_NODE_CLIENT_PROGRAM, "waitget", "1", "2"},
                                   {"NODE_CLIENT_DIR=" + first.dir().path()});
        return 3u == p.size() &&
               duva_test::wait_for_file(
                   first.dir().join("host.err"),
                   [&](const std::string &text) {
                       name = job_of(text);
                       return 1u == count(text, "node 2: answering direct_modex for " + name +
                                                    ":2 of node 1");
                   },
                   30000);
    }
    // Lets the ranks end.
    void end() const
    {
        for (const char *mark : {"late-2", "end-2", "done-1"}) {
            touch(first.dir().join(mark));
        }
    }
    HostRunner first;
    HostRunner second;
    HostRunner third;
    std::vector<pid_t> p;
    std::string name = "<none>";
};

TEST(HostDirectModex, ARequestHeldOnAnotherNodeEndsWhenTheAskingNodeIsLost)
{
    // Node 1's host is killed while node 2 holds its rank's request.
    HeldGet h;
    EXPECT_TRUE(h.start());
    ASSERT_EQ(3u, h.p.size());
    kill(h.p[1], SIGKILL);
    (void) h.second.finish(h.p[1], 30);
    const Withdrawal w = withdrawal(h.name, 2, 2, 1);
    // Node 2's rank stays (it waits for the late key's go): only the loss
    // of node 1 ends what node 2 holds for it, before the get's 5 s.
    const std::string err = h.first.dir().join("host.err");
    EXPECT_TRUE(duva_test::wait_for_file(
        err,
        [&](const std::string &text) {
            return 1u == count(text, w.withdrawn) && 1u == count(text, w.answered);
        },
        30000))
        << duva_test::read_file(err);
    h.end();
    const HostRun r2 = h.third.finish(h.p[2], 120);
    const HostRun r0 = h.first.finish(h.p[0], 120);
    // A lost node fails the job.
    EXPECT_EQ(1, r0.status) << r0.err;
    EXPECT_EQ(1, r2.status) << r2.err;
}

TEST(HostDirectModex, ARequestHeldForAnotherNodeEndsWhenNode0IsLost)
{
    // Node 0's host is killed while node 2 holds the request of node 1's
    // rank: node 2 reached node 1 through it.
    HeldGet h;
    EXPECT_TRUE(h.start());
    ASSERT_EQ(3u, h.p.size());
    kill(h.p[0], SIGKILL);
    (void) h.first.finish(h.p[0], 30);
    // Node 2 prints its own lines once node 0 is lost. Its request ends
    // there at once, not at the get's 5 s.
    const Withdrawal w = withdrawal(h.name, 2, 2, 1);
    const std::string err = h.third.dir().join("host.err");
    EXPECT_TRUE(duva_test::wait_for_file(
        err,
        [&](const std::string &text) {
            return 1u <=
                   count(text, "node 2: answered direct_modex for " + h.name + ":2 of node 1");
        },
        30000))
        << duva_test::read_file(err);
    h.end();
    const HostRun r1 = h.second.finish(h.p[1], 120);
    const HostRun r2 = h.third.finish(h.p[2], 120);
    EXPECT_EQ(1u, count(r2.err, w.withdrawn)) << r2.err;
    EXPECT_EQ(1u, count(r2.err, w.answered)) << r2.err;
    // A lost node fails the job.
    EXPECT_EQ(1, r1.status) << r1.err;
    EXPECT_EQ(1, r2.status) << r2.err;
}

// A node 0 started by hand for a job of nprocs over nodes, whose rank 0 is a
// program that never connects, and raw nodes of the test's making joined to
// it.
class FakeNodes
{
  public:
    FakeNodes(uint32_t nprocs, uint32_t nodes) : nprocs_(nprocs), nodes_(nodes)
    {
        pid_ = host_.start({"--node", "0", "--peer", "127.0.0.1:0", "-n", std::to_string(nprocs),
                            "--nodes", std::to_string(nodes), "--timeout", "60", "/bin/sh", "-c",
                            "exec sleep 50"});
        addr_ = await_address(host_);
    }
    ~FakeNodes()
    {
        nodes.clear();
        kill(pid_, SIGTERM);
        (void) host_.finish(pid_, 60);
    }
    // Joins node i.
    bool join(uint16_t i)
    {
        auto n = std::make_unique<RawNode>();
        if (addr_.empty() || !n->connect_to(addr_) || !n->join(i, nodes_, nprocs_, std::string())) {
            return false;
        }
        nodes[i] = std::move(n);
        return true;
    }
    // Node i asks node 0 for rank's data with request id, naming no key,
    // time-out or requester.
    bool ask(uint16_t i, uint32_t id, uint32_t rank)
    {
        duva_host::Message req;
        req.type = duva_host::MsgType::dmodex_req;
        req.from = i;
        req.to = 0;
        req.a = id;
        req.b = rank;
        req.text = nodes[i]->nspace;
        return nodes[i]->put(req);
    }
    // Node i withdraws its request id.
    bool withdraw(uint16_t i, uint32_t id)
    {
        duva_host::Message end;
        end.type = duva_host::MsgType::dmodex_end;
        end.from = i;
        end.to = 0;
        end.a = id;
        return nodes[i]->put(end);
    }
    // The next answer node i gets: "ID STATUS", or "none" within 30 s.
    std::string answer(uint16_t i)
    {
        duva_host::Message m;
        while (nodes[i]->next(&m, 30000)) {
            if (duva_host::MsgType::dmodex_rep == m.type) {
                return std::to_string(m.a) + " " + std::to_string(static_cast<duva_status_t>(m.b));
            }
        }
        return "none";
    }
    std::map<uint16_t, std::unique_ptr<RawNode>> nodes;

  private:
    HostRunner host_;
    uint32_t nprocs_;
    uint32_t nodes_;
    pid_t pid_ = -1;
    std::string addr_;
};

std::string answer_text(uint32_t id, duva_status_t status)
{
    return std::to_string(id) + " " + std::to_string(status);
}

// Rank 0 never connects: a request for it without a time-out is held until
// it is withdrawn. Held requests that name no process count against their
// node's share for them, 4N + 64 (N processes in the job) at a time; one
// beyond is refused at once, and each that ends gives its place back.
TEST(HostDirectModex, HeldRequestsAreBoundedAtTheirEdgeAndGiveTheirPlaceBackAsTheyEnd)
{
    FakeNodes job(2, 2);
    ASSERT_TRUE(job.join(1));
    constexpr uint32_t kBound = 4 * 2 + 64;
    for (uint32_t id = 1; id <= kBound + 1; ++id) {
        ASSERT_TRUE(job.ask(1, id, 0));
    }
    EXPECT_EQ(answer_text(kBound + 1, DUVA_ERR_OUT_OF_RESOURCE), job.answer(1));
    // One ends: the next is held in its place, and the one after that is
    // refused again.
    ASSERT_TRUE(job.withdraw(1, 1));
    EXPECT_EQ(answer_text(1, DUVA_ERR_NOT_FOUND), job.answer(1));
    ASSERT_TRUE(job.ask(1, kBound + 2, 0));
    ASSERT_TRUE(job.ask(1, kBound + 3, 0));
    EXPECT_EQ(answer_text(kBound + 3, DUVA_ERR_OUT_OF_RESOURCE), job.answer(1));
    ASSERT_TRUE(job.withdraw(1, kBound + 2));
    EXPECT_EQ(answer_text(kBound + 2, DUVA_ERR_NOT_FOUND), job.answer(1));
}

// Nodes number their requests each on their own: a withdrawal ends the
// request of its own node only, whichever node's request of that number
// came first.
TEST(HostDirectModex, AWithdrawalEndsTheRequestOfItsOwnNodeOnly)
{
    FakeNodes job(3, 3);
    ASSERT_TRUE(job.join(1));
    ASSERT_TRUE(job.join(2));
    // Rank 7 lies beyond the job: a request for it is answered at once,
    // after the node's requests before it have been taken.
    constexpr uint32_t kBeyond = 7;
    for (uint16_t i : {2, 1}) {
        ASSERT_TRUE(job.ask(i, 1, 0));
        ASSERT_TRUE(job.ask(i, 2, kBeyond));
        EXPECT_EQ("2 ", job.answer(i).substr(0, 2)) << "node " << i;
    }
    ASSERT_TRUE(job.withdraw(1, 1));
    EXPECT_EQ(answer_text(1, DUVA_ERR_NOT_FOUND), job.answer(1));
    ASSERT_TRUE(job.withdraw(2, 1));
    EXPECT_EQ(answer_text(1, DUVA_ERR_NOT_FOUND), job.answer(2));
}

} // namespace
