// One job over two nodes: two duva_host programs, each with its own server
// and its own two processes, passing fences and direct-modex requests to
// each other over loopback TCP.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/host_run.h"
#include "support/file_wait.h"
#include "util/sanitizer.h"

namespace
{

using duva_test::await_address;
using duva_test::count;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::job_of;

// Every process of a job of four got the key of every other one.
void expect_every_key(const HostRun &r)
{
    for (int me = 0; me < 4; ++me) {
        for (int other = 0; other < 4; ++other) {
            if (me == other) {
                continue;
            }
            const std::string line = "rank " + std::to_string(me) + " got key-" +
                                     std::to_string(other) + "=value-" + std::to_string(other) +
                                     "\n";
            EXPECT_EQ(1u, count(r.out, line)) << line << r.out << r.err;
        }
    }
    EXPECT_EQ(0u, count(r.out, "failed")) << r.out;
}

TEST(HostNodes, EachNodeGetsTheOtherNodesKeysAfterACollectingFence)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "4", "--nodes", "2", "--verbose", "--timeout", "30",
                                DUVA_NODE_CLIENT_PROGRAM, "exchange", "fence"},
                               60);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (int rank = 0; rank < 4; ++rank) {
        EXPECT_EQ(1u, count(r.out, "rank " + std::to_string(rank) + " fence 0\n")) << r.out;
    }
    expect_every_key(r);
    // Each node's host completed the fence with both nodes' data, and no
    // process had to be asked for separately.
    const std::string job = job_of(r.err);
    for (const char *node : {"node 0: ", "node 1: "}) {
        EXPECT_EQ(1u, count(r.err, std::string(node) + "fence of " + job + ":*")) << r.err;
        EXPECT_EQ(1u, count(r.err, std::string(node) + "fence " + job + ":*,#0 complete")) << r.err;
    }
    EXPECT_EQ(0u, count(r.err, "direct_modex")) << r.err;
}

TEST(HostNodes, WithoutAFenceOneDirectModexServesBothRequestersOfANode)
{
    HostRunner host;
    // Rank 2 (node 1) commits a second late: ranks 0 and 1 (node 0) both
    // ask for its key meanwhile.
    const HostRun r = host.run({"-n", "4", "--nodes", "2", "--verbose", "--timeout", "30",
                                DUVA_NODE_CLIENT_PROGRAM, "exchange", "nofence", "2"},
                               60);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    expect_every_key(r);
    const std::string job = job_of(r.err);
    EXPECT_EQ(1u, count(r.err, "node 0: direct_modex for " + job + ":2 asked of node 1")) << r.err;
    EXPECT_EQ(1u, count(r.err, "node 1: answering direct_modex for " + job + ":2 of node 0"))
        << r.err;
    // Every remote process was asked for, by each node at most once.
    for (const char *line : {"node 0: direct_modex for ", "node 1: direct_modex for "}) {
        EXPECT_LE(1u, count(r.err, line)) << r.err;
        EXPECT_GE(2u, count(r.err, line)) << r.err;
    }
    EXPECT_EQ(0u, count(r.err, "fence")) << r.err;
}

TEST(HostNodes, PutgetdemoReadsTheOtherNodesRemoteValues)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "4", "--nodes", "2", DUVA_PUTGETDEMO_PROGRAM}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, count(r.err, "failed")) << r.err;
    const std::string job = job_of(r.err);
    // Ranks 0 and 1 run on node 0, 2 and 3 on node 1: each reads the local
    // key of its node's two processes and the remote key of the others.
    for (int me = 0; me < 4; ++me) {
        for (int other = 0; other < 4; ++other) {
            const bool same_node = (me < 2) == (other < 2);
            const std::string line = job + ":" + std::to_string(me) + " " +
                                     (same_node ? "Local" : "Remote") + " value for " + job + ":" +
                                     std::to_string(other) + " successfully retrieved";
            EXPECT_EQ(1u, count(r.err, line)) << line << "\n" << r.err;
        }
    }
    EXPECT_EQ(8u, count(r.err, "Remote value for")) << r.err;
    EXPECT_EQ(12u, count(r.err, "Ghex for")) << r.err;
}

