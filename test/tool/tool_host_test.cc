// Tools against the stand-in host program: a host started as the node's
// system server is found without an address, names the tool, and hands
// out and checks credentials through its operations; the tool runs in a
// forked process, the host's job waits on a pipe until the test ends it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "duva_attributes.h"
#include "event/duva_iof.h"
#include "host/host_run.h"
#include "host/iof_lines.h"
#include "include/duva_globals_internal.h"
#include "support/event_wake.h"
#include "support/file_wait.h"
#include "support/records.h"
#include "threads/threads.h"

namespace
{

using duva_test::ClientReport;
using duva_test::file_lines;
using duva_test::flag_info;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::TestClient;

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

// Starts this process as a tool of the node's system server that writes
// the output it pulls without a callback of its own to its standard output,
// or not: the status.
duva_status_t init_tool(bool local_output)
{
    duva_info_t attrs[2] = {flag_info(DUVA_CONNECT_TO_SYSTEM), flag_info(DUVA_IOF_LOCAL_OUTPUT)};
    attrs[1].value.data.flag = local_output;
    duva_proc_t me;
    return DUVa_tool_init(&me, attrs, 2);
}

// Every process of the job named job.
duva_proc_t whole_job(const std::string &job)
{
    duva_proc_t all;
    memset(&all, 0, sizeof(all));
    snprintf(all.nspace, sizeof(all.nspace), "%s", job.c_str());
    all.rank = DUVA_RANK_WILDCARD;
    return all;
}

// A host whose job runs until end() or go() is called: its rank 0 reads a
// named pipe the test holds open for writing, then runs the shell command
// then, which the other ranks run at once.
class WaitingHost
{
  public:
    WaitingHost(HostRunner &runner, std::vector<std::string> args,
                const std::string &then = "exit 0", const std::vector<std::string> &env = {})
        : runner_(runner)
    {
        fifo_ = runner.dir().join("go");
        if (0 != mkfifo(fifo_.c_str(), 0600)) {
            return;
        }
        args.insert(args.end(), {"--", "/bin/sh", "-c",
                                 "[ \"$DUVA_RANK\" != 0 ] || read x < " + fifo_ + "; " + then});
        pid_ = runner.start(args, env);
        // Opening for writing waits for rank 0 to open the pipe: the host
        // (node 0's) has registered its job and its server listens from
        // then on.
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
            duva_info_t sys = flag_info(DUVA_CONNECT_TO_SYSTEM);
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
    const std::vector<std::string> rec = file_lines(record);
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
                duva_info_t sys = flag_info(DUVA_CONNECT_TO_SYSTEM);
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
                duva_info_t kill = flag_info(DUVA_JOB_CTRL_KILL);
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
                rep.v[0] = init_tool(local);
                const duva_proc_t all = whole_job(job);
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

// Where a tool's output callback says that output came, before it stops
// its progress thread for good.
int stall_fd = -1;

void stall_on_output(size_t, duva_iof_channel_t, const duva_proc_t *, duva_byte_object_t *,
                     duva_info_t[], size_t)
{
    (void) !write(stall_fd, "o", 1);
    for (;;) {
        pause();
    }
}

// A tool that pulled the job's output and stopped reading it is still
// connected when the job ends, with output waiting to be written to it
// (more than the sockets hold, less than the transport's bound of 16 MiB,
// so that the server still reads the tool):
// the host's server closes that connection without leaving an event on its
// descriptor, which the event base would report on the host's standard
// error ("[warn] Epoll MOD(1) on fd 23 failed ... Bad file descriptor").
TEST(ToolHost, AToolThatStoppedReadingLeavesNoEventBehindWhenTheHostEnds)
{
    HostRunner runner;
    WaitingHost host(runner, {"-n", "1", "--system-server"},
                     "head -c 12000000 /dev/zero | tr '\\0' x | fold -w 999; exit 0");
    ASSERT_TRUE(host.up());
    const std::string job = "job-" + std::to_string(host.pid());
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    TestClient tool(
        runner.dir(), "", 0,
        [&](ClientReport &rep) {
            rep.v[0] = init_tool(false);
            const duva_proc_t all = whole_job(job);
            stall_fd = ready[1];
            rep.v[1] = DUVa_IOF_pull(&all, 1, nullptr, 0, DUVA_IOF_STDOUT, stall_on_output, nullptr,
                                     nullptr);
            (void) !write(ready[1], 0 <= rep.v[1] ? "p" : "f", 1);
            for (;;) {
                pause(); // until the test kills it
            }
        },
        false);
    char c = 0;
    ASSERT_TRUE(duva_test::read_full(ready[0], &c, 1, 30000));
    ASSERT_EQ('p', c) << "the pull failed";
    host.go();
    ASSERT_TRUE(duva_test::read_full(ready[0], &c, 1, 30000));
    EXPECT_EQ('o', c);
    const HostRun r = host.end();
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("[warn]")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("[err]")) << r.err;
}

} // namespace

namespace
{

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; std::string::npos != (end = text.find('\n', start)); start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// One line of the tool's report: NAME STATUS [DETAIL].
void report_line(ClientReport &rep, const std::string &line)
{
    const size_t used = strnlen(rep.text, sizeof(rep.text));
    snprintf(rep.text + used, sizeof(rep.text) - used, "%s\n", line.c_str());
}

duva_info_t text_info(const char *key, const char *value)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_STRING;
    i.value.data.string = const_cast<char *>(value);
    return i;
}

// Every call of a tool that the system server hands to its host, made by
// a tool of no job.
void tool_calls(ClientReport &rep, const std::string &job, const std::string &scratch)
{
    duva_info_t sys = flag_info(DUVA_CONNECT_TO_SYSTEM);
    duva_proc_t me;
    report_line(rep, "init " + std::to_string(DUVa_tool_init(&me, &sys, 1)));
    report_line(rep, "abort " + std::to_string(DUVa_Abort(3, "a tool aborts", nullptr, 0)));
    duva_info_t *results = nullptr;
    size_t n = 0;
    duva_status_t rc = DUVa_Allocation_request(1, nullptr, 0, &results, &n);
    report_line(rep, "allocate " + std::to_string(rc) + " " + std::to_string(n));
    duva::records::free_info_array(results, n);
    duva_info_t appctl = flag_info(DUVA_MONITOR_APP_CONTROL);
    report_line(rep, "monitor " + std::to_string(DUVa_Process_monitor(
                                      &appctl, DUVA_ERR_BAD_PARAM, nullptr, 0, nullptr, nullptr)));
    char *nskeys[] = {const_cast<char *>(DUVA_QUERY_NAMESPACE_INFO), nullptr};
    duva_query_t q = {nskeys, nullptr, 0};
    results = nullptr;
    n = 0;
    rc = DUVa_Query_info(&q, 1, &results, &n);
    report_line(rep, "query " + std::to_string(rc) + " " + std::to_string(n));
    duva::records::free_info_array(results, n);
    duva_info_t line = text_info("duva.log.host", "a tool's line");
    report_line(rep, "log " + std::to_string(DUVa_Log(&line, 1, nullptr, 0)));
    duva_info_t pub = duva_test::info_u32("toolkey", 9);
    report_line(rep, "publish " + std::to_string(DUVa_Publish(&pub, 1)));
    duva_pdata_t rec;
    memset(&rec, 0, sizeof(rec));
    snprintf(rec.key, sizeof(rec.key), "%s", "toolkey");
    rc = DUVa_Lookup(&rec, 1, nullptr, 0);
    report_line(rep, "lookup " + std::to_string(rc) + " " +
                         std::to_string(DUVA_UINT32 == rec.value.type ? rec.value.data.uint32 : 0));
    duva_value_destruct(&rec.value);
    char *pubkeys[] = {const_cast<char *>("toolkey"), nullptr};
    report_line(rep, "unpublish " + std::to_string(DUVa_Unpublish(pubkeys, nullptr, 0)));
    const std::string script = "echo spawned-by-a-tool";
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>(script.c_str()), nullptr};
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = const_cast<char *>("/bin/sh");
    app.argv = argv;
    app.maxprocs = 1;
    duva_nspace_t spawned;
    memset(spawned, 0, sizeof(spawned));
    rc = DUVa_Spawn(nullptr, 0, &app, 1, spawned);
    report_line(rep, "spawn " + std::to_string(rc) + " " + (spawned[0] ? "named" : "unnamed"));
    duva_fabric_t fabric;
    memset(&fabric, 0, sizeof(fabric));
    rc = DUVa_Fabric_register(&fabric, nullptr, 0);
    report_line(rep, "fabric " + std::to_string(rc));
    if (DUVA_SUCCESS == rc) {
        (void) DUVa_Fabric_deregister(&fabric);
    }
    const duva_proc_t all = whole_job(job);
    const std::string victim = scratch + "/cleanme";
    duva_info_t cleanup = text_info(DUVA_REGISTER_CLEANUP, victim.c_str());
    report_line(rep, "cleanup " +
                         std::to_string(DUVa_Job_control(&all, 1, &cleanup, 1, nullptr, nullptr)));
    duva_proc_t rank0 = all;
    rank0.rank = 0;
    duva_info_t kill = flag_info(DUVA_JOB_CTRL_KILL);
    report_line(rep,
                "kill " + std::to_string(DUVa_Job_control(&rank0, 1, &kill, 1, nullptr, nullptr)));
    report_line(rep, "finalize " + std::to_string(DUVa_tool_finalize()));
}

