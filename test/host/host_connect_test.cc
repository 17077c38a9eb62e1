// Connect and disconnect over every process of a job: each completes once
// every member has joined, and fails the same way when a member leaves
// instead, on one node as on two (where the members live on both).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_run.h"

namespace
{

using duva_test::count;
using duva_test::HostRun;
using duva_test::HostRunner;

void expect_connects(const char *nodes)
{
    const struct {
        int leaver;       // the rank that leaves instead of connecting (-1: none)
        const char *how;  // how it leaves
        const char *want; // the connect status the others see
        int exit_status;  // the host's
    } cases[] = {
        {-1, "finalize", "0", 0},
        // Rank 3 runs on node 1 of two, rank 0 on node 0: a member that
        // finalized instead is no failure; either node missing one that
        // exited without finalizing fails the connect everywhere.
        {3, "finalize", "0", 0},
        {0, "finalize", "0", 0},
        {3, "exit", "-52", 1},
        {0, "exit", "-52", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("leaver " + std::to_string(c.leaver) + " " + c.how + ", nodes " + nodes);
        HostRunner host;
        setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r =
            host.run({"-n", "4", "--nodes", nodes, "--timeout", "20", DUVA_NODE_CLIENT_PROGRAM,
                      "connect", std::to_string(c.leaver), c.how},
                     40);
        EXPECT_EQ(c.exit_status, r.status) << r.out << r.err;
        EXPECT_EQ(0u, count(r.out, "arrived")) << "completed before every member joined\n" << r.out;
        for (int rank = 0; rank < 4; ++rank) {
            SCOPED_TRACE(rank);
            const std::string me = "rank " + std::to_string(rank) + " ";
            if (rank == c.leaver) {
                EXPECT_EQ(1u, count(r.out, me + "leaves\n")) << r.out;
                continue;
            }
            EXPECT_EQ(1u, count(r.out, me + "connect " + c.want + "\n")) << r.out << r.err;
            // A disconnect follows a connect that succeeded.
            EXPECT_EQ(std::string("0") == c.want ? 1u : 0u, count(r.out, me + "disconnect 0\n"))
                << r.out << r.err;
        }
    }
}

TEST(HostConnect, ConnectAndDisconnectWaitForEveryMemberOnOneNode)
{
    expect_connects("1");
}

TEST(HostConnect, ConnectAndDisconnectWaitForEveryMemberOnTwoNodes)
{
    expect_connects("2");
}

} // namespace