TEST(HostNodes, HostsStartedOnTheirOwnRunOneJob)
{
    HostRunner first;
    const pid_t p0 =
        first.start({"-n", "4", "--nodes", "2", "--node", "0", "--peer", "127.0.0.1:0", "--timeout",
                     "30", DUVA_NODE_CLIENT_PROGRAM, "exchange", "fence"});
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    const pid_t p1 =
        second.start({"-n", "4", "--nodes", "2", "--node", "1", "--peer", addr, "--timeout", "30",
                      DUVA_NODE_CLIENT_PROGRAM, "exchange", "fence"});
    const HostRun r1 = second.finish(p1, 60);
    const HostRun r0 = first.finish(p0, 60);
    EXPECT_EQ(0, r0.status) << r0.err;
    EXPECT_EQ(0, r1.status) << r1.err;
    // Node 1's host sends its ranks' output to node 0, which prints it.
    expect_every_key(r0);
    EXPECT_EQ("", r1.out);
}

// Node 0's host is lost while node 1's processes still write: node 1's
// host prints their output itself from then on, while they run.
TEST(HostNodes, AHostThatLostTheFirstNodePrintsItsOutputItself)
{
    HostRunner first;
    const pid_t p0 = first.start({"-n", "4", "--nodes", "2", "--node", "0", "--peer", "127.0.0.1:0",
                                  "--timeout", "30", "/bin/sh", "-c", "exec sleep 25"});
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    const std::string go = second.dir().join("go");
    const std::string done = second.dir().join("done");
    const std::string script = "echo before-$DUVA_RANK; while [ ! -e " + go +
                               " ]; do sleep 0.05; done; echo after-$DUVA_RANK; while [ ! -e " +
                               done + " ]; do sleep 0.05; done";
    const pid_t p1 = second.start({"-n", "4", "--nodes", "2", "--node", "1", "--peer", addr,
                                   "--timeout", "30", "/bin/sh", "-c", script});
    auto has_both = [](const std::string &what) {
        return [what](const std::string &text) {
            return std::string::npos != text.find(what + "-2\n") &&
                   std::string::npos != text.find(what + "-3\n");
        };
    };
    EXPECT_TRUE(duva_test::wait_for_file(first.dir().join("host.out"), has_both("before"), 20000))
        << "node 1's output went to node 0";
    kill(p0, SIGKILL);
    (void) first.finish(p0, 10);
    EXPECT_TRUE(duva_test::wait_for_file(
        second.dir().join("host.err"),
        [](const std::string &err) {
            return std::string::npos != err.find("lost the host of node 0");
        },
        20000));
    std::ofstream(go) << "\n";
    EXPECT_TRUE(duva_test::wait_for_file(second.dir().join("host.out"), has_both("after"), 20000))
        << "node 1 printed nothing while its processes ran";
    std::ofstream(done) << "\n";
    const HostRun r1 = second.finish(p1, 60);
    EXPECT_EQ(0u, count(r1.out, "before-")) << r1.out;
}

// Two hosts started on their own, node 0's and node 1's, for node_client's
// flood: node 1's rank writes, through node 0's host while their link is
// up.
class Flood
{
  public:
    // Starts both hosts, node 1's with a time limit of limit_s seconds; once
    // node 0 printed node 1's first lines, stops node 0's host (SIGSTOP)
    // and has node 1's process write until node 1 holds kQueued bytes more
    // of its output than the kernel holds of the link (in_kernel then),
    // which node 1 can no longer send. False when a step did not come.
    bool back_up(int limit_s)
    {
        const std::string dir = "NODE_CLIENT_DIR=" + first.dir().path();
        auto node = [&](const char *i, const std::string &peer, int limit) {
            return std::vector<std::string>{"--node",
                                            i,
                                            "--peer",
                                            peer,
                                            "-n",
                                            "2",
                                            "--nodes",
                                            "2",
                                            "--timeout",
                                            std::to_string(limit),
                                            DUVA_NODE_CLIENT_PROGRAM,
                                            "flood",
                                            "1"};
        };
        p0 = first.start(node("0", "127.0.0.1:0", 60), {dir});
        const std::string addr = await_address(first);
        if (addr.empty()) {
            return false;
        }
        port = static_cast<unsigned>(std::stoul(addr.substr(addr.rfind(':') + 1)));
        p1 = second.start(node("1", addr, limit_s), {dir});
        if (!duva_test::wait_for_file(
                first.dir().join("host.out"),
                [](const std::string &out) { return std::string::npos != out.find("A 10\n"); },
                30000)) {
            return false;
        }
        kill(p0, SIGSTOP);
        touch("flood-1");
        // Node 1's host stops reading its process once much more waits: the
        // writes go on until then.
        constexpr size_t kQueued = 3u << 20;
        const bool held = duva_test::wait_in_dir(
            first.dir().path(),
            [&] {
                const size_t written = strtoul(
                    duva_test::read_file(first.dir().join("written-1")).c_str(), nullptr, 10);
                return written >= link_kernel_bytes() + kQueued;
            },
            60000);
        in_kernel = link_kernel_bytes();
        return held;
    }