// Each call a tool of no job makes that its server hands to the host: the
// answer is the host's, the host was asked (its record), and what a call
// answered with success was done: an allocation granted, a key published
// and found, a job spawned whose output came, a clean-up carried out when
// the job ended, a rank killed. A refused call changed nothing: the job ran
// to its own end, the file to clean up is still there.
TEST(ToolHost, EveryCallThroughTheHostIsDoneOrRefused)
{
    const struct {
        const char *call;
        const char *refused; // the answer without --grant
        const char *granted; // with --grant
        const char *record;  // how the host's record starts for it ("": not recorded)
    } calls[] = {
        {"abort", "-23", "-23", "abort tool-"},
        {"allocate", "-47 0", "0 1", "allocate tool-"},
        {"monitor", "0", "0", "monitor tool-"},
        {"query", "0 1", "0 1", "query tool-"},
        {"log", "0", "0", "log tool-"},
        {"publish", "0", "0", "publish toolkey"},
        {"lookup", "0 9", "0 9", ""},
        {"unpublish", "0", "0", ""},
        {"spawn", "0 named", "0 named", ""},
        {"fabric", "0", "0", "fabric 0"},
        {"cleanup", "-23", "0", "job_control tool-"},
        {"kill", "-23", "0", "job_control tool-"},
        {"finalize", "0", "0", ""},
    };
    for (const bool grant : {false, true}) {
        SCOPED_TRACE(grant ? "granted" : "not granted");
        HostRunner runner;
        const std::string record = runner.dir().join("record");
        std::vector<std::string> args = {"--system-server", "--record", record};
        if (grant) {
            args.emplace_back("--grant");
        }
        WaitingHost host(runner, args);
        ASSERT_TRUE(host.up());
        const std::string victim = runner.dir().join("cleanme");
        std::ofstream(victim) << "x\n";
        const std::string job = "job-" + std::to_string(host.pid());
        const std::string scratch = runner.dir().path();
        TestClient tool(
            runner.dir(), "", 0, [&](ClientReport &rep) { tool_calls(rep, job, scratch); }, false);
        ClientReport rep;
        ASSERT_TRUE(tool.wait(&rep));
        if (!grant) {
            // Still running after every refusal: it ends on its own.
            host.go();
        }
        const HostRun r = host.end();
        const std::vector<std::string> answers = split_lines(rep.text);
        const std::vector<std::string> rec = file_lines(record);
        EXPECT_EQ(1u, std::count(answers.begin(), answers.end(), "init 0")) << rep.text;
        for (const auto &c : calls) {
            SCOPED_TRACE(c.call);
            const std::string want = std::string(c.call) + " " + (grant ? c.granted : c.refused);
            EXPECT_EQ(1u, std::count(answers.begin(), answers.end(), want)) << rep.text;
            if ('\0' != c.record[0]) {
                EXPECT_TRUE(has_prefix(rec, c.record)) << testing::PrintToString(rec);
            }
        }
        // Granted, the kill ended the job; refused, nothing did.
        EXPECT_EQ(grant ? 128 + 9 : 0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("spawned-by-a-tool")) << r.out;
        EXPECT_EQ(!grant, 0 == access(victim.c_str(), F_OK));
        EXPECT_EQ(std::string::npos, r.err.find("aborted")) << r.err;
    }
}

