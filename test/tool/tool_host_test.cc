// Tools against the stand-in host program: a host started as the node's
// system server is found without an address, names the tool, and hands
// out and checks credentials through its operations; the tool runs in a
// forked process, the host's job waits on a pipe until the test ends it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "event/duva_iof.h"
#include "host/host_run.h"
#include "threads/threads.h"

namespace
{

using duva_test::ClientReport;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::TestClient;

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

bool has_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const std::string &l : lines) {
        if (0 == l.compare(0, prefix.size(), prefix)) {
            return true;
        }
    }
    return false;
}

// Whether the system server's rendezvous file is in dir.
bool system_file_in(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (nullptr == d) {
        return false;
    }
    bool found = false;
    while (dirent *e = readdir(d)) {
        found = found || 0 == strncmp(e->d_name, "duva.sys.", 9);
    }
    closedir(d);
    return found;
}

// A host whose one-process job runs until end() or go() is called: the job
// reads a named pipe the test holds open for writing, then runs the shell
// command then.
class WaitingHost
{
  public:
    WaitingHost(HostRunner &runner, std::vector<std::string> args,
                const std::string &then = "exit 0")
        : runner_(runner)
    {
        fifo_ = runner.dir().join("go");
        if (0 != mkfifo(fifo_.c_str(), 0600)) {
            return;
        }
        args.insert(args.end(), {"--", "/bin/sh", "-c", "read x < " + fifo_ + "; " + then});
        pid_ = runner.start(args);
        // Opening for writing waits for the job to open the pipe: the host
        // has registered its job and its server listens from then on.
        fd_ = open(fifo_.c_str(), O_WRONLY);
    }
    ~WaitingHost() { (void) end(); }
    bool up() const { return 0 <= fd_; }
    pid_t pid() const { return pid_; }
    // Lets the job go on to its last command: a line ends its read, also
    // while a forked tool still holds the pipe open.
    void go()
    {
        if (0 <= fd_) {
            // A job that ended early reads no more: that is a failure to
            // see in the host's status, not a signal to the test.
            sighandler_t was = signal(SIGPIPE, SIG_IGN);
            (void) !write(fd_, "go\n", 3);
            signal(SIGPIPE, was);
        }
    }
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
    std::string fifo_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

duva_info_t flag(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}

TEST(ToolHost, ASystemServerNamesTheToolAndHandsOutAndChecksCredentials)
{
    HostRunner runner;
    const std::string record = runner.dir().join("record");
    WaitingHost host(runner, {"--system-server", "--record", record});
    ASSERT_TRUE(host.up());
    ASSERT_TRUE(system_file_in(runner.dir().path()));
    TestClient tool(
        runner.dir(), "", 0,
        [](ClientReport &rep) {
            duva_info_t sys = flag(DUVA_CONNECT_TO_SYSTEM);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, &sys, 1);
            rep.v[1] = (0 == strncmp(me.nspace, "tool-", 5) && 0 == me.rank) ? 1 : 0;
            duva_byte_object_t cred = {nullptr, 0};
            rep.v[2] = DUVa_Get_credential(nullptr, 0, &cred);
            const std::string text =
                (nullptr == cred.bytes) ? "" : std::string(cred.bytes, cred.size);
            rep.v[3] = (text == "duva_host:" + std::string(me.nspace) + ".0") ? 1 : 0;
            duva_info_t *results = nullptr;
            size_t nresults = 0;
            rep.v[4] = DUVa_Validate_credential(&cred, nullptr, 0, &results, &nresults);
            rep.v[5] = (1 == nresults && 0 == strcmp(results[0].key, DUVA_CRED_TYPE) &&
                        DUVA_STRING == results[0].value.type &&
                        0 == strcmp(results[0].value.data.string, "duva_host"))
                           ? 1
                           : 0;
            for (size_t n = 0; n < nresults; ++n) {
                duva_value_destruct(&results[n].value);
            }
            free(results);
            duva_byte_object_t bogus = {const_cast<char *>("forged"), 6};
            rep.v[6] = DUVa_Validate_credential(&bogus, nullptr, 0, nullptr, nullptr);
            // An empty credential still reaches the host.
            duva_byte_object_t empty = {nullptr, 0};
            rep.v[7] = DUVa_Validate_credential(&empty, nullptr, 0, nullptr, nullptr);
            free(cred.bytes);
            rep.v[8] = DUVa_tool_finalize();
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    const HostRun r = host.end();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    EXPECT_EQ(0, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(0, rep.v[4]);
    EXPECT_EQ(1, rep.v[5]);
    EXPECT_EQ(DUVA_ERR_INVALID_CRED, rep.v[6]);
    EXPECT_EQ(DUVA_ERR_INVALID_CRED, rep.v[7]);
    EXPECT_EQ(0, rep.v[8]);
    const std::vector<std::string> rec = lines_of(record);
    EXPECT_TRUE(has_prefix(rec, "tool_connected tool-")) << r.err;
    EXPECT_TRUE(has_prefix(rec, "get_credential tool-"));
    EXPECT_TRUE(has_prefix(rec, "validate_credential tool-"));
    // The empty one, size 0.
    bool empty_seen = false;
    for (const std::string &l : rec) {
        empty_seen = empty_seen || (0 == l.compare(0, 20, "validate_credential ") &&
                                    l.size() >= 2 && " 0" == l.substr(l.size() - 2));
    }
    EXPECT_TRUE(empty_seen);
}

// A tool runs no job of the host's: its abort ends nothing, its job
// control reaches the host's job only where --grant grants it, and a
// credential validates only when the host handed out exactly that text.
TEST(ToolHost, AToolActsOnAJobOnlyWhereTheHostGrantsIt)
{
    const struct {
        bool grant;
        int kill;   // the answer to killing rank 0 of the host's job
        int status; // the host's
    } cases[] = {{false, DUVA_ERR_NO_PERMISSIONS, 0}, {true, DUVA_SUCCESS, 128 + 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.grant ? "granted" : "not granted");
        HostRunner runner;
        std::vector<std::string> args = {"--system-server"};
        if (c.grant) {
            args.emplace_back("--grant");
        }
        WaitingHost host(runner, args);
        ASSERT_TRUE(host.up());
        const std::string job = "job-" + std::to_string(host.pid());
        TestClient tool(
            runner.dir(), "", 0,
            [job](ClientReport &rep) {
                duva_info_t sys = flag(DUVA_CONNECT_TO_SYSTEM);
                duva_proc_t me;
                rep.v[0] = DUVa_tool_init(&me, &sys, 1);
                // Whatever the answer, the host's job goes on.
                (void) DUVa_Abort(3, "a tool aborts", nullptr, 0);
                // Of the host's form, but never handed out; and one handed
                // out with a byte more.
                std::string unissued = "duva_host:" + std::string(me.nspace) + ".0";
                duva_byte_object_t forged = {unissued.data(), unissued.size()};
                rep.v[3] = DUVa_Validate_credential(&forged, nullptr, 0, nullptr, nullptr);
                duva_byte_object_t cred = {nullptr, 0};
                rep.v[4] = DUVa_Get_credential(nullptr, 0, &cred);
                std::string longer = std::string(cred.bytes, cred.size) + "x";
                duva_byte_object_t extended = {longer.data(), longer.size()};
                rep.v[5] = DUVa_Validate_credential(&extended, nullptr, 0, nullptr, nullptr);
                rep.v[6] = DUVa_Validate_credential(&cred, nullptr, 0, nullptr, nullptr);
                free(cred.bytes);
                // Last: granted, it ends the host's job.
                duva_proc_t rank0;
                memset(&rank0, 0, sizeof(rank0));
                snprintf(rank0.nspace, sizeof(rank0.nspace), "%s", job.c_str());
                duva_info_t kill = flag(DUVA_JOB_CTRL_KILL);
                rep.v[2] = DUVa_Job_control(&rank0, 1, &kill, 1, nullptr, nullptr);
                rep.v[7] = DUVa_tool_finalize();
            },
            false);
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        if (!c.grant) {
            // Still running: it ends on its own. (Killed, it reads no more.)
            host.go();
        }
        const HostRun r = host.end();
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(0, rep.v[0]);
        EXPECT_EQ(c.kill, rep.v[2]);
        EXPECT_EQ(DUVA_ERR_INVALID_CRED, rep.v[3]);
        EXPECT_EQ(0, rep.v[4]);
        EXPECT_EQ(DUVA_ERR_INVALID_CRED, rep.v[5]);
        EXPECT_EQ(0, rep.v[6]);
        if (!c.grant) {
            EXPECT_EQ(0, rep.v[7]);
        }
        EXPECT_EQ(std::string::npos, r.err.find("aborted")) << r.err;
    }
}

} // namespace

namespace
{

struct OutputSeen {
    duva_sync_lock_t lock;
};
OutputSeen *output_seen = nullptr;

void output_arrived(size_t, duva_iof_channel_t, const duva_proc_t *, duva_byte_object_t *,
                    duva_info_t[], size_t)
{
    duva_sync_lock_wakeup(&output_seen->lock);
}

// The output of the host's job that a tool asked for without a callback of
// its own is written to the tool's standard output, unless the tool was
// started with local output off. A second request with a callback, made
// after it, tells the tool the output came: the server sends to its
// requests in the order they were made.
TEST(ToolHost, ForwardedOutputIsWrittenToTheToolsOwnOutputUnlessLocalOutputIsOff)
{
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local output" : "no local output");
        HostRunner runner;
        WaitingHost host(runner, {"--system-server"}, "echo job-says-hello; exit 0");
        ASSERT_TRUE(host.up());
        const std::string job = "job-" + std::to_string(host.pid());
        const std::string out = runner.dir().join("tool.out");
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        TestClient tool(
            runner.dir(), "", 0,
            [&](ClientReport &rep) {
                const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || 0 > dup2(fd, 1)) {
                    return;
                }
                close(fd);
                duva_info_t attrs[2] = {flag(DUVA_CONNECT_TO_SYSTEM), flag(DUVA_IOF_LOCAL_OUTPUT)};
                attrs[1].value.data.flag = local;
                duva_proc_t me;
                rep.v[0] = DUVa_tool_init(&me, attrs, 2);
                duva_proc_t all;
                memset(&all, 0, sizeof(all));
                snprintf(all.nspace, sizeof(all.nspace), "%s", job.c_str());
                all.rank = DUVA_RANK_WILDCARD;
                OutputSeen seen;
                duva_sync_lock_construct(&seen.lock);
                output_seen = &seen;
                rep.v[1] =
                    DUVa_IOF_pull(&all, 1, nullptr, 0, DUVA_IOF_STDOUT, nullptr, nullptr, nullptr);
                rep.v[2] = DUVa_IOF_pull(&all, 1, nullptr, 0, DUVA_IOF_STDOUT, output_arrived,
                                         nullptr, nullptr);
                (void) !write(ready[1], "x", 1);
                duva_sync_lock_wait(&seen.lock);
                rep.v[3] = DUVa_tool_finalize();
            },
            false);
        char c;
        ASSERT_TRUE(duva_test::read_full(ready[0], &c, 1, 30000));
        host.go();
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        close(ready[0]);
        close(ready[1]);
        const HostRun r = host.end();
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0, rep.v[0]);
        EXPECT_LE(0, rep.v[1]);
        EXPECT_LT(rep.v[1], rep.v[2]);
        EXPECT_EQ(0, rep.v[3]);
        std::ifstream in(out);
        const std::string written((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_EQ(local ? "job-says-hello\n" : "", written);
    }
}

} // namespace