    // A marker node_client waits for.
    void touch(const char *name) { std::ofstream(first.dir().join(name)).close(); }

    // What the kernel holds of the link: the bytes node 1's socket has not
    // had acknowledged and those node 0's has not read (IPv4 loopback).
    size_t link_kernel_bytes() const
    {
        size_t held = 0;
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line); // the heading
        while (std::getline(tcp, line)) {
            char local[64];
            char remote[64];
            unsigned state = 0;
            unsigned long tx = 0;
            unsigned long rx = 0;
            if (5 != sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &tx,
                            &rx) ||
                1 != state) {
                continue; // not an established connection
            }
            auto port_of = [](const char *addr) {
                const char *colon = strchr(addr, ':');
                return nullptr == colon ? 0u
                                        : static_cast<unsigned>(strtoul(colon + 1, nullptr, 16));
            };
            if (port == port_of(local) || port == port_of(remote)) {
                held += tx + rx;
            }
        }
        return held;
    }

    HostRunner first;
    HostRunner second;
    pid_t p0 = -1;
    pid_t p1 = -1;
    unsigned port = 0;
    size_t in_kernel = 0;
};

// The numbers of node_client's flood lines "B NNNNNNNN x..." in text, in
// their order.
std::vector<size_t> flood_lines(const std::string &text)
{
    std::vector<size_t> numbers;
    for (size_t at = 0; std::string::npos != (at = text.find("B ", at)); at += 2) {
        if (0 == at || '\n' == text[at - 1]) {
            numbers.push_back(strtoul(text.c_str() + at + 2, nullptr, 10));
        }
    }
    return numbers;
}

// Whether numbers are from, from + 1, ... in this order.
bool counts_on(const std::vector<size_t> &numbers, size_t from)
{
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (from + k != numbers[k]) {
            return false;
        }
    }
    return true;
}

// Node 0's host is killed while node 1's link to it is backed up: node 1
// prints itself, in order, what its link still held, losing only what was
// already in the kernel's buffers between the two hosts.
TEST(HostNodes, OutputQueuedInTheLinkToALostFirstNodeIsPrintedByItsOwnNode)
{
    Flood flood;
    ASSERT_TRUE(flood.back_up(60));
    kill(flood.p0, SIGKILL);
    const HostRun r0 = flood.first.finish(flood.p0, 30);
    flood.touch("stop-1");
    flood.touch("end-0");
    const HostRun r1 = flood.second.finish(flood.p1, 60);
    EXPECT_EQ(1, r1.status) << r1.err; // node 0 was lost
    const size_t at = r1.out.find("rank 1 wrote ");
    ASSERT_NE(std::string::npos, at) << r1.err;
    const size_t written = strtoul(r1.out.c_str() + at + 13, nullptr, 10);
    // Node 0 printed lines 1 to b before it was stopped, node 1 the lines
    // from some c on; the ones between are those the kernel held.
    const std::vector<size_t> by0 = flood_lines(r0.out);
    const std::vector<size_t> by1 = flood_lines(r1.out);
    ASSERT_FALSE(by1.empty());
    EXPECT_TRUE(counts_on(by0, 1));
    EXPECT_TRUE(counts_on(by1, by1.front())) << "node 1's lines are out of order";
    EXPECT_EQ(written, by1.back());
    const size_t first_missing = by0.size() + 1;
    const size_t lost = (by1.front() - first_missing) * 128;
    EXPECT_LE(lost, flood.in_kernel + (256u << 10))
        << "lines " << first_missing << " to " << by1.front() - 1 << " of " << written
        << " are missing; the kernel held " << flood.in_kernel << " bytes";
}