// The namespace a tool asking for the system server is given, which
// names the host that serves it ("tool-<host pid>-<n>"); the tool looks in
// dir. Empty when it reached none.
std::string system_server_reached(HostRunner &runner, const std::string &dir)
{
    TestClient tool(
        runner.dir(), "", 0,
        [&](ClientReport &rep) {
            setenv("DUVA_SYSTEM_TMPDIR", dir.c_str(), 1);
            setenv("DUVA_SERVER_TMPDIR", dir.c_str(), 1);
            duva_info_t sys = flag_info(DUVA_CONNECT_TO_SYSTEM);
            duva_proc_t me;
            if (DUVA_SUCCESS == DUVa_tool_init(&me, &sys, 1)) {
                snprintf(rep.text, sizeof(rep.text), "%s", me.nspace);
                (void) DUVa_tool_finalize();
            }
        },
        false);
    ClientReport rep;
    return tool.wait(&rep) ? std::string(rep.text) : std::string();
}

// Two hosts started as the node's system server, one after the other, in
// one directory (an existing one, or one the first host creates): whichever
// ends first, tools still reach the other; the second says it took the
// first's files over, and a first that ends first says it left the
// second's files in place. When both have ended no file of either is left.
// The same when the first runs its job over two nodes: its node 0 is this
// machine's.
TEST(ToolHost, TwoSystemServersOnOneNodeLeaveEachOthersFiles)
{
    const struct {
        bool first_ends_first;
        const char *sub;
        unsigned first_nodes;
    } cases[] = {
        {true, "", 1},      {true, "/sys", 1}, {false, "", 1},
        {false, "/sys", 1}, {true, "", 2},     {false, "", 2},
    };
    for (const auto &c : cases) {
        const bool first_ends_first = c.first_ends_first;
        const char *sub = c.sub;
        SCOPED_TRACE(
            std::string(first_ends_first ? "the first ends first" : "the second ends first") +
            (*sub ? ", in a directory the first creates" : "") +
            (1 < c.first_nodes ? ", the first over two nodes" : ""));
        HostRunner one;
        HostRunner two;
        const std::string dir = one.dir().path() + sub;
        const std::vector<std::string> env = {"DUVA_SYSTEM_TMPDIR=" + dir,
                                              "DUVA_SERVER_TMPDIR=" + dir};
        auto first = std::make_unique<WaitingHost>(
            one,
            std::vector<std::string>{"--system-server", "-n", std::to_string(c.first_nodes),
                                     "--nodes", std::to_string(c.first_nodes)},
            "exit 0", env);
        ASSERT_TRUE(first->up());
        const pid_t first_pid = first->pid();
        const std::string first_tools = "tool-" + std::to_string(first_pid) + "-";
        auto second = std::make_unique<WaitingHost>(
            two, std::vector<std::string>{"--system-server"}, "exit 0", env);
        ASSERT_TRUE(second->up());
        const std::string second_tools = "tool-" + std::to_string(second->pid()) + "-";
        EXPECT_EQ(0u, system_server_reached(one, dir).find(second_tools));

        WaitingHost &ends = first_ends_first ? *first : *second;
        ends.go();
        const HostRun ended = ends.end();
        EXPECT_EQ(0, ended.status) << ended.err;
        EXPECT_EQ(
            0u, system_server_reached(one, dir).find(first_ends_first ? second_tools : first_tools))
            << ended.err;
        if (first_ends_first) {
            EXPECT_NE(std::string::npos, ended.err.find(dir + "/duva.sys.")) << ended.err;
            EXPECT_NE(std::string::npos, ended.err.find("left in place for that server"))
                << ended.err;
        }
        WaitingHost &last = first_ends_first ? *second : *first;
        last.go();
        const HostRun other = last.end();
        EXPECT_EQ(0, other.status) << other.err;
        EXPECT_FALSE(system_file_in(dir));
        const HostRun started_second = first_ends_first ? other : ended;
        EXPECT_NE(std::string::npos,
                  started_second.err.find("held the contact of another server (process " +
                                          std::to_string(first_pid) + ")"))
            << started_second.err;
    }
}

} // namespace

