// Processes of a job that leave without fencing (they finalize, or exit
// without finalizing) before or while the others fence the whole job: the
// others' fence completes, never waiting for a process that is gone, the
// same on one node as on two; a process that exits without finalizing
// fails the job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

// The status the fence line of rank r printed, or "<none>".
std::string fence_status(const HostRun &r, int rank)
{
    const std::string prefix = "rank " + std::to_string(rank) + " fence ";
    for (const std::string &l : r.out_lines()) {
        if (0 == l.find(prefix)) {
            return l.substr(prefix.size());
        }
    }
    return "<none>";
}

// Runs every case on nodes nodes.
void expect_fences_complete(const char *nodes)
{
    const struct {
        const char *leavers;        // ranks that leave
        const char *how;            // how they leave
        const char *order;          // before or after the others began to fence
        std::set<std::string> want; // the status the others may see
    } cases[] = {
        // The fence misses processes that finalized: partial success,
        // whether they left before it began or while it waited for them.
        {"2,3", "finalize", "before", {"-52"}},
        {"2,3", "finalize", "after", {"-52"}},
        {"2,3", "exit", "after", {"-52"}},
        // A process lost without finalizing is no longer counted on the
        // node, so once the server has seen the connections close the fence
        // goes to the host, which completes it (0); a fence that came first
        // completes as above.
        {"2,3", "exit", "before", {"0", "-52"}},
        // On two nodes, node 1 keeps a process that fences: its part tells
        // node 0 that one is missing.
        {"3", "exit", "after", {"-52"}},
        {"3", "finalize", "before", {"-52"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.leavers) + " " + c.how + " " + c.order + ", nodes " + nodes);
        HostRunner host;
        setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r = host.run({"-n", "4", "--nodes", nodes, "--timeout", "20",
                                    DUVA_NODE_CLIENT_PROGRAM, "leave", c.leavers, c.how, c.order},
                                   40);
        // A process that exits without finalizing fails the job, and the
        // host says which.
        const bool exits = std::string("exit") == c.how;
        EXPECT_EQ(exits ? 1 : 0, r.status) << r.out << r.err;
        EXPECT_EQ(exits, std::string::npos != r.err.find("(pid ")) << r.err;
        if (exits) {
            EXPECT_NE(std::string::npos, r.err.find("rank 3 (pid ")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(") exited without finalizing")) << r.err;
        }
        EXPECT_EQ(std::string::npos, r.err.find("time limit"))
            << "the fence waited for processes that were gone\n"
            << r.err;
        for (int rank = 0; rank < 4; ++rank) {
            if (std::string::npos != std::string(c.leavers).find(std::to_string(rank))) {
                continue;
            }
            EXPECT_EQ(1u, c.want.count(fence_status(r, rank))) << "rank " << rank << "\n"
                                                               << r.out << r.err;
        }
    }
}

TEST(HostDeparture, AWholeJobFenceCompletesWithoutProcessesThatLeftOnOneNode)
{
    expect_fences_complete("1");
}

TEST(HostDeparture, AWholeJobFenceCompletesWithoutProcessesThatLeftOnTwoNodes)
{
    expect_fences_complete("2");
}

} // namespace
