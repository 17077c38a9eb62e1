// Queries, allocation, job control, monitoring and logging of clients
// under the duva_host program: what the server answers itself, what reaches
// the host's operations (recorded with --record), what the host does, and
// what comes back; the clean-up a client registers, and the job-control
// example.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::file_lines;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::starting;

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
    const std::vector<std::string> queries = starting(file_lines(record), "query ");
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
        const std::vector<std::string> rec = starting(file_lines(record), "allocate ");
        if (std::string("absent") == c.mode) {
            EXPECT_TRUE(rec.empty());
        } else {
            ASSERT_EQ(2u, rec.size());
            EXPECT_NE(std::string::npos, rec[0].find(":0 1 duva.alloc.net=net0")) << rec[0];
            EXPECT_NE(std::string::npos, rec[1].find(":0 2 duva.alloc.net=net0")) << rec[1];
        }
    }
}

bool has_line(const HostRun &r, const std::string &line)
{
    for (const std::string &l : r.out_lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

bool exists(const std::string &path)
{
    struct stat st;
    return 0 == lstat(path.c_str(), &st);
}

void write_file(const std::string &path)
{
    std::ofstream(path) << "data\n";
}

TEST(HostJobControl, TheExampleAsksForPreemptionAndAHeartbeatMonitor)
{
    HostRunner host;
    const std::string record = host.dir().path() + "/record";
    HostRun r = host.run({"--record", record, "-n", "2", DUVA_JCTRLDEMO_PROGRAM}, 60);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("failed")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("rank 1:DUVa_Finalize successfully completed"))
        << r.err;
    // Both directives, the check-point method with its nested entries.
    const std::vector<std::string> jctrl = starting(file_lines(record), "job_control ");
    ASSERT_EQ(2u, jctrl.size());
    for (const std::string &l : jctrl) {
        EXPECT_NE(std::string::npos,
                  l.find(" - duva.jctrl.preempt "
                         "duva.jctrl.ckmethod[duva.jctrl.ckptsig,duva.jctrl.ckptev]"))
            << l;
    }
    // The heartbeat monitor stays with the server's sensor.
    EXPECT_TRUE(starting(file_lines(record), "monitor ").empty());

    HostRunner bare;
    r = bare.run({"--ops", "absent", "-n", "1", DUVA_JCTRLDEMO_PROGRAM}, 60);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("rank 0: DUVa_Job_control_nb failed: -47")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("rank 0:DUVa_Finalize successfully completed"))
        << r.err;
}