namespace
{

// Whether a line of the file at path starts with prefix, waiting up to 20
// seconds for one to be written.
bool line_comes(const std::string &dir, const std::string &path, const std::string &prefix)
{
    return duva_test::wait_in_dir(
        dir, [&] { return has_prefix(file_lines(path), prefix); }, 20000);
}

void never_answered(duva_status_t, duva_pdata_t[], size_t, void *) {}

// Looks "key" up, waiting for it with the attributes given: the status and
// the value found (0 without).
std::string look_up(const char *key, duva_info_t *info, size_t ninfo)
{
    duva_pdata_t rec;
    memset(&rec, 0, sizeof(rec));
    snprintf(rec.key, sizeof(rec.key), "%s", key);
    const duva_status_t rc = DUVa_Lookup(&rec, 1, info, ninfo);
    const uint32_t v = (DUVA_UINT32 == rec.value.type) ? rec.value.data.uint32 : 0;
    duva_value_destruct(&rec.value);
    return std::to_string(rc) + " " + std::to_string(v);
}

// The host holds a lookup that waits until its key is published, its time
// is up or its requester goes. A tool leaves while the host holds its
// lookup of a key to be read once: the host withdraws the lookup, and the
// key published afterwards is still there for the next lookup. Another
// tool's lookup that waits one second is answered -24 by the host itself.
TEST(ToolHost, HeldLookupsEndAtTheirTimeOutAndWithTheirRequester)
{
    HostRunner runner;
    const std::string record = runner.dir().join("record");
    WaitingHost host(runner, {"--system-server", "--record", record});
    ASSERT_TRUE(host.up());
    const std::string first_tool = "tool-" + std::to_string(host.pid()) + "-0:0";
    TestClient leaves(
        runner.dir(), "", 0,
        [](ClientReport &rep) {
            duva_info_t sys = flag_info(DUVA_CONNECT_TO_SYSTEM);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, &sys, 1);
            char *keys[] = {const_cast<char *>("once"), nullptr};
            duva_info_t wait = duva_test::info_u32(DUVA_WAIT, 0);
            rep.v[1] = DUVa_Lookup_nb(keys, &wait, 1, never_answered, nullptr);
            rep.v[2] = DUVa_tool_finalize();
        },
        false);
    ClientReport left;
    ASSERT_TRUE(leaves.wait(&left));
    EXPECT_EQ(0, left.v[0]);
    EXPECT_EQ(0, left.v[1]);
    EXPECT_TRUE(line_comes(runner.dir().path(), record, "lookup withdrawn " + first_tool + " 1"))
        << testing::PrintToString(file_lines(record));

