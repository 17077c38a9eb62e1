// Events between the processes of a job under the duva_host program: a
// client's event reaches another client through the server, and the host
// only when its range leaves the node; the host's register_events and
// notify_event, and process sets the host defines. The host records what
// reaches its event slots (--record).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::file_lines;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::starting;

bool has_line(const HostRun &r, const std::string &line)
{
    for (const std::string &l : r.out_lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

TEST(HostEvents, ClientEventsReachTheOtherClientAndTheHostOnlyBeyondTheNode)
{
    for (const char *mode : {"later", "inline"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        const HostRun r = host.run(
            {"--ops", mode, "--record", record, "-n", "2", DUVA_EVENT_CLIENT_PROGRAM, "relay"}, 60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        for (const char *line : {
                 "rank 0 registered ok",
                 // Once from the local event and once from the wider one.
                 "rank 0 heard 2 events from rank 1",
                 "rank 0 deregistered ok",
                 "rank 0 after deregistration heard 2 events",
                 "rank 1 relayed event answered 0",
                 "rank 0 heard 0 relayed events",
                 "rank 0 registered late ok",
                 "rank 0 late registrant heard 1 cached events before the next",
             }) {
            EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out << r.err;
        }
        const std::vector<std::string> rec = file_lines(record);
        // The local events and the relayed one never reach the host; the
        // wider ones do, once each, from rank 1.
        const std::vector<std::string> notified = starting(rec, "notify_event ");
        ASSERT_EQ(2u, notified.size()) << r.out;
        EXPECT_EQ(0u, notified[0].find("notify_event -3001 job-")) << notified[0];
        EXPECT_NE(std::string::npos, notified[0].find(":1 4")) << notified[0];
        EXPECT_EQ(0u, notified[1].find("notify_event -3004 job-")) << notified[1];
    }
}

// A process that raises an event without asking for the outcome and
// finalizes at once leaves nothing behind (the leak checker of a sanitizer
// build would fail its exit status), whether the host answers later or at
// once.
TEST(HostEvents, AnEventRaisedWithoutACallbackLeavesNothingBehindAtFinalize)
{
    for (const char *mode : {"later", "inline"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const HostRun r =
            host.run({"--ops", mode, "-n", "2", DUVA_EVENT_CLIENT_PROGRAM, "quiet"}, 60);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        for (const char *line : {"rank 0 raised 0", "rank 1 raised 0"}) {
            EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out << r.err;
        }
    }
}

// An event a process raises to its namespace reaches every other process
// of the job, on its node or another.
TEST(HostEvents, AnEventToTheNamespaceReachesEveryNode)
{
    for (const char *nodes : {"1", "2"}) {
        SCOPED_TRACE(std::string("nodes ") + nodes);
        HostRunner host;
        setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r = host.run(
            {"-n", "4", "--nodes", nodes, "--timeout", "30", DUVA_NODE_CLIENT_PROGRAM, "notify"},
            60);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "rank 3 notify 0")) << r.out << r.err;
        for (int rank = 0; rank < 3; ++rank) {
            EXPECT_TRUE(has_line(r, "rank " + std::to_string(rank) + " heard -3020 from rank 3"))
                << rank << "\n"
                << r.out << r.err;
        }
    }
}

TEST(HostEvents, EnvironmentCodesNeedTheHostsRegisterEvents)
{
    const struct {
        const char *mode;
        const char *env_line; // what registering -231 returns
        size_t host_registrations;
    } cases[] = {
        // No register_events: the server refuses (-47), the client reports
        // the server's refusal.
        {"absent", "rank 0 register -231 -10", 0},
        {"later", "rank 0 register -231 0", 1},
        {"inline", "rank 0 register -231 0", 1},
        // (A refusing host turns the connection away too; that mode is
        // tested in-process.)
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        const HostRun r = host.run(
            {"--ops", c.mode, "--record", record, DUVA_EVENT_CLIENT_PROGRAM, "enviro"}, 60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(has_line(r, c.env_line)) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "rank 0 register -100 ok")) << r.out << r.err;
        const std::vector<std::string> regs = starting(file_lines(record), "register_events");
        ASSERT_EQ(c.host_registrations, regs.size()) << r.out;
        if (0 < regs.size()) {
            EXPECT_EQ("register_events -231", regs[0]);
        }
    }
}

TEST(HostEvents, ProcessSetsAndHostEventsReachTheClient)
{
    for (const char *mode : {"later", "inline"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        const HostRun r = host.run(
            {"--ops", mode, "--record", record, "-n", "1", DUVA_EVENT_CLIENT_PROGRAM, "pset"}, 60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const std::vector<std::string> out = r.out_lines();
        bool defined = false;
        for (const std::string &l : out) {
            if (0 == l.find("rank 0 defined grp with job-")) {
                defined = true;
                EXPECT_NE(std::string::npos, l.find(":0")) << l;
            }
        }
        EXPECT_TRUE(defined) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "rank 0 deleted grp")) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "rank 0 heard 1 events from the host")) << r.out << r.err;
        const std::vector<std::string> done = starting(file_lines(record), "request ");
        ASSERT_EQ(3u, done.size()) << r.out;
        EXPECT_EQ("request define-pset grp -157", done[0]);
        EXPECT_EQ("request delete-pset grp -157", done[1]);
        EXPECT_EQ("request notify -3011 0", done[2]);
    }
}

} // namespace
