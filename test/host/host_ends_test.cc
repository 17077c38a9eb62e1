// How a job ends under duva_host, the same on one node as on two: the
// exit status of an abort, of a process killed by a signal, of the time
// limit, of a signal to the host, and of a process that exits without
// finalizing, and how the others' fence ends when a process is gone, also
// one that never connected.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_run.h"
#include "support/file_wait.h"

namespace
{

using duva_test::count;
using duva_test::HostRun;
using duva_test::HostRunner;

const char *const kNodeCounts[] = {"1", "2"};

TEST(HostEnds, TheExitStatusIsTheReasonsOnOneNodeAndOnTwo)
{
    const struct {
        const char *name;
        std::vector<std::string> args; // after -n 4 --nodes K
        int want;
        std::vector<std::string> err; // each said once on standard error
        std::vector<std::string> out; // each printed once
    } cases[] = {
        // The processes the host then ends do not count: the job's status
        // is its reason's.
        {"a process killed by a signal",
         {"--timeout", "60", DUVA_NODE_CLIENT_PROGRAM, "crash", "3"},
         128 + SIGSEGV,
         {"was killed by signal 11 (SIGSEGV): ending the job"},
         // Everyone else's fence misses rank 3, on its node or another.
         {"rank 0 fence -52", "rank 1 fence -52", "rank 2 fence -52"}},
        {"an abort",
         {"--timeout", "60", DUVA_NODE_CLIENT_PROGRAM, "abort", "3", "42"},
         42,
         {"rank 3 aborted the job with status 42: node_client gives up"},
         {}},
        {"an abort with status 0 still fails",
         {"--timeout", "60", DUVA_NODE_CLIENT_PROGRAM, "abort", "2", "0"},
         1,
         {"rank 2 aborted the job with status 0"},
         {}},
        {"the time limit",
         {"--timeout", "2", DUVA_NODE_CLIENT_PROGRAM, "sleep"},
         124,
         {"time limit of 2 s reached: ending the job"},
         {}},
    };
    for (const auto &c : cases) {
        for (const char *nodes : kNodeCounts) {
            SCOPED_TRACE(std::string(c.name) + ", nodes " + nodes);
            HostRunner host;
            setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
            std::vector<std::string> args = {"-n", "4", "--nodes", nodes};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const HostRun r = host.run(args, 60);
            EXPECT_EQ(c.want, r.status) << r.out << r.err;
            EXPECT_LT(r.seconds, 30.0);
            for (const std::string &line : c.err) {
                EXPECT_LE(1u, count(r.err, line)) << line << "\n" << r.err;
            }
            for (const std::string &line : c.out) {
                EXPECT_EQ(1u, count(r.out, line + "\n")) << line << "\n" << r.out << r.err;
            }
            // The processes the host ended are not reported as failures of
            // their own.
            EXPECT_EQ(0u, count(r.err, "exited with status")) << r.err;
        }
    }
}

// A process that ends before it connects (it exits at once or while the
// others wait for it, its start-up fails, or it does not use the library)
// is waited for by nobody, on one node, two and three: the others' fence
// completes with -52 ("PARTIAL SUCCESS"), a get of its data, asked after
// its end or while it ended, is answered -46, and the host's exit status
// counts the process's own. Ranks 1 and 3 end; on two nodes each shares
// its node with a rank that waits, on three rank 1 has a node of its own.
void expect_nobody_waits_for_an_early_end(const char *nodes)
{
    const struct {
        const char *name;
        const char *script; // ranks 1 and 3 first, then the others' node_client
        const char *exchange;
        int want;
        bool fenced;   // the others print their fence's status
        bool reported; // the host reports ranks 1 and 3 (they exit with a status)
    } cases[] = {
        {"exits with a status of its own", "case $DUVA_RANK in 1|3) exit 3;; esac", "fence", 3,
         true, true},
        // The others' fence names every rank, each after its own.
        {"exits before a fence that names it", "case $DUVA_RANK in 1|3) exit 3;; esac", "rankfence",
         3, true, true},
        // v12 cannot carry the job data; the other name selects nothing.
        {"its start-up fails",
         "case $DUVA_RANK in 1) export DUVA_MCA_bfrops=v12;; "
         "3) export DUVA_MCA_bfrops=nosuch;; esac",
         "fence", 1, true, true},
        // The others' gets fail: their status.
        {"does not use the library", "case $DUVA_RANK in 1|3) exit 0;; esac", "fence", 1, true,
         false},
        // The others' fence waits for it before it ends.
        {"ends while the others fence",
         "case $DUVA_RANK in 1|3) while [ ! -e \"$NODE_CLIENT_DIR/fencing-0\" ] || "
         "[ ! -e \"$NODE_CLIENT_DIR/fencing-2\" ]; do sleep 0.05; done; exit 3;; esac",
         "fence", 3, true, true},
        // The gets of its data are asked before it ends (the others need not
        // fence first).
        {"ends while the others ask for its data",
         "case $DUVA_RANK in 1|3) while [ ! -e \"$NODE_CLIENT_DIR/asking-0\" ] || "
         "[ ! -e \"$NODE_CLIENT_DIR/asking-2\" ]; do sleep 0.05; done; exit 3;; esac",
         "nofence", 3, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", nodes " + nodes);
        HostRunner host;
        setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r = host.run({"-n", "4", "--nodes", nodes, "--timeout", "20", "/bin/sh", "-c",
                                    std::string(c.script) + "; exec \"$0\" exchange " + c.exchange,
                                    DUVA_NODE_CLIENT_PROGRAM},
                                   60);
        EXPECT_EQ(c.want, r.status) << r.out << r.err;
        for (const int rank : {0, 2}) {
            const std::string me = "rank " + std::to_string(rank) + " ";
            if (c.fenced) {
                EXPECT_EQ(1u, count(r.out, me + "fence -52\n")) << r.out << r.err;
            }
            for (const char *gone : {"key-1", "key-3"}) {
                EXPECT_EQ(1u, count(r.out, me + "get " + gone + " failed: -46\n"))
                    << r.out << r.err;
            }
        }
        for (const char *gone : {"rank 1 (pid ", "rank 3 (pid "}) {
            EXPECT_EQ(c.reported ? 1u : 0u, count(r.err, gone)) << r.err;
        }
        EXPECT_EQ(0u, count(r.err, "time limit")) << r.err;
        // Neither called init: neither is reported as leaving without
        // finalizing.
        EXPECT_EQ(0u, count(r.err, "without finalizing")) << r.err;
    }
    unsetenv("NODE_CLIENT_DIR");
}

TEST(HostEnds, AProcessThatEndsBeforeItConnectsIsWaitedForByNobodyOnOneNode)
{
    expect_nobody_waits_for_an_early_end("1");
}

TEST(HostEnds, AProcessThatEndsBeforeItConnectsIsWaitedForByNobodyOnTwoNodes)
{
    expect_nobody_waits_for_an_early_end("2");
}

TEST(HostEnds, AProcessThatEndsBeforeItConnectsIsWaitedForByNobodyOnThreeNodes)
{
    expect_nobody_waits_for_an_early_end("3");
}

TEST(HostEnds, ASignalToTheHostGivesItsConventionalStatus)
{
    const struct {
        int sig;
        int want;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto &c : cases) {
        for (const char *nodes : kNodeCounts) {
            SCOPED_TRACE(std::string(sigabbrev_np(c.sig)) + ", nodes " + nodes);
            HostRunner host;
            const std::string started = host.dir().join("started");
            // Every process runs before the host is told to stop.
            const pid_t pid = host.start({"-n", "2", "--nodes", nodes, "--timeout", "60", "/bin/sh",
                                          "-c", "echo >> " + started + "; exec sleep 30"});
            EXPECT_TRUE(duva_test::wait_for_file(
                started, [](const std::string &text) { return 2u == count(text, "\n"); }, 20000));
            kill(pid, c.sig);
            const HostRun r = host.finish(pid, 30);
            EXPECT_EQ(c.want, r.status) << r.err;
            EXPECT_LT(r.seconds, 15.0);
            EXPECT_EQ(1u, count(r.err, "ending the job")) << r.err;
        }
    }
}

// Two hosts started on their own, node 1's stopped (SIGSTOP): a signal to
// node 0's host, while its job runs or once its part has ended and it waits
// for node 1's, ends its job and the host with the signal's status,
// whatever node 1 does. The host's time limit is far beyond the test's.
TEST(HostEnds, AHostToldToStopEndsWhateverASilentPeerDoes)
{
    const struct {
        int sig;
        bool own_part_ended; // node 0's process has ended first
        int want;
    } cases[] = {{SIGTERM, false, 143}, {SIGINT, false, 130}, {SIGTERM, true, 143}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sigabbrev_np(c.sig)) +
                     (c.own_part_ended ? ", node 0's part ended" : ", while the job runs"));
        HostRunner first;
        const std::string started = first.dir().join("started");
        const std::string script =
            std::string(c.own_part_ended ? "[ $DUVA_RANK = 0 ] && exit 0; " : "") + "echo >> " +
            started + "; exec sleep 60";
        auto node = [&](const char *i, const std::string &peer) {
            return std::vector<std::string>{
                "--node", i,           "--nodes",   "2",   "-n",      "2",  "--peer",
                peer,     "--verbose", "--timeout", "120", "/bin/sh", "-c", script};
        };
        const pid_t p0 = first.start(node("0", "127.0.0.1:0"));
        const std::string addr = duva_test::await_address(first);
        ASSERT_FALSE(addr.empty());
        HostRunner second;
        const pid_t p1 = second.start(node("1", addr));
        const size_t running = c.own_part_ended ? 1 : 2;
        EXPECT_TRUE(duva_test::wait_for_file(
            started, [&](const std::string &text) { return running == count(text, "\n"); }, 20000));
        if (c.own_part_ended) {
            EXPECT_TRUE(duva_test::wait_for_file(
                first.dir().join("host.err"),
                [](const std::string &text) {
                    return 1u == count(text, "node 0: this node's part of the job ended");
                },
                20000));
        }
        kill(p1, SIGSTOP);
        kill(p0, c.sig);
        const HostRun r0 = first.finish(p0, 30);
        kill(p1, SIGKILL);
        kill(p1, SIGCONT);
        (void) second.finish(p1, 30);
        EXPECT_EQ(c.want, r0.status) << r0.err;
    }
}

// An admitted node 1 says the job is to end, and then nothing more with
// its link left open: node 0 ends its job with the reason's status and
// exits, without waiting for node 1's word.
TEST(HostEnds, AStopFromAPeerThatThenFallsSilentEndsTheHost)
{
    HostRunner first;
    const pid_t p0 = first.start({"--node", "0", "--nodes", "2", "-n", "2", "--peer", "127.0.0.1:0",
                                  "--timeout", "120", "/bin/sh", "-c", "exec sleep 60"});
    const std::string addr = duva_test::await_address(first);
    ASSERT_FALSE(addr.empty());
    duva_test::RawNode second;
    ASSERT_TRUE(second.connect_to(addr));
    ASSERT_TRUE(second.join(1, 2, 2, ""));
    duva_host::Message stop;
    stop.type = duva_host::MsgType::stop;
    stop.from = 1;
    stop.to = duva_host::kEveryNode;
    stop.a = 5;
    ASSERT_TRUE(second.put(stop));
    const HostRun r0 = first.finish(p0, 30);
    EXPECT_EQ(5, r0.status) << r0.err;
}

} // namespace
