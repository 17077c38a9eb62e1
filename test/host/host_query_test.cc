// Queries and allocation requests of a client under the duva_host program:
// what the server answers from its own data, what reaches the host's query
// and allocate operations (recorded with --record), and what comes back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

std::vector<std::string> starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        if (0 == l.compare(0, prefix.size(), prefix)) {
            out.push_back(l);
        }
    }
    return out;
}

// The line of the run's output that starts with prefix; empty when none.
std::string line_starting(const HostRun &r, const std::string &prefix)
{
    const std::vector<std::string> l = starting(r.out_lines(), prefix);
    return l.empty() ? std::string() : l.front();
}

TEST(HostQuery, HeldKeysStayWithTheServerAndTheRestReachTheHost)
{
    HostRunner host;
    const std::string record = host.dir().path() + "/record";
    const HostRun r =
        host.run({"--record", record, "-n", "2", DUVA_QUERY_CLIENT_PROGRAM, "query"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char *rank : {"rank 0 ", "rank 1 "}) {
        SCOPED_TRACE(rank);
        const std::string p(rank);
        EXPECT_EQ(p + "held status 0: duva.job.size=2", line_starting(r, p + "held")) << r.out;
        EXPECT_EQ(p + "refresh status 0: duva.job.size=2", line_starting(r, p + "refresh"))
            << r.out;
        EXPECT_EQ(p + "other-node status 0: duva.job.size=2", line_starting(r, p + "other-node"))
            << r.out;
        // The second query is about the namespace the first one named.
        EXPECT_EQ(p + "sticky status 0: duva.job.size=2 duva.univ.size=2",
                  line_starting(r, p + "sticky"))
            << r.out;
        const std::string host_only = line_starting(r, p + "host-only");
        EXPECT_EQ(0u, host_only.find(p + "host-only status 0: duva.nspace=job-")) << r.out;
        EXPECT_EQ(0u, line_starting(r, p + "stored").find(p + "stored status 0 job-")) << r.out;
    }
    // Only the refresh, the other node and the key the server does not
    // hold reach the host: three queries from each rank.
    const std::vector<std::string> queries = starting(lines_of(record), "query ");
    EXPECT_EQ(6u, queries.size()) << r.out;
    for (const std::string &q : queries) {
        EXPECT_TRUE(q.find(" duva.job.size") != std::string::npos ||
                    q.find(" duva.nspace") != std::string::npos)
            << q;
    }
}

TEST(HostQuery, WithoutTheHostsQueryTheServerAnswersNotSupported)
{
    HostRunner host;
    const HostRun r =
        host.run({"--ops", "absent", "-n", "1", DUVA_QUERY_CLIENT_PROGRAM, "query"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("rank 0 held status 0: duva.job.size=1", line_starting(r, "rank 0 held")) << r.out;
    EXPECT_EQ("rank 0 refresh status -47:", line_starting(r, "rank 0 refresh")) << r.out;
    EXPECT_EQ("rank 0 host-only status -47:", line_starting(r, "rank 0 host-only")) << r.out;
}

TEST(HostQuery, AllocationRequestsReachTheHostsAllocate)
{
    struct Case {
        const char *mode;
        std::vector<std::string> extra;
        const char *blocking;
        const char *nonblocking;
    };
    const Case cases[] = {
        {"later", {}, "rank 0 alloc status -47:", "rank 0 alloc_nb status -47:"},
        {"later",
         {"--grant"},
         "rank 0 alloc status 0: duva.alloc.netid=grant-1",
         "rank 0 alloc_nb status 0: duva.alloc.netid=grant-1"},
        {"inline", {"--grant"}, "rank 0 alloc status 0:", "rank 0 alloc_nb status 0:"},
        {"absent", {}, "rank 0 alloc status -47:", "rank 0 alloc_nb status -47:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.extra.empty() ? "" : " " + c.extra[0]));
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        std::vector<std::string> args = {"--ops", c.mode, "--record", record, "-n", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {DUVA_QUERY_CLIENT_PROGRAM, "alloc"});
        const HostRun r = host.run(args, 60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(c.blocking, line_starting(r, "rank 0 alloc ")) << r.out;
        EXPECT_EQ(c.nonblocking, line_starting(r, "rank 0 alloc_nb")) << r.out;
        const std::vector<std::string> rec = starting(lines_of(record), "allocate ");
        if (std::string("absent") == c.mode) {
            EXPECT_TRUE(rec.empty());
        } else {
            ASSERT_EQ(2u, rec.size());
            EXPECT_NE(std::string::npos, rec[0].find(":0 1 duva.alloc.net=net0")) << rec[0];
            EXPECT_NE(std::string::npos, rec[1].find(":0 2 duva.alloc.net=net0")) << rec[1];
        }
    }
}

} // namespace
