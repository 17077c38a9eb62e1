// Spawn under the duva_host program: a process of a running job asks for a
// new job of three processes, which join, learn their job and parent,
// exchange data and end; the asking process learns the new namespace, holds
// the new job's data, and hears of its end with its exit status. The
// host's --ops modes decide how the request is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

bool has_line(const HostRun &r, const std::string &line)
{
    for (const std::string &l : r.out_lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// The namespace rank 0 reports as spawned ("rank 0 spawned 0 NS").
std::string spawned_nspace(const HostRun &r)
{
    const std::string prefix = "rank 0 spawned 0 ";
    for (const std::string &l : r.out_lines()) {
        if (0 == l.compare(0, prefix.size(), prefix)) {
            return l.substr(prefix.size());
        }
    }
    return {};
}

TEST(HostSpawn, ANewJobJoinsExchangesDataAndItsEndIsReportedToItsParent)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "2", DUVA_SPAWN_CLIENT_PROGRAM, "parent", "3"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::string ns = spawned_nspace(r);
    ASSERT_NE(std::string::npos, ns.find(".spawn1")) << r.out;
    const std::string parent = ns.substr(0, ns.find(".spawn1")) + ":0";
    for (const std::string &line : {
             std::string("rank 0 registered ok"),
             // Held by the parent from the spawn's answer.
             std::string("rank 0 child job size 0 3"),
             "child 0 size 3 parent " + parent,
             "child 1 size 3 parent " + parent,
             "child 2 size 3 parent " + parent,
             std::string("child 0 exchanged 0 got 3"),
             std::string("child 1 exchanged 0 got 3"),
             std::string("child 2 exchanged 0 got 3"),
             std::string("hello from child 2"),
             // Child 1 exits with 5: the job's status.
             "rank 0 job ended " + ns + " status 5",
             std::string("rank 0 fenced 0"),
             std::string("rank 1 fenced 0"),
         }) {
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out << r.err;
    }
}

TEST(HostSpawn, TheHostsModesDecideTheAnswer)
{
    const struct {
        const char *mode;
        const char *spawned; // rank 0's line
        bool ends;           // the new job runs and its end is reported
    } cases[] = {
        // Done at once: no namespace comes back, the job runs all the same.
        {"inline", "rank 0 spawned 0 ", true},
        // No spawn slot: the server answers -47 and nothing starts.
        {"absent", "rank 0 spawned -47 ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const HostRun r =
            host.run({"--ops", c.mode, "-n", "2", DUVA_SPAWN_CLIENT_PROGRAM, "parent", "3"}, 60);
        EXPECT_TRUE(has_line(r, c.spawned)) << r.out << r.err;
        EXPECT_EQ(c.ends, std::string::npos != r.out.find("child 2 exchanged 0 got 3")) << r.out;
        EXPECT_EQ(c.ends, std::string::npos != r.out.find(" status 5")) << r.out;
        EXPECT_TRUE(has_line(r, "rank 1 fenced 0")) << r.out << r.err;
    }
}

TEST(HostSpawn, AMissingProgramIsAnsweredAndStartsNothing)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "1", DUVA_SPAWN_CLIENT_PROGRAM, "missing"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has_line(r, "rank 0 spawn of a missing program -46 ''")) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("cannot run /no/such/dir/no-such-program: No such file or directory"))
        << r.err;
}

} // namespace