TEST(HostJobControl, AKillOfRankTwoMakesTheHostSignalIt)
{
    HostRunner host;
    const std::string record = host.dir().path() + "/record";
    const HostRun r =
        host.run({"--record", record, "-n", "3", DUVA_QUERY_CLIENT_PROGRAM, "kill"}, 60);
    // The job ends with the status of the killed process.
    EXPECT_EQ(128 + 9, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("duva_host: rank 2 (pid ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("was killed by signal 9 (SIGKILL): ending the job"))
        << r.err;
    const std::vector<std::string> jctrl = starting(file_lines(record), "job_control ");
    ASSERT_EQ(1u, jctrl.size());
    EXPECT_NE(std::string::npos, jctrl[0].find(":0 job-")) << jctrl[0];
    EXPECT_NE(std::string::npos, jctrl[0].find(":2 duva.jctrl.kill")) << jctrl[0];
}

// Each registration's answer, and what is left once the job's namespace is
// gone. Paths another user owns can only be made by root.
TEST(HostJobControl, CleanupRemovesOnlyWhatTheClientMayRemove)
{
    HostRunner host;
    const std::string base = host.dir().path();
    const std::string dir = base + "/d", outside = base + "/outside";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    for (const char *f : {"/own", "/foreign", "/owned-by-another"}) {
        write_file(dir + f);
    }
    write_file(outside + "/target");
    write_file(outside + "/inside");
    ASSERT_EQ(0, symlink((outside + "/target").c_str(), (dir + "/link").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/linkdir").c_str()));
    const bool root = 0 == geteuid();
    if (root) {
        ASSERT_EQ(0, chown((dir + "/owned-by-another").c_str(), 12345, 12345));
    }
    const std::string record = base + "/record";
    const HostRun r =
        host.run({"--record", record, "-n", "1", DUVA_QUERY_CLIENT_PROGRAM, "cleanup", dir}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const struct {
        const char *name;
        int status;
    } answers[] = {
        {"own", 0},   {"foreign", -23},  {"link", 0},         {"via-link", 0},
        {"owned", 0}, {"conflict", -51}, {"not-a-path", -27}, {"relative", -27},
    };
    for (const auto &a : answers) {
        EXPECT_TRUE(has_line(r, "rank 0 cleanup " + std::string(a.name) + " status " +
                                    std::to_string(a.status)))
            << a.name << "\n"
            << r.out;
    }
    EXPECT_FALSE(exists(dir + "/own"));
    EXPECT_TRUE(exists(dir + "/foreign"));
    // A link is removed as a link; what it points at stays, and nothing is
    // removed through a linked directory.
    EXPECT_FALSE(exists(dir + "/link"));
    EXPECT_TRUE(exists(outside + "/target"));
    EXPECT_TRUE(exists(outside + "/inside"));
    if (root) {
        EXPECT_TRUE(exists(dir + "/owned-by-another"));
    }
    // Only the registration for another namespace needed the host, which
    // refused it.
    const std::vector<std::string> jctrl = starting(file_lines(record), "job_control ");
    ASSERT_EQ(1u, jctrl.size());
    EXPECT_NE(std::string::npos, jctrl[0].find(" other-job:")) << jctrl[0];
}

// The job's namespace, from a line that names rank 0 as "job-...:0".
std::string rank0_of(const std::string &line)
{
    const size_t at = line.find("job-");
    return std::string::npos == at ? std::string()
                                   : line.substr(at, line.find(':', at) - at) + ":0";
}

// An alert names the watched process as its source, so the others of its
// namespace hear about it (and it does not hear about itself).
TEST(HostMonitor, SilenceRaisesOneHeartbeatAlertAndAStalledFileOne)
{
    HostRunner host;
    const std::string file = host.dir().path() + "/watched";
    write_file(file);
    const std::string record = host.dir().path() + "/record";
    const HostRun r =
        host.run({"--record", record, "-n", "2", DUVA_QUERY_CLIENT_PROGRAM, "beat", file}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has_line(r, "rank 0 heartbeat monitor 0")) << r.out;
    EXPECT_TRUE(has_line(r, "rank 0 file monitor 0")) << r.out;
    const std::string at_file = line_starting(r, "rank 1 at the file alert: ");
    const std::string watched = rank0_of(at_file);
    ASSERT_FALSE(watched.empty()) << r.out;
    // Several intervals passed without a beat before the file alert: one
    // alert. A beat, then silence: one more.
    EXPECT_EQ("rank 1 at the file alert: 1 heartbeat alerts from " + watched +
                  ", 1 file alerts from " + watched,
              at_file)
        << r.out;
    EXPECT_EQ("rank 1 after the beat: 2 heartbeat alerts from " + watched +
                  ", 1 file alerts from " + watched,
              line_starting(r, "rank 1 after the beat: "))
        << r.out;
    EXPECT_TRUE(starting(file_lines(record), "monitor ").empty());
}

// A cancel ends the monitors it names, of the requester only, and says so;
// one that names nothing held anywhere answers not found. The host keeps no
// monitors: it hears only the cancels the server's sensors held nothing
// for.
TEST(HostMonitor, ACancelStopsTheRequestersOwnMonitorsAndSaysWhatItDid)
{
    HostRunner host;
    const std::string file = host.dir().path() + "/watched";
    write_file(file);
    const std::string record = host.dir().path() + "/record";
    const HostRun r =
        host.run({"--record", record, "-n", "2", DUVA_QUERY_CLIENT_PROGRAM, "cancel", file}, 90);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char *line : {
             "rank 0 monitor A 0",
             "rank 1 cancel other's A -46",
             "rank 1 cancel other's all -46",
             "rank 0 cancel A 0",
             "rank 0 cancel A again -46",
             "rank 0 cancel unknown -46",
             "rank 0 monitor C 0",
             "rank 0 cancel all 0",
             "rank 0 cancel all again -46",
             "rank 0 file monitor 0",
         }) {
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out;
    }
    // A kept watching after the other rank's cancels: a beat, then its
    // alert again.
    const std::string watched = rank0_of(line_starting(r, "rank 1 after the others' cancels: "));
    ASSERT_FALSE(watched.empty()) << r.out;
    EXPECT_EQ("rank 1 after the others' cancels: 2 heartbeat alerts from " + watched +
                  ", 0 file alerts from ",
              line_starting(r, "rank 1 after the others' cancels: "))
        << r.out;
    // After the cancels, a beat would have made a live monitor raise its
    // alert before the file alert: none came.
    EXPECT_EQ("rank 1 at the file alert: 3 heartbeat alerts from " + watched +
                  ", 1 file alerts from " + watched,
              line_starting(r, "rank 1 at the file alert: "))
        << r.out;
    // Only the cancels the sensors held nothing for reached the host.
    const std::vector<std::string> monitors = starting(file_lines(record), "monitor ");
    ASSERT_EQ(5u, monitors.size()) << r.out;
    for (const std::string &m : monitors) {
        EXPECT_NE(std::string::npos, m.find(" duva.monitor.cancel")) << m;
    }
}

TEST(HostMonitor, LogReachesTheHostAndOtherMonitorsGoToIt)
{
    HostRunner host;
    const std::string record = host.dir().path() + "/record";
    const HostRun r =
        host.run({"--record", record, "-n", "1", DUVA_QUERY_CLIENT_PROGRAM, "log"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char *line :
         {"rank 0 log 0", "rank 0 monitor app-control 0",
          "rank 0 monitor heartbeat-without-interval -27",
          "rank 0 monitor file-without-property -27", "rank 0 monitor send-heartbeat 0"}) {
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out;
    }
    const std::vector<std::string> rec = file_lines(record);
    const std::vector<std::string> logs = starting(rec, "log ");
    ASSERT_EQ(1u, logs.size());
    // The server adds the source and the time stamp.
    EXPECT_NE(std::string::npos,
              logs[0].find(":0 duva.log.host=a line for the host duva.log.source duva.log.tstmp"))
        << logs[0];
    const std::vector<std::string> monitors = starting(rec, "monitor ");
    ASSERT_EQ(1u, monitors.size());
    EXPECT_NE(std::string::npos, monitors[0].find(" duva.monitor.appctrl -27 -")) << monitors[0];
}

// A request no module takes has no callback to wait for: it is answered
// as not logged at once, where it once left DUVa_Log waiting for ever. One
// with nothing left to write is done.
TEST(HostMonitor, ALogNoModuleTakesIsAnsweredNotAvailable)
{
    const struct {
        const char *ops;
        const char *host_line;
    } cases[] = {
        {"absent", "rank 0 log host -1358"},
        {"later", "rank 0 log host 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ops);
        HostRunner host;
        const HostRun r =
            host.run({"--ops", c.ops, "-n", "1", DUVA_QUERY_CLIENT_PROGRAM, "log-untaken"}, 60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(has_line(r, c.host_line)) << r.out;
        // An entry marked written needs nobody, whatever the host offers.
        EXPECT_TRUE(has_line(r, "rank 0 log done 0")) << r.out;
    }
}

} // namespace
