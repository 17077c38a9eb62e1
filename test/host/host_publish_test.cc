// Publish, lookup and unpublish under the duva_host program: the pubdemo
// example, a lookup the host holds until its key is published, the user
// the host is told about, and the calls refused before anything is sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/host_run.h"
#include "support/file_wait.h"

namespace
{

using duva_test::count_containing;
using duva_test::count_of;
using duva_test::file_lines;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::split_lines;

TEST(HostPublish, PubdemoLooksUpWhatRankZeroPublishedInEveryAnsweringMode)
{
    for (const char *mode : {"later", "inline"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const HostRun r =
            host.run({"--ops", mode, "-n", "3", "--timeout", "60", DUVA_PUBDEMO_PROGRAM}, 90);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> err = split_lines(r.err);
        EXPECT_EQ(2u, count_of(err, "PUBLISH-LOOKUP SUCCEEDED")) << r.err;
        EXPECT_EQ(1u, count_of(err, "UNPUBLISH SUCCEEDED")) << r.err;
        EXPECT_EQ(3u, count_containing(err, ":DUVa_Finalize successfully completed")) << r.err;
        EXPECT_EQ(0u, count_containing(err, "failed")) << r.err;
    }
}

// Over two nodes as on one: what a process of one node publishes, a
// process of the other looks up, and a lookup that waits there is
// answered once the key is published.
TEST(HostPublish, PublishAndLookupSpanNodes)
{
    for (const char *nodes : {"1", "2"}) {
        SCOPED_TRACE(std::string("nodes ") + nodes);
        {
            HostRunner host;
            const HostRun r = host.run(
                {"-n", "3", "--nodes", nodes, "--timeout", "60", DUVA_PUBDEMO_PROGRAM}, 90);
            EXPECT_EQ(0, r.status) << r.err;
            const std::vector<std::string> err = split_lines(r.err);
            EXPECT_EQ(2u, count_of(err, "PUBLISH-LOOKUP SUCCEEDED")) << r.err;
            EXPECT_EQ(1u, count_of(err, "UNPUBLISH SUCCEEDED")) << r.err;
            EXPECT_EQ(0u, count_containing(err, "failed")) << r.err;
        }
        HostRunner host;
        const HostRun r = host.run(
            {"-n", "2", "--nodes", nodes, "--timeout", "30", DUVA_PUB_CLIENT_PROGRAM, "wait"}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> out = r.out_lines();
        EXPECT_EQ(1u, count_of(out, "rank 0 publish 0")) << r.out;
        EXPECT_EQ(1u, count_of(out, "rank 1 lookup 0 77 0")) << r.out;
    }
}

TEST(HostPublish, PubdemoAloneNeverLooksUp)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "1", DUVA_PUBDEMO_PROGRAM}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    EXPECT_EQ(0u, count_containing(err, "looking up")) << r.err;
    EXPECT_EQ(1u, count_of(err, "UNPUBLISH SUCCEEDED")) << r.err;
    EXPECT_EQ(1u, count_containing(err, ":DUVa_Finalize successfully completed")) << r.err;
}

// A host without a publish operation: the publisher reports the server's
// answer and still finalizes. (A refusing host refuses the connection
// already.)
TEST(HostPublish, PubdemoReportsThatTheHostCannotPublish)
{
    HostRunner host;
    // Without a publisher the lookups of other ranks would wait for ever:
    // one process shows the answer.
    const HostRun r = host.run({"--ops", "absent", "-n", "1", DUVA_PUBDEMO_PROGRAM}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    EXPECT_EQ(1u, count_containing(err, "DUVa_Publish failed: -47")) << r.err;
    EXPECT_EQ(1u, count_containing(err, ":DUVa_Finalize successfully completed")) << r.err;
}

TEST(HostPublish, LookupWithWaitIsAnsweredWhenTheKeyIsPublished)
{
    for (const char *mode : {"later", "inline"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const HostRun r = host.run({"--ops", mode, "-n", "2", DUVA_PUB_CLIENT_PROGRAM, "wait"}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> out = r.out_lines();
        EXPECT_EQ(1u, count_of(out, "rank 0 publish 0")) << r.out;
        EXPECT_EQ(1u, count_of(out, "rank 1 lookup 0 77 0")) << r.out;
    }
}

// The request claims user 4242; the host is told the user the server
// verified when the client connected.
TEST(HostPublish, HostIsToldTheVerifiedUserNotTheClaimedOne)
{
    HostRunner host;
    const std::string record = host.dir().path() + "/record";
    const HostRun r = host.run({"--record", record, DUVA_PUB_CLIENT_PROGRAM, "forged"}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, count_of(r.out_lines(), "rank 0 forged 0")) << r.out;
    const std::vector<std::string> rec = file_lines(record);
    EXPECT_EQ(1u, count_of(rec, "publish forged euid=" + std::to_string(getuid())))
        << testing::PrintToString(rec);
}

// Withdrawing what another process published is refused, and so is a
// request naming a key nobody holds; neither withdraws anything. The store
// is the first node's over two nodes.
TEST(HostPublish, UnpublishingWhatOneDidNotPublishIsRefused)
{
    for (const char *nodes : {"1", "2"}) {
        SCOPED_TRACE(std::string("nodes ") + nodes);
        HostRunner host;
        const HostRun r =
            host.run({"-n", "2", "--nodes", nodes, DUVA_PUB_CLIENT_PROGRAM, "foreign"}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> out = r.out_lines();
        for (const char *line : {"rank 0 publish 0", "rank 1 unpublish theirs -23",
                                 "rank 1 unpublish missing -46", "rank 0 lookup 0 5"}) {
            EXPECT_EQ(1u, count_of(out, line)) << line << "\n" << r.out;
        }
    }
}

// A lookup that waits ends at the host, on one node and from another node
// alike: at its time-out, answered -24 by the host itself, and when its
// requester leaves, withdrawn, so that the key it waited for, published
// afterwards to be read once, is still there for the next lookup. The
// requester's own finalize answers the lookup it left out, once, and the
// requester then ends as any process does (a leak of the lookup's record
// fails its exit in the sanitizer build).
TEST(HostPublish, WaitingLookupsEndAtTheirTimeOutAndWithTheirRequester)
{
    for (const char *nodes : {"1", "2"}) {
        SCOPED_TRACE(std::string("nodes ") + nodes);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        const HostRun r = host.run({"-n", "2", "--nodes", nodes, "--record", record,
                                    DUVA_PUB_CLIENT_PROGRAM, "abandon", record},
                                   90);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> out = r.out_lines();
        for (const char *line : {"rank 1 timed -24", "rank 1 left 0", "rank 1 abandoned -25 1",
                                 "rank 0 withdrawn 1", "rank 0 publish 0", "rank 0 once 0 9"}) {
            EXPECT_EQ(1u, count_of(out, line)) << line << "\n" << r.out;
        }
        // The host's own time-out, not the server's later one.
        EXPECT_EQ(1u, count_of(file_lines(record), "lookup timeout 1")) << r.out;
    }
}

// Data published to be read once is lost to no requester that left: each
// of the first twelve ranks leaves with a lookup the host holds for a key
// (by saying goodbye and keeping its connection, by closing it, or by
// finalizing), and once it has, the last rank publishes that key to be read
// once and finds it. A lookup of two keys that finds one of them, read
// once, and times out leaves that key too. On one node and from other
// nodes alike: the store is the first node's.
TEST(HostPublish, ReadOnceDataIsLostToNoRequesterThatLeft)
{
    for (const char *nodes : {"1", "3"}) {
        SCOPED_TRACE(std::string("nodes ") + nodes);
        HostRunner host;
        const HostRun r = host.run({"-n", "13", "--nodes", nodes, "--timeout", "120",
                                    DUVA_PUB_CLIENT_PROGRAM, "leavers", host.dir().path()},
                                   180);
        // Those that closed their connection exited without finalizing.
        EXPECT_EQ(1, r.status) << r.err;
        const std::vector<std::string> out = r.out_lines();
        std::vector<std::string> want = {"rank 12 two-timed -24", "rank 12 two 0 5"};
        for (int round = 0; round < 12; ++round) {
            want.push_back("rank 12 round " + std::to_string(round) + " 0 " +
                           std::to_string(100 + round) + " 12");
        }
        for (const std::string &line : want) {
            EXPECT_EQ(1u, count_of(out, line)) << line << "\n" << r.out;
        }
    }
}

// A key published to be read once goes with an answer to another node's
// requester only once that node says where the answer went: the node's
// host is stopped while the answer is on its way and then killed, and the
// key is back in the first node's store.
TEST(HostPublish, ReadOnceKeyOnItsWayToALostNodeIsBack)
{
    HostRunner first;
    const std::string dir = first.dir().path();
    auto node = [&](const char *i, const std::string &peer) {
        return std::vector<std::string>{
            "--node",   i,   "--peer",    peer,        "-n", "2",
            "--nodes",  "2", "--verbose", "--timeout", "60", DUVA_PUB_CLIENT_PROGRAM,
            "nodelost", dir};
    };
    const pid_t p0 = first.start(node("0", "127.0.0.1:0"));
    const std::string addr = duva_test::await_address(first);
    ASSERT_FALSE(addr.empty());
    HostRunner second;
    const pid_t p1 = second.start(node("1", addr));
    // Once rank 0 has fenced, node 0's store holds rank 1's lookup.
    EXPECT_TRUE(duva_test::wait_in_dir(
        dir, [&] { return 0 == access((dir + "/fenced").c_str(), F_OK); }, 30000));
    // Stopped, node 1 cannot say that the answer reached its requester.
    kill(p1, SIGSTOP);
    std::ofstream(dir + "/publish").close();
    const std::string err = first.dir().join("host.err");
    EXPECT_TRUE(duva_test::wait_for_file(
        err,
        [](const std::string &text) {
            return 1u == duva_test::count(text, " of node 1 took keys to be read once: kept until "
                                                "it settles");
        },
        30000))
        << duva_test::read_file(err);
    kill(p1, SIGKILL);
    (void) second.finish(p1, 30);
    EXPECT_TRUE(duva_test::wait_for_file(
        err,
        [](const std::string &text) {
            return 1u ==
                   duva_test::count(text, " of node 1 took keys to be read once: they are back");
        },
        30000))
        << duva_test::read_file(err);
    std::ofstream(dir + "/lookup").close();
    const HostRun r = first.finish(p0, 60);
    // A lost node fails the job.
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(1u, count_of(r.out_lines(), "rank 0 publish 0")) << r.out;
    EXPECT_EQ(1u, count_of(r.out_lines(), "rank 0 once 0 9")) << r.out;
}

TEST(HostPublish, CallsWithoutKeysOrAttributesAndMissingKeys)
{
    HostRunner host;
    const HostRun r = host.run({DUVA_PUB_CLIENT_PROGRAM, "edges"}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> out = r.out_lines();
    for (const char *line : {"rank 0 edge publish-null -27", "rank 0 edge lookup-nb-null -27",
                             "rank 0 edge lookup-empty-keys -27",
                             // Not found, and the caller's record left empty.
                             "rank 0 edge lookup-missing -46 0", "rank 0 edge unpublish-all 0"}) {
        EXPECT_EQ(1u, count_of(out, line)) << line << "\n" << r.out;
    }
}

} // namespace
