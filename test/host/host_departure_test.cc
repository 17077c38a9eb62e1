// Processes of a job that leave without taking part (they finalize, or
// exit without finalizing) before or while the others fence, construct a
// group or connect: the others' collective completes, never waiting for a
// process that is gone, and ends with -52 when one left without finalizing
// and with 0 when all that left finalized, the same on one node as on
// several; a process that exits without finalizing fails the job.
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

// The line "rank R STEP STATUS" of rank r, as its status; "<none>".
std::string step_status(const HostRun &r, int rank, const std::string &step)
{
    const std::string prefix = "rank " + std::to_string(rank) + " " + step + " ";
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
        // Processes that finalized took their leave as planned: the fence
        // succeeds, whether they left before it began or while it waited
        // for them.
        {"2,3", "finalize", "before", {"0"}},
        {"2,3", "finalize", "after", {"0"}},
        // Processes lost without finalizing make it a partial success,
        // whether the server saw them go before the fence or during it.
        {"2,3", "exit", "after", {"-52"}},
        {"2,3", "exit", "before", {"-52"}},
        // On two nodes, node 1 keeps a process that fences: its part tells
        // node 0 whether one is missing.
        {"3", "exit", "after", {"-52"}},
        {"3", "finalize", "before", {"0"}},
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
            EXPECT_EQ(1u, c.want.count(step_status(r, rank, "fence"))) << "rank " << rank << "\n"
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

// Rank 1 of three leaves before the others enter a collective of the whole
// job (once its server has seen it go) or while they wait in it, on nodes
// nodes: with one rank on each of three nodes, rank 1's node has none left
// and says so; on two, rank 1 leaves rank 2 on its node.
void expect_collectives_miss_a_death(const char *nodes)
{
    const struct {
        const char *how;   // how rank 1 leaves
        const char *order; // entered before or after it left
        const char *want;  // the others' status
    } cases[] = {
        {"exit", "before", "-52"},
        {"exit", "after", "-52"},
        {"finalize", "before", "0"},
        {"finalize", "after", "0"},
    };
    for (const char *step : {"fence", "construct", "connect"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(step) + ", rank 1 " + c.how + "s, entered " + c.order +
                         ", nodes " + nodes);
            HostRunner host;
            setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
            const HostRun r =
                host.run({"-n", "3", "--nodes", nodes, "--timeout", "20", DUVA_NODE_CLIENT_PROGRAM,
                          "death", step, "1", c.how, c.order},
                         40);
            const bool exits = std::string("exit") == c.how;
            EXPECT_EQ(exits ? 2 : 0, r.status) << r.out << r.err;
            EXPECT_EQ(std::string::npos, r.err.find("time limit")) << r.err;
            for (int rank : {0, 2}) {
                if (std::string("after") == c.order) {
                    // The get answered only once rank 1's server saw it go.
                    EXPECT_EQ("-46", step_status(r, rank, "probe")) << r.out << r.err;
                }
                EXPECT_EQ(c.want, step_status(r, rank, step)) << "rank " << rank << "\n"
                                                              << r.out << r.err;
            }
        }
    }
}

TEST(HostDeparture, ACollectiveThatNamesADeadProcessIsPartialOnOneNode)
{
    expect_collectives_miss_a_death("1");
}

TEST(HostDeparture, ACollectiveThatNamesADeadProcessIsPartialOnTwoNodes)
{
    expect_collectives_miss_a_death("2");
}

TEST(HostDeparture, ACollectiveThatNamesADeadProcessIsPartialOnThreeNodes)
{
    expect_collectives_miss_a_death("3");
}

} // namespace
