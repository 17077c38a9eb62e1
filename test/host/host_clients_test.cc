// Client programs that use the library, run under the duva_host program:
// they join the job the host registered, read its data and leave, in every
// answering mode of the host's table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

TEST(HostClients, HelloJoinsTheJobInEveryMode)
{
    const struct {
        const char *mode;
        bool joins; // whether DUVa_Init succeeds
    } cases[] = {
        {"later", true},
        {"inline", true},
        {"absent", true},
        {"refuse", false}, // the host refuses each connection
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const HostRun r = host.run({"--ops", c.mode, "-n", "4", DUVA_HELLO_PROGRAM}, 60);
        if (!c.joins) {
            EXPECT_EQ(1, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("hello: DUVa_Init failed")) << r.err;
            continue;
        }
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = r.out_lines();
        ASSERT_EQ(4u, lines.size()) << r.out << r.err;
        std::set<std::string> seen;
        for (const std::string &l : lines) {
            // "Hello from rank R of 4 in job job-<pid>"
            SCOPED_TRACE(l);
            EXPECT_EQ(0u, l.find("Hello from rank "));
            EXPECT_NE(std::string::npos, l.find(" of 4 in job job-"));
            seen.insert(l.substr(0, l.find(" of ")));
        }
        EXPECT_EQ(4u, seen.size()) << "each rank once";
    }
}

} // namespace
