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

namespace
{

// Four processes on one node: each reads the local key and the 128-byte
// value of every other process, asking as soon as it has committed its own,
// so that some of its requests wait on the server for the other's commit.
TEST(HostClients, PutgetdemoReadsEveryLocalKeyAndValue)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HostRunner host;
        const HostRun r = host.run({"-n", "4", DUVA_PUTGETDEMO_PROGRAM}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("failed")) << r.err;
        size_t local = 0;
        size_t ghex = 0;
        for (size_t at = 0; std::string::npos != (at = r.err.find("Local value for", at)); ++at) {
            ++local;
        }
        for (size_t at = 0; std::string::npos != (at = r.err.find("Ghex for", at)); ++at) {
            ++ghex;
        }
        EXPECT_EQ(16u, local) << r.err;
        EXPECT_EQ(12u, ghex) << "no process reads its own" << r.err;
    }
}

} // namespace

namespace
{

// A client of the public headers gets values of every kind that owns
// memory, from each process of the job, and releases each through
// duva_value_destruct; the address-sanitizer build fails the run on
// anything left behind.
TEST(HostClients, ValueClientReleasesWhatGetHandsBack)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "3", DUVA_VALUE_CLIENT_PROGRAM}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    std::set<std::string> lines;
    for (const std::string &l : r.out_lines()) {
        lines.insert(l);
    }
    // Per rank: the job size, five keys of each of three ranks, and every
    // key at once of the two others.
    EXPECT_EQ((std::set<std::string>{"rank 0 released 18 values", "rank 1 released 18 values",
                                     "rank 2 released 18 values"}),
              lines)
        << r.out << r.err;
}

} // namespace