// Node 1's job ends while node 0's host is stopped: node 1's host waits for
// node 0 until its time limit and ends, printing itself what its link still
// held; node 0, going on, prints what the kernel held, and no line is lost
// or printed twice.
TEST(HostNodes, OutputQueuedInTheLinkWhenTheRelayStopsIsPrintedByItsOwnNode)
{
    Flood flood;
    ASSERT_TRUE(flood.back_up(10));
    flood.touch("stop-1");
    const HostRun r1 = flood.second.finish(flood.p1, 60);
    kill(flood.p0, SIGCONT);
    // Node 0 has read all node 1 sent once it sees the link end.
    EXPECT_TRUE(duva_test::wait_for_file(
        flood.first.dir().join("host.err"),
        [](const std::string &err) {
            return std::string::npos != err.find("lost the host of node 1");
        },
        30000));
    flood.touch("end-0");
    const HostRun r0 = flood.first.finish(flood.p0, 60);
    const std::vector<size_t> by0 = flood_lines(r0.out);
    const std::vector<size_t> by1 = flood_lines(r1.out);
    ASSERT_FALSE(by1.empty()) << "node 1 printed none of what its link held";
    EXPECT_TRUE(counts_on(by0, 1));
    EXPECT_TRUE(counts_on(by1, by0.size() + 1)) << r1.err;
    const size_t at = r1.out.find("rank 1 wrote ");
    if (std::string::npos != at) {
        EXPECT_EQ(strtoul(r1.out.c_str() + at + 13, nullptr, 10), by1.back());
    }
}

// Hosts started on their own learn the others' ends only from each other:
// node 0's own process has ended with 0 and node 0 waits for node 1 when
// node 1's process is killed by a signal; node 1's status is the job's on
// node 0 too.
TEST(HostNodes, AnotherNodesFailureAfterThisNodeEndedIsTheJobsStatus)
{
    HostRunner first;
    setenv("NODE_CLIENT_DIR", first.dir().path().c_str(), 1);
    const pid_t p0 =
        first.start({"-n", "2", "--nodes", "2", "--node", "0", "--peer", "127.0.0.1:0", "--verbose",
                     "--timeout", "30", DUVA_NODE_CLIENT_PROGRAM, "crash-late", "1"});
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    const pid_t p1 = second.start({"-n", "2", "--nodes", "2", "--node", "1", "--peer", addr,
                                   "--timeout", "30", DUVA_NODE_CLIENT_PROGRAM, "crash-late", "1"});
    EXPECT_TRUE(duva_test::wait_for_file(
        first.dir().join("host.err"),
        [](const std::string &text) {
            return 1u == count(text, "node 0: this node's part of the job ended with status 0\n");
        },
        20000))
        << "node 0's process never ended";
    std::ofstream(first.dir().join("go-1")).close();
    const HostRun r1 = second.finish(p1, 60);
    const HostRun r0 = first.finish(p0, 60);
    EXPECT_EQ(128 + SIGSEGV, r1.status) << r1.err;
    // Node 1's own messages are printed by node 0 while their link is up.
    EXPECT_EQ(1u, count(r0.err + r1.err, "was killed by signal 11 (SIGSEGV): ending the job"))
        << r0.err << r1.err;
    EXPECT_EQ(128 + SIGSEGV, r0.status) << "node 1's failure was taken for success\n" << r0.err;
}

// Three hosts started on their own, whose only failure is the middle
// node's rank: each host's status is the highest of all nodes', not the
// last node's.
TEST(HostNodes, TheJobsStatusIsTheHighestOfAllNodesNotTheLasts)
{
    const std::vector<std::string> job = {
        "--nodes", "3",         "-n",
        "3",       "--timeout", "30",
        "/bin/sh", "-c",        "[ $DUVA_RANK = 1 ] && exit 3; exit 0"};
    auto node = [&](const char *i, const std::string &peer) {
        std::vector<std::string> args = {"--node", i, "--peer", peer};
        args.insert(args.end(), job.begin(), job.end());
        return args;
    };
    HostRunner first;
    const pid_t p0 = first.start(node("0", "127.0.0.1:0"));
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    HostRunner third;
    const pid_t p1 = second.start(node("1", addr));
    const pid_t p2 = third.start(node("2", addr));
    const HostRun r2 = third.finish(p2, 60);
    const HostRun r1 = second.finish(p1, 60);
    const HostRun r0 = first.finish(p0, 60);
    EXPECT_EQ(3, r0.status) << r0.err;
    EXPECT_EQ(3, r1.status) << r1.err;
    EXPECT_EQ(3, r2.status) << r2.err;
}

