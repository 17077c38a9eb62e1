// The fork-and-exec framework with its linux component, in a process whose
// library runs a server (each test is a process of its own): real children
// are forked, their output read, their ends reaped and reported as the
// event JOB ENDED to this process, and they are signalled and killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "duva_events.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/base/base.h"
#include "mca/pfexec/base/base.h"
#include "mca/pfexec/linux/pfexec_linux.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::ScratchDir;

constexpr auto kWait = std::chrono::seconds(30);

// The JOB ENDED events this process received: exit code by namespace.
struct Ends {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, int> codes;
    int count = 0;
};
Ends *ends = nullptr;

void on_job_end(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
                duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    std::string ns;
    int code = -1;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_EVENT_AFFECTED_PROC) && DUVA_PROC == info[n].value.type) {
            ns = info[n].value.data.proc->nspace;
        } else if (0 == strcmp(info[n].key, DUVA_EXIT_CODE) && DUVA_INT == info[n].value.type) {
            code = info[n].value.data.integer;
        }
    }
    {
        std::lock_guard<std::mutex> g(ends->mu);
        ends->codes[ns] = code;
        ++ends->count;
    }
    ends->cv.notify_all();
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// What one spawn's callback reported.
struct Spawned {
    duva_status_t status = 1;
    std::string nspace;
};

struct SpawnWait : Spawned {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

void spawned_cb(duva_status_t status, char nspace[], void *cbdata)
{
    auto *s = static_cast<SpawnWait *>(cbdata);
    std::lock_guard<std::mutex> g(s->mu);
    s->status = status;
    s->nspace = (nullptr == nspace) ? "" : nspace;
    s->done = true;
    s->cv.notify_all();
}

// Standard output or error of this process redirected into a file while
// the object lives.
class Capture
{
  public:
    Capture(int fd, const std::string &path) : fd_(fd), path_(path)
    {
        fflush(nullptr);
        saved_ = dup(fd);
        const int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void) dup2(f, fd);
        close(f);
    }
    ~Capture() { restore(); }
    std::string text()
    {
        restore();
        return duva_test::read_file(path_);
    }

  private:
    void restore()
    {
        if (0 <= saved_) {
            fflush(nullptr);
            (void) dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    std::string path_;
    int saved_ = -1;
};

class PfexecTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ends = &ends_;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pfexec_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_pfexec_base_select());
        duva_status_t code = DUVA_EVENT_JOB_END;
        ASSERT_LE(0,
                  DUVa_Register_event_handler(&code, 1, nullptr, 0, on_job_end, nullptr, nullptr));
    }

    void TearDown() override
    {
        (void) duva_mca_base_framework_close(&duva_pfexec_base_framework);
        (void) DUVa_server_finalize();
        ends = nullptr;
    }

    // Spawns one application of n processes; the callback's status and
    // namespace.
    Spawned spawn(const std::vector<std::string> &argv, int n = 1, const char *cwd = nullptr,
                  std::vector<duva_info_t> jobinfo = {})
    {
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        duva_app_t app;
        memset(&app, 0, sizeof(app));
        app.cmd = args[0];
        app.argv = args.data();
        app.maxprocs = n;
        app.cwd = const_cast<char *>(cwd);
        SpawnWait s;
        const duva_status_t rc = duva_pfexec.spawn_proc(jobinfo.empty() ? nullptr : jobinfo.data(),
                                                        jobinfo.size(), &app, 1, spawned_cb, &s);
        EXPECT_EQ(DUVA_SUCCESS, rc);
        if (DUVA_SUCCESS == rc) {
            std::unique_lock<std::mutex> lk(s.mu);
            EXPECT_TRUE(s.cv.wait_for(lk, kWait, [&] { return s.done; }));
        }
        return Spawned{s.status, s.nspace};
    }

    // The exit code JOB ENDED reported for nspace, waiting for it.
    int job_end(const std::string &nspace)
    {
        std::unique_lock<std::mutex> lk(ends_.mu);
        if (!ends_.cv.wait_for(lk, kWait, [&] { return 0 < ends_.codes.count(nspace); })) {
            ADD_FAILURE() << "no JOB ENDED for " << nspace;
            return -1;
        }
        return ends_.codes[nspace];
    }

    std::string own_nspace() const { return duva_globals.myid.nspace; }

    ScratchDir dir_;
    Ends ends_;
};