    TestClient stays(
        runner.dir(), "", 0,
        [](ClientReport &rep) {
            duva_info_t sys = flag_info(DUVA_CONNECT_TO_SYSTEM);
            duva_proc_t me;
            rep.v[0] = DUVa_tool_init(&me, &sys, 1);
            duva_info_t once[2] = {duva_test::info_u32("once", 5),
                                   duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ)};
            rep.v[1] = DUVa_Publish(once, 2);
            duva_info_t wait[2] = {duva_test::info_u32(DUVA_WAIT, 0),
                                   duva_test::info_u32(DUVA_TIMEOUT, 1)};
            report_line(rep, "timed " + look_up("timed", wait, 2));
            report_line(rep, "once " + look_up("once", nullptr, 0));
            report_line(rep, "again " + look_up("once", nullptr, 0));
            rep.v[2] = DUVa_tool_finalize();
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(stays.wait(&rep));
    host.go();
    const HostRun r = host.end();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, rep.v[0]);
    EXPECT_EQ(0, rep.v[1]);
    EXPECT_EQ("timed -24 0\nonce 0 5\nagain -46 0\n", std::string(rep.text));
    EXPECT_TRUE(has_prefix(file_lines(record), "lookup timeout 1"))
        << "the host answered the time-out: " << testing::PrintToString(file_lines(record));
}

} // namespace