TEST(HostNodes, TheHostsMessagesAboutOtherNodesNeverSplitALongLine)
{
    // Node 0 says what its relay does while rank 0's long line is being
    // written; node 1, on a stream of its own, is quiet.
    HostRunner first;
    const pid_t p0 =
        first.start({"-n", "4", "--nodes", "2", "--node", "0", "--peer", "127.0.0.1:0", "--verbose",
                     "--timeout", "30", DUVA_NODE_CLIENT_PROGRAM, "longline", "0"});
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    const HostRun r1 = second.run({"-n", "4", "--nodes", "2", "--node", "1", "--peer", addr,
                                   "--timeout", "30", DUVA_NODE_CLIENT_PROGRAM, "longline", "0"},
                                  60);
    const HostRun r0 = first.finish(p0, 60);
    EXPECT_EQ(0, r0.status) << r0.err.substr(0, 2000);
    EXPECT_EQ(0, r1.status) << r1.err;
    for (int rank : {0, 1}) {
        EXPECT_EQ(1u, count(r0.out, "rank " + std::to_string(rank) + " fence 0\n")) << r0.out;
    }
    const std::string xs(size_t{1} << 20, 'x');
    size_t whole = 0;
    size_t said = 0;
    for (size_t from = 0; from < r0.err.size();) {
        const size_t nl = r0.err.find('\n', from);
        const std::string line = r0.err.substr(from, nl - from);
        whole += (xs == line) ? 1 : 0;
        said += (0 == line.find("duva_host: node 0: fence ")) ? 1 : 0;
        from = (std::string::npos == nl) ? r0.err.size() : nl + 1;
    }
    EXPECT_EQ(1u, whole) << "the long line was split";
    // The relay's round and its completion, each a line of its own.
    EXPECT_EQ(2u, said) << count(r0.err, "fence ");
}

// A job spawned on each node outlives the host's job and is ended once
// every node's job has ended; what it writes as it is ended is printed, by
// node 1's host too, though node 0 prints nothing of node 1's any more.
TEST(HostNodes, WhatAJobSpawnedOnAnotherNodeWritesAsItIsEndedIsPrinted)
{
    HostRunner host;
    const std::string fifo = host.dir().join("held");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Each holds the pipe the client that spawned it opens open for it (a
    // reader of its own, the same for both). Ended, each waits until the
    // host that started its own ($PPID) has no thread but its main one
    // left: node 0's host then no longer reads from node 1's.
    // (Under the thread sanitizer its background thread stays as well.)
#if DUVA_SANITIZE_THREAD
    const std::string threads_left = "2";
#else
    const std::string threads_left = "1";
#endif
    const std::string script = "exec 3<>" + fifo +
                               "; first=$(cut -d' ' -f4 /proc/$PPID/stat); "
                               "trap 'while [ $(ls /proc/$first/task 2>/dev/null | wc -l) -gt " +
                               threads_left +
                               " ]; do sleep 0.05; done; "
                               "echo ended by the host; exit 0' TERM; while :; do sleep 0.05; done";
    const HostRun r = host.run({"-n", "2", "--nodes", "2", "--timeout", "30",
                                DUVA_SPAWN_CLIENT_PROGRAM, "leave", fifo, script},
                               60);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(2u, count(r.out, "leave spawned 0\n")) << r.out << r.err;
    const std::vector<std::string> lines = r.out_lines();
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "ended by the host")) << r.out << r.err;
}

TEST(HostNodes, ANodeThatDoesNotFitTheJobIsTurnedAway)
{
    HostRunner first;
    const pid_t p0 = first.start({"-n", "4", "--nodes", "2", "--node", "0", "--peer", "127.0.0.1:0",
                                  "--timeout", "5", "/bin/true"});
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    const HostRun r1 = second.run(
        {"-n", "6", "--nodes", "2", "--node", "1", "--peer", addr, "--timeout", "5", "/bin/true"},
        30);
    EXPECT_EQ(1, r1.status);
    EXPECT_NE(std::string::npos,
              r1.err.find("refused this node: this job has 2 nodes and 4 processes"))
        << r1.err;
    const HostRun r0 = first.finish(p0, 30);
    EXPECT_NE(0, r0.status) << "node 1 never joined" << r0.err;
}

