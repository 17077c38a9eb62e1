// Who may join a job over several nodes: the job's own hosts, which prove
// the job's secret (or, without one, are this user's on this machine),
// and nobody else, however it tries; and what an admitted node may say.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duva_common.h"
#include "host/host_run.h"
#include "host_auth.h"
#include "support/file_wait.h"

namespace
{

using duva_host::Message;
using duva_host::MsgType;
using duva_test::await_address;
using duva_test::count;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::RawNode;

const std::string kSecret = "the job's own secret, 41 bytes in all....";

// The arguments of host `node` of a job of `nodes` nodes and nprocs
// processes, node 0 at peer, the job's secret in secret_file (none when
// empty), running what.
std::vector<std::string> node_args(const char *node, const char *nodes, const char *nprocs,
                                   const std::string &peer, const std::string &secret_file,
                                   const std::vector<std::string> &what)
{
    std::vector<std::string> args = {"--node", node, "--nodes",   nodes,       "-n", nprocs,
                                     "--peer", peer, "--verbose", "--timeout", "30"};
    if (!secret_file.empty()) {
        args.insert(args.end(), {"--secret-file", secret_file});
    }
    args.insert(args.end(), what.begin(), what.end());
    return args;
}

// Starts node 0 of a job of `nodes` nodes and nprocs processes running what
// in first, with the job's secret in a file there and an ephemeral port:
// the secret file, the host's pid and its address (empty if it never
// listened).
struct Node0 {
    std::string secret;
    pid_t pid;
    std::string addr;
};

Node0 start_node0(HostRunner &first, const char *nodes, const char *nprocs,
                  const std::vector<std::string> &what)
{
    Node0 n;
    n.secret = duva_test::write_secret(first.dir(), kSecret);
    n.pid = first.start(node_args("0", nodes, nprocs, "127.0.0.1:0", n.secret, what));
    n.addr = await_address(first);
    return n;
}

const std::vector<std::string> kExchange = {DUVA_NODE_CLIENT_PROGRAM, "exchange", "fence"};

// Each rank of a job of four got every other rank's key.
void expect_exchanged(const HostRun &r)
{
    for (int me = 0; me < 4; ++me) {
        EXPECT_EQ(1u, count(r.out, "rank " + std::to_string(me) + " fence 0\n")) << r.out << r.err;
    }
    EXPECT_EQ(0u, count(r.out, "failed")) << r.out;
}

// Runs node 1 of the exchange job (its secret in secret) against node 0,
// started in first as p0 and listening on addr, and then waits for node 0:
// both end with 0, and every rank got every other rank's key. Node 0's run.
HostRun join_exchange(HostRunner &first, pid_t p0, const std::string &addr,
                      const std::string &secret)
{
    HostRunner second;
    const HostRun r1 = second.run(node_args("1", "2", "4", addr, secret, kExchange), 60);
    const HostRun r0 = first.finish(p0, 60);
    EXPECT_EQ(0, r1.status) << r1.err;
    EXPECT_EQ(0, r0.status) << r0.err;
    expect_exchanged(r0);
    return r0;
}

TEST(HostAdmission, HostsStartedOnTheirOwnWithTheSecretRunOneJob)
{
    HostRunner first;
    const auto [secret, p0, addr] = start_node0(first, "2", "4", kExchange);
    ASSERT_FALSE(addr.empty());
    const HostRun r0 = join_exchange(first, p0, addr, secret);
    EXPECT_EQ(0u, count(r0.err, "refused")) << r0.err;
}

// A host that does not hold the job's secret is turned away, and says why.
TEST(HostAdmission, AHostWithoutTheSecretIsTurnedAway)
{
    HostRunner first;
    const auto [secret, p0, addr] = start_node0(first, "2", "2", {"/bin/true"});
    ASSERT_FALSE(addr.empty());
    HostRunner other;
    const struct {
        const char *name;
        std::string secret_file;
        const char *said;
    } cases[] = {
        {"another secret", duva_test::write_secret(other.dir(), kSecret + "!"),
         "refused this node: wrong proof of the job's secret"},
        {"no secret", "", "asks for the job's secret"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r =
            other.run(node_args("1", "2", "2", addr, c.secret_file, {"/bin/true"}), 30);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ(1u, count(r.err, c.said)) << r.err;
    }
    kill(p0, SIGTERM);
    (void) first.finish(p0, 30);
}

// Raw peers, each of which tries to get in before the real node 1 in its
// own way: every one is refused, named in node 0's log with its address
// and reason, and its connection closed; the job then runs with the real
// node 1.
TEST(HostAdmission, RawPeersAreRefusedAndTheJobRunsWithTheRealNode)
{
    HostRunner first;
    const auto [secret, p0, addr] = start_node0(first, "2", "4", kExchange);
    ASSERT_FALSE(addr.empty());
    auto hello = [](uint16_t from) {
        Message m;
        m.type = MsgType::hello;
        m.from = from;
        m.a = 2;
        m.b = 4;
        return m;
    };
    // Answers node 0's challenge with proof, after a hello as node 1.
    auto answer = [&](RawNode &peer, const std::function<std::string(const Message &)> &proof) {
        Message challenge;
        if (!peer.put(hello(1)) || !peer.next(&challenge, 20000) ||
            MsgType::challenge != challenge.type) {
            return false;
        }
        Message again = hello(1);
        again.data = proof(challenge);
        return peer.put(again);
    };
    const struct {
        const char *name;
        std::function<bool(RawNode &)> act;
        const char *why; // in node 0's log
    } cases[] = {
        {"says hello and answers the challenge without a proof",
         [&](RawNode &peer) { return answer(peer, [](const Message &) { return std::string(); }); },
         "wrong proof of the job's secret"},
        {"proves another secret",
         [&](RawNode &peer) {
             return answer(peer, [](const Message &c) {
                 return duva_host::hello_proof(kSecret + "!", c.data, 1, 2, 4);
             });
         },
         "wrong proof of the job's secret"},
        {"proves the challenge for another node",
         [&](RawNode &peer) {
             return answer(peer, [](const Message &c) {
                 return duva_host::hello_proof(kSecret, c.data, 2, 2, 4);
             });
         },
         "wrong proof of the job's secret"},
        {"says something else first",
         [](RawNode &peer) {
             Message stop;
             stop.type = MsgType::stop;
             stop.from = 1;
             stop.to = duva_host::kEveryNode;
             stop.a = 9;
             return peer.put(stop);
         },
         "no hello"},
        {"announces a 256 MiB frame",
         [](RawNode &peer) {
             std::string frame = {'\x10', '\0', '\0', '\0'};
             frame += std::string(1 << 20, 'x');
             (void) send(peer.fd(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
             return true;
         },
         "its first message is longer than a hello"},
        {"says nothing", [](RawNode &) { return true; }, "no hello in time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawNode peer;
        ASSERT_TRUE(peer.connect_to(addr));
        ASSERT_TRUE(c.act(peer));
        EXPECT_TRUE(peer.closed_within(30000)) << "node 0 kept the connection";
        const std::string line = "node 0: refused a host at " + peer.local_address() + ": " + c.why;
        EXPECT_TRUE(duva_test::wait_for_file(
            first.dir().join("host.err"),
            [&](const std::string &err) { return 1u == count(err, line); }, 20000))
            << line << "\n"
            << duva_test::read_file(first.dir().join("host.err"));
    }
    const HostRun r0 = join_exchange(first, p0, addr, secret);
    EXPECT_EQ(1u, count(r0.err, "node 1 joined")) << r0.err;
}

// More connections than the gate holds say nothing: it holds its bound of
// them until their time passes, and only then takes the next, so the real
// node 1 behind them joins only after enough of them are closed to make
// room for it.
TEST(HostAdmission, SilentConnectionsBeyondTheBoundWaitInTheKernel)
{
    constexpr size_t kBound = 16;
    HostRunner first;
    const auto [secret, p0, addr] = start_node0(first, "2", "4", kExchange);
    ASSERT_FALSE(addr.empty());
    std::vector<std::unique_ptr<RawNode>> silent;
    for (size_t i = 0; i <= kBound; ++i) {
        silent.push_back(std::make_unique<RawNode>());
        ASSERT_TRUE(silent.back()->connect_to(addr));
    }
    const HostRun r0 = join_exchange(first, p0, addr, secret);
    const size_t joined = r0.err.find("node 1 joined");
    ASSERT_NE(std::string::npos, joined) << r0.err;
    // Node 1 is the (silent + 1)th connection in the kernel's queue: the
    // gate takes it once that many less the bound are closed. On a loaded
    // machine the gate may take the first ones in more than one pass, so
    // their times run out apart and node 1 may be taken after the first
    // group; at most every silent one runs out first.
    const size_t expired = count(r0.err.substr(0, joined), ": no hello in time");
    EXPECT_LE(silent.size() + 1 - kBound, expired) << r0.err;
    EXPECT_GE(silent.size(), expired) << r0.err;
    for (const auto &peer : silent) {
        EXPECT_TRUE(peer->closed_within(30000));
    }
}

// A frame of node `from` of type, addressed to `to`.
Message frame(MsgType type, uint16_t from, uint16_t to, uint32_t a = 0)
{
    Message m;
    m.type = type;
    m.from = from;
    m.to = to;
    m.a = a;
    return m;
}

// What only node 0 may say, said by node 2 of three: node 0 neither takes
// it nor passes it on. Node 1's rank ends with 5 after node 0's has ended
// with 0: 5 is the job's status.
TEST(HostAdmission, WhatOnlyTheFirstNodeMaySayIsTakenFromNoOtherNode)
{
    const struct {
        const char *name;
        Message forged;
    } cases[] = {
        {"every node's end", frame(MsgType::finish, 2, duva_host::kEveryNode, 0)},
        {"node 1's loss", frame(MsgType::gone, 2, duva_host::kEveryNode, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRunner first;
        const std::string go = first.dir().join("go");
        const std::vector<std::string> job = {"/bin/sh", "-c",
                                              "if [ $DUVA_RANK = 1 ]; then while [ ! -e " + go +
                                                  " ]; do sleep 0.05; done; exit 5; fi"};
        const auto [secret, p0, addr] = start_node0(first, "3", "3", job);
        ASSERT_FALSE(addr.empty());
        HostRunner second;
        const pid_t p1 = second.start(node_args("1", "3", "3", addr, secret, job));
        const std::string err0 = first.dir().join("host.err");
        EXPECT_TRUE(duva_test::wait_for_file(
            err0, [](const std::string &err) { return 1u == count(err, "node 1 joined"); }, 20000));
        RawNode third;
        ASSERT_TRUE(third.connect_to(addr));
        ASSERT_TRUE(third.join(2, 3, 3, kSecret));
        ASSERT_TRUE(third.put(c.forged));
        ASSERT_TRUE(third.put(frame(MsgType::done, 2, 0, 0)));
        EXPECT_TRUE(duva_test::wait_for_file(
            err0,
            [](const std::string &err) {
                return 1u == count(err, "node 0: this node's part of the job ended with status 0");
            },
            20000));
        std::ofstream(go).close();
        const HostRun r1 = second.finish(p1, 30);
        const HostRun r0 = first.finish(p0, 30);
        EXPECT_EQ(5, r1.status) << r1.err;
        EXPECT_EQ(5, r0.status) << r0.err;
        EXPECT_EQ(0u, count(r0.err, "lost the host of node 1")) << r0.err;
    }
}

// Frames that come in the same read as the welcome a node joins with are
// taken at once, not once more comes: here nothing more does, and the
// node has nothing to send while its job runs.
TEST(HostAdmission, FramesInTheSameReadAsTheWelcomeAreTakenAtOnce)
{
    // This test is node 0: it welcomes node 1 and has the job ended at
    // once, with status 7.
    sockaddr_in sa{};
    const int listener = duva_test::listen_loopback(&sa);
    ASSERT_LE(0, listener);
    HostRunner second;
    std::vector<std::string> args =
        node_args("1", "2", "2", "127.0.0.1:" + std::to_string(ntohs(sa.sin_port)), "",
                  {"/bin/sh", "-c", "exec sleep 60"});
    const pid_t p1 = second.start(args);
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_LE(0, fd);
    std::string in;
    Message hello;
    size_t used = 0;
    char buf[256];
    while (duva_host::Decoded::incomplete == duva_host::decode(in, &hello, &used)) {
        const ssize_t got = read(fd, buf, sizeof(buf));
        ASSERT_LT(0, got);
        in.append(buf, static_cast<size_t>(got));
    }
    ASSERT_EQ(MsgType::hello, hello.type);
    Message welcome = frame(MsgType::welcome, 0, 1);
    welcome.text = "job-welcome";
    const std::string both = duva_host::encode(welcome) +
                             duva_host::encode(frame(MsgType::stop, 0, duva_host::kEveryNode, 7));
    ASSERT_EQ(static_cast<ssize_t>(both.size()), send(fd, both.data(), both.size(), 0));
    const HostRun r1 = second.finish(p1, 25);
    EXPECT_EQ(7, r1.status) << r1.err;
    close(fd);
    close(listener);
}

// A node that asks node 0 for more group rounds than any node's server
// could have going on at once has the one beyond the bound refused (-29),
// the others held; once they end, a new one is held again.
TEST(HostAdmission, GroupRoundsANodeHoldsAtTheFirstNodeAreBounded)
{
    constexpr uint32_t kBound = 4 * 2 + 64; // 4N + 64, N = 2
    HostRunner first;
    const std::string go = first.dir().join("go");
    const auto [secret, p0, addr] = start_node0(
        first, "2", "2", {"/bin/sh", "-c", "while [ ! -e " + go + " ]; do sleep 0.05; done"});
    ASSERT_FALSE(addr.empty());
    RawNode second;
    ASSERT_TRUE(second.connect_to(addr));
    ASSERT_TRUE(second.join(1, 2, 2, kSecret));
    // Each round needs node 0's part too (nodes 0 and 1 in the mask),
    // which never comes.
    auto group = [](uint32_t k) {
        Message m = frame(MsgType::group, 1, 0, 0);
        m.text = "construct g" + std::to_string(k);
        m.data = std::string(1, '\0') + std::string(7, '\0') + std::string(1, '\3');
        return m;
    };
    for (uint32_t k = 1; k <= kBound + 1; ++k) {
        ASSERT_TRUE(second.put(group(k)));
    }
    auto next_grouped = [&](Message *m) {
        while (second.next(m, 20000)) {
            if (MsgType::grouped == m->type) {
                return true;
            }
        }
        return false;
    };
    Message m;
    ASSERT_TRUE(next_grouped(&m));
    EXPECT_EQ("construct g" + std::to_string(kBound + 1), m.text)
        << "a round within the bound ended";
    EXPECT_EQ(static_cast<uint32_t>(DUVA_ERR_OUT_OF_RESOURCE), m.b);
    // Node 0's process ends, then node 1 says all of its own have: the
    // rounds held end without them.
    std::ofstream(go).close();
    EXPECT_TRUE(duva_test::wait_for_file(
        first.dir().join("host.err"),
        [](const std::string &err) {
            return 1u == count(err, "node 0: every process of this node has ended or finalized");
        },
        20000));
    ASSERT_TRUE(second.put(frame(MsgType::absent, 1, duva_host::kEveryNode)));
    for (uint32_t k = 1; k <= kBound; ++k) {
        ASSERT_TRUE(next_grouped(&m)) << k;
        EXPECT_EQ(static_cast<uint32_t>(DUVA_ERR_PARTIAL_SUCCESS), m.b) << m.text;
    }
    ASSERT_TRUE(second.put(group(kBound + 2)));
    ASSERT_TRUE(next_grouped(&m));
    EXPECT_EQ("construct g" + std::to_string(kBound + 2), m.text);
    EXPECT_EQ(static_cast<uint32_t>(DUVA_ERR_PARTIAL_SUCCESS), m.b)
        << "refused after the rounds ended";
    ASSERT_TRUE(second.put(frame(MsgType::done, 1, 0, 0)));
    const HostRun r0 = first.finish(p0, 30);
    EXPECT_EQ(0, r0.status) << r0.err;
}

} // namespace