namespace
{

// What a tool's pull of the host's job collected: the bytes of each
// process by rank and channel, in the order they came, how many chunks came
// from anything else, and how many of the bytes it waits for have come.
struct Pulled {
    std::mutex mu;
    std::condition_variable cv;
    std::string job;
    std::map<std::pair<duva_rank_t, duva_iof_channel_t>, std::string> bytes;
    size_t strangers = 0;
    size_t have = 0;
};
Pulled *pulled = nullptr;

void collect(size_t, duva_iof_channel_t channel, const duva_proc_t *source,
             duva_byte_object_t *payload, duva_info_t[], size_t)
{
    std::lock_guard<std::mutex> g(pulled->mu);
    if (nullptr == source || nullptr == payload || pulled->job != source->nspace) {
        ++pulled->strangers;
        return;
    }
    pulled->bytes[{source->rank, channel}].append(payload->bytes, payload->size);
    pulled->have += payload->size;
    pulled->cv.notify_all();
}

// What rank wrote on channel: the lines "iof_client lines" writes there,
// then a last line without its end.
std::string written_by(duva_rank_t rank, duva_iof_channel_t channel)
{
    const int fd = (DUVA_IOF_STDOUT == channel) ? 1 : 2;
    std::string all;
    for (const duva_test::Line &l : duva_test::lines_of(rank, fd)) {
        all += l.text() + "\n";
    }
    return all + (1 == fd ? "tail " : "etail ") + std::to_string(rank);
}

// A tool that finds the system server on its own and pulls the standard
// output and error of every rank of job: it says so on ready, and on
// have_all once as many bytes have come as the ranks write (or 90 seconds
// have passed); once the server has gone (the host ended) it reports how
// many of the ranks' streams came exactly as written, and what else came.
void pull_every_rank(ClientReport &rep, const std::string &job, unsigned nprocs, int ready,
                     int have_all)
{
    // The job writes some megabytes, slowly under a sanitizer.
    alarm(115);
    Pulled got;
    got.job = job;
    pulled = &got;
    size_t need = 0;
    for (duva_rank_t rank = 0; rank < nprocs; ++rank) {
        need += written_by(rank, DUVA_IOF_STDOUT).size() + written_by(rank, DUVA_IOF_STDERR).size();
    }
    rep.v[0] = init_tool(false);
    duva_test::EventSeen gone;
    rep.v[1] = duva_test::wake_on(DUVA_ERR_LOST_CONNECTION, &gone);
    const duva_proc_t all = whole_job(job);
    rep.v[2] = DUVa_IOF_pull(&all, 1, nullptr, 0, DUVA_IOF_STDOUT | DUVA_IOF_STDERR, collect,
                             nullptr, nullptr);
    (void) !write(ready, "x", 1);
    if (DUVA_SUCCESS != rep.v[0] || rep.v[2] < 0) {
        (void) !write(have_all, "x", 1);
        return;
    }
    {
        // The server sends what it has to a tool that is still connected:
        // the host ends only once this much has come.
        std::unique_lock<std::mutex> lk(got.mu);
        (void) got.cv.wait_for(lk, std::chrono::seconds(90), [&] { return need <= got.have; });
    }
    (void) !write(have_all, "x", 1);
    // Whatever else the server sends comes before it goes.
    duva_sync_lock_wait(&gone.lock);
    std::lock_guard<std::mutex> g(got.mu);
    rep.v[3] = 0;
    for (duva_rank_t rank = 0; rank < nprocs; ++rank) {
        for (const duva_iof_channel_t channel : {DUVA_IOF_STDOUT, DUVA_IOF_STDERR}) {
            const std::string want = written_by(rank, channel);
            const std::string &have = got.bytes[{rank, channel}];
            if (have == want) {
                ++rep.v[3];
            } else {
                report_line(rep, "rank " + std::to_string(rank) + " channel " +
                                     std::to_string(channel) + ": " + std::to_string(have.size()) +
                                     " of " + std::to_string(want.size()) + " bytes, " +
                                     (0 == want.compare(0, have.size(), have) ? "as written"
                                                                              : "not as written"));
            }
        }
    }
    rep.v[4] = static_cast<int32_t>(got.bytes.size());
    rep.v[5] = static_cast<int32_t>(got.strangers);
    (void) DUVa_tool_finalize();
}

// Whether a complete system-server rendezvous file is in dir.
bool system_file_written(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (nullptr == d) {
        return false;
    }
    bool found = false;
    while (dirent *e = readdir(d)) {
        found = found || (0 == strncmp(e->d_name, "duva.sys.", 9) &&
                          4 <= file_lines(dir + "/" + e->d_name).size());
    }
    closedir(d);
    return found;
}

// A lock the test holds while the job's ranks wait for it to be let go of
// ("flock -s PATH true"); let go of at the latest when it goes.
class Gate
{
  public:
    explicit Gate(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (0 <= fd_ && 0 != flock(fd_, LOCK_EX)) {
            close(fd_);
            fd_ = -1;
        }
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    ~Gate() { open(); }
    bool held() const { return 0 <= fd_; }
    // Lets the ranks go on. The lock is let go of explicitly: a forked tool
    // holds a copy of the descriptor.
    void open()
    {
        if (0 <= fd_) {
            (void) flock(fd_, LOCK_UN);
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

struct PullCase {
    unsigned nodes;
    bool tagged;
    bool late; // the tool pulls once every rank has written
};

void PrintTo(const PullCase &c, std::ostream *os)
{
    *os << c.nodes << " nodes" << (c.tagged ? ", tagged" : "") << (c.late ? ", pulled late" : "");
}

// Each case is a test of its own, so that the runs, slow under a
// sanitizer, each have their own time limit and run side by side.
class ToolHostPull : public testing::TestWithParam<PullCase>
{
};

// A host started as the system server, on one node or on several: a tool
// started on this machine, naming no server, reaches it and pulls the
// standard output and error of every rank of the job, wherever the rank
// runs, each byte once and as the rank wrote it (tags and the ends the
// host gives unfinished lines are the host's printing only), whether it
// pulls before the ranks write (live) or after (what the server kept).
// The host prints each line once.
TEST_P(ToolHostPull, AToolOfTheSystemServerPullsEveryRanksOutputOnAnyNumberOfNodes)
{
    constexpr unsigned kProcs = 6;
    const PullCase c = GetParam();
    HostRunner runner;
    const std::string dir = runner.dir().path();
    // The ranks wait for the test to open a gate: live, the first before
    // they write; the second, with their output closed, before they end.
    Gate gates[2] = {Gate(runner.dir().join("gate0")), Gate(runner.dir().join("gate1"))};
    ASSERT_TRUE(gates[0].held() && gates[1].held());
    const std::string write_all = "\"$0\" lines && printf 'tail %s' \"$DUVA_RANK\" && "
                                  "printf 'etail %s' \"$DUVA_RANK\" >&2 && exec >&- 2>&-";
    const std::string script = (c.late ? write_all + " && : > \"$1/wrote.$DUVA_RANK\""
                                       : "flock -s \"$1/gate0\" true && " + write_all) +
                               " && flock -s \"$1/gate1\" true";
    std::vector<std::string> args = {
        "--system-server", "-n", std::to_string(kProcs), "--nodes", std::to_string(c.nodes),
        "--timeout",       "110"};
    if (c.tagged) {
        args.emplace_back("--tag-output");
    }
    args.insert(args.end(), {"--", "/bin/sh", "-c", script, DUVA_IOF_CLIENT_PROGRAM, dir});
    const pid_t host = runner.start(args);
    ASSERT_TRUE(duva_test::wait_in_dir(
        dir, [&] { return system_file_written(dir); }, 60000));
    if (c.late) {
        ASSERT_TRUE(duva_test::wait_in_dir(
            dir,
            [&] {
                for (unsigned r = 0; r < kProcs; ++r) {
                    if (0 != access((dir + "/wrote." + std::to_string(r)).c_str(), F_OK)) {
                        return false;
                    }
                }
                return true;
            },
            90000));
    }
    int ready[2];
    int have_all[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(have_all));
    const std::string job = "job-" + std::to_string(host);
    TestClient tool(
        runner.dir(), "", 0,
        [&](ClientReport &rep) { pull_every_rank(rep, job, kProcs, ready[1], have_all[1]); },
        false);
    char x;
    const bool pulling = duva_test::read_full(ready[0], &x, 1, 60000);
    gates[0].open();
    const bool came = duva_test::read_full(have_all[0], &x, 1, 100000);
    gates[1].open();
    const HostRun r = runner.finish(host, 115);
    ClientReport rep;
    ASSERT_TRUE(tool.wait(&rep));
    for (int fd : {ready[0], ready[1], have_all[0], have_all[1]}) {
        close(fd);
    }
    EXPECT_TRUE(pulling && came);
    EXPECT_EQ(0, r.status) << r.err.substr(0, 2000);
    EXPECT_EQ(0, rep.v[0]) << "the tool found no system server";
    EXPECT_LE(0, rep.v[2]);
    EXPECT_EQ(static_cast<int>(2 * kProcs), rep.v[3]) << rep.text;
    EXPECT_EQ(static_cast<int>(2 * kProcs), rep.v[4]) << rep.text;
    EXPECT_EQ(0, rep.v[5]);
    const size_t per_rank = duva_test::lines_of(0, 1).size() + 1;
    EXPECT_EQ(kProcs * per_rank, duva_test::split_lines(r.out).size());
    for (unsigned rank = 0; rank < kProcs; ++rank) {
        const std::string tag = c.tagged ? "[" + std::to_string(rank) + "] " : "";
        const std::string n = std::to_string(rank);
        EXPECT_EQ(1u, duva_test::count(r.out, "\n" + tag + "tail " + n + "\n")) << rank;
        EXPECT_EQ(1u, duva_test::count(r.err, "\n" + tag + "etail " + n + "\n")) << rank;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, ToolHostPull,
                         testing::Values(PullCase{1, false, false}, PullCase{2, false, false},
                                         PullCase{2, true, true}, PullCase{3, true, false},
                                         PullCase{3, false, true}),
                         [](const testing::TestParamInfo<PullCase> &info) {
                             return std::to_string(info.param.nodes) + "_nodes" +
                                    (info.param.tagged ? "_tagged" : "") +
                                    (info.param.late ? "_late" : "");
                         });

} // namespace