TEST_F(PfexecTest, JobsAreNamedInTurnAndEndWithTheirExitStatus)
{
    const struct {
        std::vector<std::string> argv;
        int procs;
        int code;
    } cases[] = {
        {{"/bin/true"}, 1, 0},
        {{"/bin/sh", "-c", "exit 3"}, 1, 3},
        // The job's status is its first failing process's.
        {{"/bin/sh", "-c", "exit 5"}, 3, 5},
        // A process a signal ends counts 128 plus the signal.
        {{"/bin/sh", "-c", "kill -9 $$"}, 1, 137},
    };
    int job = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv.back());
        Spawned s = spawn(c.argv, c.procs);
        ASSERT_EQ(DUVA_SUCCESS, s.status);
        EXPECT_EQ(own_nspace() + ":" + std::to_string(++job), s.nspace);
        EXPECT_EQ(c.code, job_end(s.nspace));
    }
    // One event a job, however many processes it had.
    duva_test::drain_progress_thread();
    std::lock_guard<std::mutex> g(ends_.mu);
    EXPECT_EQ(4, ends_.count);
}

TEST_F(PfexecTest, ChildGetsItsEnvironmentAndDirectoryAndNoDescriptorOfTheParent)
{
    // Descriptors of the launcher that are not marked close-on-exec.
    int leak[2];
    ASSERT_EQ(0, pipe(leak));
    const int devnull = open("/dev/null", O_RDONLY);
    ASSERT_LE(0, devnull);
    dir_.make_dir("work");
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof(before)));
    // ls writes straight to the output: in a pipeline the shell could still
    // hold its end of the pipe while ls reads the shell's descriptors.
    const std::string script =
        "ls -1 /proc/$$/fd; "
        "echo ns=$DUVA_NAMESPACE rank=$DUVA_RANK srv=$DUVA_SERVER_NSPACE:$DUVA_SERVER_RANK "
        "ka=$DUVA_KEEPALIVE_PIPE ver=$DUVA_VERSION; echo pwd=$(pwd) PWD=$PWD; echo err >&2";
    std::string out;
    std::string err;
    Spawned s;
    {
        Capture cout(1, dir_.join("out"));
        Capture cerr(2, dir_.join("err"));
        s = spawn({"/bin/sh", "-c", script}, 1, dir_.join("work").c_str());
        if (DUVA_SUCCESS == s.status) {
            (void) job_end(s.nspace);
        }
        // The output queued by then is written on the progress thread.
        duva_test::drain_progress_thread();
        out = cout.text();
        err = cerr.text();
    }
    ASSERT_EQ(DUVA_SUCCESS, s.status) << err;
    std::string ka;
    std::set<std::string> fds;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && std::string::npos == l.find_first_not_of("0123456789")) {
            fds.insert(l);
        }
        if (const size_t k = l.find(" ka="); std::string::npos != k) {
            ka = l.substr(k + 4, l.find(' ', k + 4) - k - 4);
        }
    }
    EXPECT_EQ((std::set<std::string>{"0", "1", "2", ka}), fds) << out;
    EXPECT_NE(std::string::npos, out.find("ns=" + s.nspace + " rank=0 srv=" + s.nspace +
                                          ":0 ka=" + ka + " ver=5.1.0a1"))
        << out;
    char real[4096];
    ASSERT_NE(nullptr, realpath(dir_.join("work").c_str(), real));
    EXPECT_NE(std::string::npos, out.find("pwd=" + std::string(real) + " PWD=" + std::string(real)))
        << out;
    EXPECT_EQ("err\n", err);
    // The launcher's own directory never moved.
    char after[4096];
    ASSERT_NE(nullptr, getcwd(after, sizeof(after)));
    EXPECT_STREQ(before, after);
    close(leak[0]);
    close(leak[1]);
    close(devnull);
}

