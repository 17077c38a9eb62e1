// Processes of a job that leave without fencing (they finalize, or exit
// without finalizing) before or while the others fence the whole job: the
// others' fence completes, never waiting for a process that is gone.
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

TEST(HostDeparture, AWholeJobFenceCompletesWithoutProcessesThatLeft)
{
    const struct {
        const char *how;            // how ranks 2 and 3 leave
        const char *order;          // before or after the others began to fence
        std::set<std::string> want; // the status ranks 0 and 1 may see
    } cases[] = {
        // The fence misses two processes that finalized: partial success,
        // whether they left before it began or while it waited for them.
        {"finalize", "before", {"-52"}},
        {"finalize", "after", {"-52"}},
        {"exit", "after", {"-52"}},
        // A process lost without finalizing is no longer counted on the
        // node, so once the server has seen the connections close the fence
        // goes to the host, which completes it (0); a fence that came first
        // completes as above.
        {"exit", "before", {"0", "-52"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + c.order);
        HostRunner host;
        setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r = host.run({"-n", "4", "--timeout", "20", DUVA_NODE_CLIENT_PROGRAM, "leave",
                                    "2,3", c.how, c.order},
                                   40);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_LT(r.seconds, 15.0) << "the fence waited for processes that were gone";
        for (int rank : {0, 1}) {
            EXPECT_EQ(1u, c.want.count(fence_status(r, rank))) << "rank " << rank << "\n"
                                                               << r.out << r.err;
        }
    }
}

} // namespace