TEST(HostNodes, ALostPeerHostFailsTheFenceInsteadOfHanging)
{
    HostRunner first;
    const pid_t p0 =
        first.start({"-n", "4", "--nodes", "2", "--node", "0", "--peer", "127.0.0.1:0", "--verbose",
                     "--timeout", "30", DUVA_NODE_CLIENT_PROGRAM, "exchange", "fence"});
    const std::string addr = await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    // Node 1's processes never join the fence; their host is killed while
    // node 0's fence waits for it.
    const std::string pids = second.dir().join("pids");
    const pid_t p1 =
        second.start({"-n", "4", "--nodes", "2", "--node", "1", "--peer", addr, "--timeout", "30",
                      "/bin/sh", "-c", "echo $$ >> " + pids + "; exec sleep 20"});
    // Node 1 is killed once its host has joined node 0 and node 0's
    // processes wait in the fence. A host killed before it joined is a node
    // that never came, which node 0 waits for until its time limit.
    const std::string err0 = first.dir().join("host.err");
    const bool waiting = duva_test::wait_for_file(
        err0,
        [](const std::string &text) {
            return std::string::npos != text.find("node 1 joined") &&
                   std::string::npos != text.find("node 0: fence of");
        },
        20000);
    EXPECT_TRUE(waiting);
    kill(p1, SIGKILL);
    (void) second.finish(p1, 10);
    const HostRun r0 = first.finish(p0, 60);
    // The processes node 1 left behind.
    const std::string text = duva_test::read_file(pids);
    for (size_t from = 0; from < text.size();) {
        const size_t nl = text.find('\n', from);
        kill(static_cast<pid_t>(std::stol(text.substr(from, nl - from))), SIGKILL);
        from = (std::string::npos == nl) ? text.size() : nl + 1;
    }
    EXPECT_LT(r0.seconds, 20.0) << r0.err;
    EXPECT_EQ(1, r0.status) << r0.out << r0.err;
    EXPECT_NE(std::string::npos, r0.err.find("node 0: lost the host of node 1")) << r0.err;
    EXPECT_NE(std::string::npos,
              r0.err.find("direct_modex for " + job_of(r0.err) + ":2 fails: node 1 is gone"))
        << r0.err;
    for (int rank : {0, 1}) {
        SCOPED_TRACE(rank);
        const std::string me = "rank " + std::to_string(rank);
        EXPECT_EQ(1u, count(r0.out, me + " fence -61\n")) << r0.out;
        // Node 1's data can no longer be asked for either: the host refuses
        // at once (-61), which the client reports as data not found.
        EXPECT_EQ(1u, count(r0.out, me + " get key-2 failed: -46")) << r0.out << r0.err;
        EXPECT_EQ(1u, count(r0.out, me + " got key-" + std::to_string(1 - rank))) << r0.out;
    }
}

// Every frame between other nodes passes through node 0: once its host is
// lost, a fence of ranks of nodes 1 and 2 alone fails (-61) on both, the one
// rank 1 waits in as the one rank 2 makes later, instead of waiting until
// the job's end.
TEST(HostNodes, LosingTheFirstNodeFailsAFenceOfTheOtherNodes)
{
    HostRunner first;
    HostRunner second;
    HostRunner third;
    const std::vector<pid_t> p =
        duva_test::start_nodes({&first, &second, &third},
                               {"-n", "3", "--nodes", "3", "--timeout", "40",
                                DUVA_NODE_CLIENT_PROGRAM, "pairfence", "1", "2"},
                               {"NODE_CLIENT_DIR=" + first.dir().path()});
    ASSERT_EQ(3u, p.size());
    // Rank 1's fence waits for rank 2's part once it is with node 1's host.
    EXPECT_TRUE(duva_test::wait_in_dir(
        first.dir().path(),
        [&] { return 0 == access(first.dir().join("fencing-1").c_str(), F_OK); }, 30000));
    kill(p[0], SIGKILL);
    (void) first.finish(p[0], 10);
    for (const HostRunner *h : {&second, &third}) {
        EXPECT_TRUE(duva_test::wait_for_file(
            h->dir().join("host.err"),
            [](const std::string &err) {
                return std::string::npos != err.find("lost the host of node 0");
            },
            20000));
    }
    std::ofstream(first.dir().join("go-2")).close();
    const HostRun r1 = second.finish(p[1], 60);
    const HostRun r2 = third.finish(p[2], 60);
    EXPECT_EQ(1u, count(r1.out, "rank 1 fence -61\n")) << r1.out << r1.err;
    EXPECT_EQ(1u, count(r2.out, "rank 2 fence -61\n")) << r2.out << r2.err;
    EXPECT_EQ(std::string::npos, r1.err.find("time limit")) << r1.err;
}

} // namespace