// The job's process ends before its output does: a process it left behind
// still writes. The job ends once both have happened, with all the output.
TEST_F(PfexecTest, AJobWhoseOutputOutlivesItsProcessEndsWhenTheOutputEnds)
{
    const std::string fifo = dir_.join("go");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string out;
    Spawned s;
    int code = -1;
    {
        Capture cout(1, dir_.join("out"));
        s = spawn({"/bin/sh", "-c", "echo early; (read x < " + fifo + "; echo late) &"});
        if (DUVA_SUCCESS == s.status) {
            // Opens once the left-behind process waits to read, which it starts
            // doing only after "early" was written.
            const int wfd = open(fifo.c_str(), O_WRONLY);
            EXPECT_LE(0, wfd);
            EXPECT_EQ(3, write(wfd, "go\n", 3));
            close(wfd);
            code = job_end(s.nspace);
        }
        duva_test::drain_progress_thread();
        out = cout.text();
    }
    ASSERT_EQ(DUVA_SUCCESS, s.status);
    EXPECT_EQ(0, code);
    EXPECT_EQ("early\nlate\n", out);
}

// A child's output goes through the output-forwarding writer as output of
// that child: the output format of its job applies, here into per-rank
// files.
TEST_F(PfexecTest, AChildsOutputTakesTheOutputFormatOfItsJob)
{
    const struct {
        const char *what;
        const char *flag;
        std::string out; // "%s" stands for the job's namespace
        std::string err;
    } cases[] = {
        {"tags", DUVA_IOF_TAG_OUTPUT, "[%s,0]<stdout>:hello\n[%s,0]<stdout>:world\n",
         "[%s,0]<stderr>:oops\n"},
        {"xml", DUVA_IOF_XML_OUTPUT,
         "<stdout rank=\"0\">hello&#010;</stdout>\n<stdout rank=\"0\">world&#010;</stdout>\n",
         "<stderr rank=\"0\">oops&#010;</stderr>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string files = dir_.join(c.what);
        std::vector<duva_info_t> jobinfo(2);
        memset(jobinfo.data(), 0, jobinfo.size() * sizeof(duva_info_t));
        snprintf(jobinfo[0].key, sizeof(jobinfo[0].key), "%s", c.flag);
        snprintf(jobinfo[1].key, sizeof(jobinfo[1].key), "%s", DUVA_IOF_OUTPUT_TO_DIRECTORY);
        duva_value_load(&jobinfo[1].value, files.c_str(), DUVA_STRING);
        Spawned s =
            spawn({"/bin/sh", "-c", "echo hello; echo world; echo oops >&2"}, 1, nullptr, jobinfo);
        duva_value_destruct(&jobinfo[1].value);
        ASSERT_EQ(DUVA_SUCCESS, s.status);
        EXPECT_EQ(0, job_end(s.nspace));
        // What was queued by then is written on the progress thread.
        duva_test::drain_progress_thread();
        duva_test::drain_progress_thread();
        auto with_ns = [&](std::string t) {
            for (size_t at; std::string::npos != (at = t.find("%s"));) {
                t.replace(at, 2, s.nspace);
            }
            return t;
        };
        const std::string rank0 = files + "/" + s.nspace + "/rank.0/";
        EXPECT_EQ(with_ns(c.out), duva_test::read_file(rank0 + "stdout"));
        EXPECT_EQ(with_ns(c.err), duva_test::read_file(rank0 + "stderr"));
    }
}

// Each child is waited for by its own pid: a process that ends after one
// started later loses neither its own status nor the other's.
TEST_F(PfexecTest, ProcessesEndingOutOfStartOrderEachCount)
{
    Spawned s =
        spawn({"/bin/sh", "-c", "if [ \"$DUVA_RANK\" = 0 ]; then sleep 1; exit 0; fi; exit 3"}, 2);
    ASSERT_EQ(DUVA_SUCCESS, s.status);
    EXPECT_EQ(3, job_end(s.nspace));
}

TEST_F(PfexecTest, NohupLeavesOutTheKeepAlivePipe)
{
    duva_info_t nohup;
    memset(&nohup, 0, sizeof(nohup));
    snprintf(nohup.key, sizeof(nohup.key), "%s", DUVA_NOHUP);
    std::string out;
    Spawned s;
    {
        Capture cout(1, dir_.join("out"));
        s = spawn({"/bin/sh", "-c", "echo ka=${DUVA_KEEPALIVE_PIPE-none}"}, 1, nullptr, {nohup});
        if (DUVA_SUCCESS == s.status) {
            (void) job_end(s.nspace);
        }
        duva_test::drain_progress_thread();
        out = cout.text();
    }
    ASSERT_EQ(DUVA_SUCCESS, s.status);
    EXPECT_EQ("ka=none\n", out);
}

TEST_F(PfexecTest, KillEndsAChildWithTermOrAfterTheTimeOutWithKill)
{
    const struct {
        const char *what;
        const char *trap;
        int code;
    } cases[] = {
        {"ends on SIGTERM", "", 128 + SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; ", 128 + SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = dir_.join(std::string("ready-") + (c.trap[0] ? "t" : "p"));
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        // The child says it is ready (its trap set) through the fifo, then
        // waits for ever.
        Spawned s = spawn(
            {"/bin/sh", "-c", std::string(c.trap) + "echo ready > " + fifo + "; exec sleep 1000 "});
        ASSERT_EQ(DUVA_SUCCESS, s.status);
        const int rfd = open(fifo.c_str(), O_RDONLY);
        ASSERT_LE(0, rfd);
        char buf[16];
        ASSERT_LT(0, read(rfd, buf, sizeof(buf)));
        close(rfd);
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        snprintf(p.nspace, sizeof(p.nspace), "%s", s.nspace.c_str());
        p.rank = 0;
        EXPECT_EQ(DUVA_SUCCESS, duva_pfexec.kill_proc(&p));
        EXPECT_EQ(c.code, job_end(s.nspace));
    }
    // A process that is no child of the framework: nothing happens.
    duva_proc_t stranger;
    memset(&stranger, 0, sizeof(stranger));
    snprintf(stranger.nspace, sizeof(stranger.nspace), "%s", "no-such-job");
    stranger.rank = 0;
    EXPECT_EQ(DUVA_SUCCESS, duva_pfexec.kill_proc(&stranger));
    EXPECT_EQ(DUVA_SUCCESS, duva_pfexec.signal_proc(&stranger, SIGTERM));
}

TEST_F(PfexecTest, SignalReachesTheChildsGroupOnly)
{
    const std::string fifo = dir_.join("ready");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Were the signal to reach the launcher's own group, this test process
    // would die of it.
    Spawned s = spawn({"/bin/sh", "-c", "echo ready > " + fifo + "; exec sleep 1000"});
    ASSERT_EQ(DUVA_SUCCESS, s.status);
    const int rfd = open(fifo.c_str(), O_RDONLY);
    ASSERT_LE(0, rfd);
    char buf[16];
    ASSERT_LT(0, read(rfd, buf, sizeof(buf)));
    close(rfd);
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", s.nspace.c_str());
    p.rank = DUVA_RANK_WILDCARD;
    EXPECT_EQ(DUVA_SUCCESS, duva_pfexec.signal_proc(&p, SIGUSR1));
    EXPECT_EQ(128 + SIGUSR1, job_end(s.nspace));
}

TEST_F(PfexecTest, OtherChildrenOfTheProcessAreNotReaped)
{
    const pid_t own = fork();
    if (0 == own) {
        _exit(7);
    }
    ASSERT_LT(0, own);
    // Ended, not yet reaped: the framework's reaping runs while it waits.
    siginfo_t si;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(own), &si, WEXITED | WNOWAIT));
    Spawned s = spawn({"/bin/true"});
    ASSERT_EQ(DUVA_SUCCESS, s.status);
    EXPECT_EQ(0, job_end(s.nspace));
    int status = 0;
    ASSERT_EQ(own, waitpid(own, &status, WNOHANG));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST_F(PfexecTest, AProgramThatCannotRunAnswersAnErrorWithHelpAndLeavesNothingRunning)
{
    dir_.write_file("badinterp", "#!/no/such/interpreter\n", 0755);
    const struct {
        const char *what;
        std::string cmd;
        const char *cwd;
        duva_status_t status;
        const char *said; // in the help text on standard error
    } cases[] = {
        {"missing program", "/no/such/program", nullptr, DUVA_ERR_NO_PERMISSIONS,
         "No such file or directory"},
        {"missing program on PATH", "no-such-program-anywhere", nullptr, DUVA_ERR_NOT_FOUND,
         "not found along PATH"},
        // Found and executable, but the kernel cannot run it: the child
        // reports the failure of exec.
        {"missing interpreter", dir_.join("badinterp"), nullptr, DUVA_EVENT_SYS_OTHER,
         "No such file or directory"},
        {"missing directory", "/bin/true", "/no/such/dir", DUVA_EVENT_SYS_OTHER,
         "could not change into the working directory of an application:\n\n"
         "  Working directory: /no/such/dir\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Spawned s;
        std::string err;
        {
            Capture cerr(2, dir_.join("err"));
            s = spawn({c.cmd}, 2, c.cwd);
            err = cerr.text();
        }
        EXPECT_EQ(c.status, s.status) << err;
        EXPECT_NE(std::string::npos, err.find(c.said)) << err;
        // No child is left, running or unreaped, and no job either.
        errno = 0;
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
        EXPECT_EQ(ECHILD, errno);
        size_t children = 1;
        duva_test::on_progress_thread(
            [&] { children = duva_list_get_size(&duva_pfexec_globals.children); });
        EXPECT_EQ(0u, children);
    }
    std::lock_guard<std::mutex> g(ends_.mu);
    EXPECT_EQ(0, ends_.count);
}

// The error-pipe reader over messages written into a pipe, as a child
// would write them.
std::string message(int32_t fatal, const std::string &topic, const std::string &text,
                    int32_t topic_len = -1, int32_t text_len = -1,
                    const std::string &file = "help-pfexec-linux.txt")
{
    int32_t h[5] = {fatal, 1, static_cast<int32_t>(file.size()),
                    topic_len < 0 ? static_cast<int32_t>(topic.size()) : topic_len,
                    text_len < 0 ? static_cast<int32_t>(text.size()) : text_len};
    return std::string(reinterpret_cast<const char *>(h), sizeof(h)) + file + topic + text;
}

TEST(PfexecLinuxMessages, ReaderTakesWhatTheChildSentAndRefusesLengthsBeyondItsAreas)
{
    // The text behind a header whose lengths are refused.
    static const std::string kUnread = "TEXT-BEHIND-A-REFUSED-HEADER";
    ScratchDir dir;
    const struct {
        const char *what;
        std::string bytes;
        duva_status_t status;
        const char *printed;
    } cases[] = {
        {"nothing: the program runs", "", DUVA_SUCCESS, ""},
        {"a warning, then the program runs", message(0, "t", "careful"), DUVA_SUCCESS, "careful\n"},
        {"fatal", message(1, "execve error", "failed"), DUVA_EVENT_SYS_OTHER, "failed\n"},
        {"a warning, then fatal", message(0, "a", "one") + message(1, "b", "two"),
         DUVA_EVENT_SYS_OTHER, "one\ntwo\n"},
        {"topic of 511 fits", message(1, std::string(511, 't'), "x"), DUVA_EVENT_SYS_OTHER, "x\n"},
        {"topic of 512 refused", message(1, std::string(512, 't'), kUnread), DUVA_EVENT_SYS_OTHER,
         ""},
        {"file name of 511 fits", message(1, "t", "x", -1, -1, std::string(511, 'f')),
         DUVA_EVENT_SYS_OTHER, "x\n"},
        {"file name of 512 refused", message(1, "t", kUnread, -1, -1, std::string(512, 'f')),
         DUVA_EVENT_SYS_OTHER, ""},
        {"negative text length", message(1, "t", "", -1, -4), DUVA_EVENT_SYS_OTHER, ""},
        {"text longer than any help", message(1, "t", "", -1, 0x7fffffff), DUVA_EVENT_SYS_OTHER,
         ""},
        {"text cut short", message(1, "t", "abc", -1, 10), DUVA_ERR_TIMEOUT, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.join("msg");
        dir.write_file("msg", c.bytes);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_LE(0, fd);
        duva_status_t rc;
        std::string printed;
        {
            Capture cerr(2, dir.join("err"));
            rc = duva_pfexec_linux_read_child_messages(fd, "cmd");
            printed = cerr.text();
        }
        close(fd);
        EXPECT_EQ(c.status, rc);
        if ('\0' != c.printed[0] || c.bytes.empty()) {
            EXPECT_EQ(c.printed, printed);
        }
        // A refused header is read no further (only the refusal is said).
        EXPECT_EQ(std::string::npos, printed.find(kUnread)) << printed;
    }
}

} // namespace
