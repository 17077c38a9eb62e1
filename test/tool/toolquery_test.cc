// The toolquery example against the stand-in host: the size of the host's
// job through a contact text given on the command line, the namespaces and
// the server's contact text from a host found without an address, and a
// launch in launcher mode.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

// The variables a launcher would have set: none of them reach toolquery.
const std::vector<std::string> kNoLauncher = {"DUVA_SERVER_URI41", "DUVA_SERVER_URI4",
                                              "DUVA_NAMESPACE", "DUVA_RANK"};

// The first line of the system server's rendezvous file in dir: its
// contact text.
std::string system_contact(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    std::string name;
    if (nullptr != d) {
        while (dirent *e = readdir(d)) {
            if (0 == strncmp(e->d_name, "duva.sys.", 9)) {
                name = e->d_name;
            }
        }
        closedir(d);
    }
    std::ifstream in(dir + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

bool has(const std::string &text, const std::string &part)
{
    return std::string::npos != text.find(part);
}

// A host whose job runs until end(): the job reads a named pipe the test
// holds open for writing.
class WaitingHost
{
  public:
    WaitingHost(HostRunner &runner, std::vector<std::string> args) : runner_(runner)
    {
        const std::string fifo = runner.dir().join("go");
        if (0 != mkfifo(fifo.c_str(), 0600)) {
            return;
        }
        args.insert(args.end(), {"--", "/bin/sh", "-c", "read x < " + fifo + "; exit 0"});
        pid_ = runner.start(args);
        fd_ = open(fifo.c_str(), O_WRONLY);
    }
    ~WaitingHost() { (void) end(); }
    bool up() const { return 0 <= fd_; }
    pid_t pid() const { return pid_; }
    HostRun end()
    {
        if (0 <= fd_) {
            close(fd_);
            fd_ = -1;
        }
        if (0 < pid_) {
            const pid_t pid = pid_;
            pid_ = -1;
            return runner_.finish(pid, 60);
        }
        return {};
    }

  private:
    HostRunner &runner_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

TEST(ToolQuery, AsksTheHostsServerForAJobsSizeTheNamespacesAndItsContact)
{
    HostRunner runner;
    WaitingHost host(runner, {"--system-server", "-n", "2"});
    ASSERT_TRUE(host.up());
    const std::string contact = system_contact(runner.dir().path());
    ASSERT_FALSE(contact.empty());
    const std::string job = "job-" + std::to_string(host.pid());

    HostRun r = runner.run_program({DUVA_TOOLQUERY_PROGRAM, "--url", contact, "--nspace", job},
                                   kNoLauncher, 60);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(has(r.err, "Connecting to " + contact + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "JOB SIZE FOR NSPACE " + job + ": 2\n")) << r.err;

    // No address: the tool finds the node's server on its own.
    r = runner.run_program({DUVA_TOOLQUERY_PROGRAM}, kNoLauncher, 60);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(has(r.err, "ACTIVE NSPACES:\n\t" + job + "\n")) << r.err;

    r = runner.run_program({DUVA_TOOLQUERY_PROGRAM, "-uri"}, kNoLauncher, 60);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(has(r.err, ": " + contact + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "DUVa server URI for node ")) << r.err;

    EXPECT_EQ(0, host.end().status);
}

TEST(ToolQuery, AnOptionWithoutItsValueEndsWithOne)
{
    HostRunner runner;
    for (const char *opt : {"--url", "-nspace", "--spawn"}) {
        SCOPED_TRACE(opt);
        const HostRun r = runner.run_program({DUVA_TOOLQUERY_PROGRAM, opt}, kNoLauncher, 60);
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(has(r.err, std::string(" argument to ") + opt + " option\n")) << r.err;
    }
}

// In launcher mode, without any server, the tool starts the command itself
// and ends with its status once it has heard that every child ended.
TEST(ToolQuery, LaunchesACommandAndEndsWithItsStatus)
{
    HostRunner runner;
    struct Case {
        const char *cmd;
        int status;
    };
    for (const Case &c : {Case{"/bin/true", 0}, Case{"/bin/false", 1}}) {
        SCOPED_TRACE(c.cmd);
        const HostRun r =
            runner.run_program({DUVA_TOOLQUERY_PROGRAM, "--spawn", c.cmd}, kNoLauncher, 60);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_TRUE(has(r.err, "TOOL NOTIFIED THAT ALL CHILD PROCS ")) << r.err;
    }
}

// A tool started with an older wire version than the library's own speaks it
// with the server, found on its own or started in the job; one whose first
// version cannot write what start-up exchanges is refused, saying why.
TEST(ToolQuery, AToolOfAnOlderWireVersionAsksTheHost)
{
    HostRunner runner;
    WaitingHost host(runner, {"--system-server", "-n", "1"});
    ASSERT_TRUE(host.up());
    const std::string job = "job-" + std::to_string(host.pid());
    const struct {
        const char *selection;
        bool works;
    } rows[] = {
        {"v4", true}, {"v3", true}, {"v21", true}, {"v20", true}, {"^v41", true}, {"v12", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.selection);
        std::vector<std::string> env = kNoLauncher;
        env.push_back(std::string("DUVA_MCA_bfrops=") + row.selection);
        const HostRun alone =
            runner.run_program({DUVA_TOOLQUERY_PROGRAM, "--nspace", job}, env, 60);
        // The same tool as the process of a job of its own.
        const HostRun in_job = runner.run_program(
            {DUVA_HOST_PROGRAM, "-n", "1", "/usr/bin/env", env.back(), DUVA_TOOLQUERY_PROGRAM}, {},
            60);
        if (row.works) {
            EXPECT_EQ(0, alone.status) << alone.err;
            EXPECT_TRUE(has(alone.err, "JOB SIZE FOR NSPACE " + job + ": 1\n")) << alone.err;
            EXPECT_EQ(0, in_job.status) << in_job.err;
            EXPECT_TRUE(has(in_job.err, "ACTIVE NSPACES:\n\tjob-")) << in_job.err;
            continue;
        }
        for (const HostRun *r : {&alone, &in_job}) {
            EXPECT_NE(0, r->status) << r->err;
            EXPECT_TRUE(has(r->err, "v12 cannot write a data\narray")) << r->err;
            EXPECT_TRUE(has(r->err, "DUVa_tool_init failed: -2\n")) << r->err;
        }
    }
    EXPECT_EQ(0, host.end().status);
}

} // namespace
