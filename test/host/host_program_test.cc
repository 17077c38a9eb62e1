// The duva_host program run for real: its processes' environment, output
// forwarding, exit status, time limit, signals and command-line errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/host_run.h"
#include "support/file_wait.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

// One "KEY=value" word of an output line.
std::string word(const std::string &line, const std::string &key)
{
    const std::string k = key + "=";
    size_t at = line.find(k);
    if (std::string::npos == at) {
        return "<none>";
    }
    at += k.size();
    return line.substr(at, line.find(' ', at) - at);
}

TEST(HostProgram, EachProcessGetsItsRankAndTheServersContact)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "4", "--", "/bin/sh", "-c",
                                "echo rank=$DUVA_RANK ns=$DUVA_NAMESPACE uri=$DUVA_SERVER_URI41 "
                                "tmp=$DUVA_SERVER_TMPDIR sys=$DUVA_SYSTEM_TMPDIR "
                                "version=$DUVA_VERSION"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(4u, lines.size()) << r.out;
    std::set<std::string> ranks;
    std::set<std::string> nspaces;
    for (const std::string &l : lines) {
        SCOPED_TRACE(l);
        ranks.insert(word(l, "rank"));
        nspaces.insert(word(l, "ns"));
        // The contact text names a loopback or host address and port.
        EXPECT_NE(std::string::npos, word(l, "uri").find(";tcp")) << "contact";
        EXPECT_EQ(host.dir().path(), word(l, "tmp"));
        EXPECT_EQ(host.dir().path(), word(l, "sys"));
        EXPECT_EQ("5.1.0a1", word(l, "version"));
    }
    EXPECT_EQ((std::set<std::string>{"0", "1", "2", "3"}), ranks);
    ASSERT_EQ(1u, nspaces.size());
    EXPECT_EQ(0u, nspaces.begin()->find("job-")) << *nspaces.begin();
}

TEST(HostProgram, ExitsWithTheWorstStatusOfItsProcesses)
{
    const struct {
        const char *name;
        const char *script;
        int want;
    } cases[] = {
        {"all succeed", "exit 0", 0},
        {"the highest exit value wins", "exit $DUVA_RANK", 2},
        {"one failure among successes", "[ $DUVA_RANK = 1 ] && exit 3; exit 0", 3},
        {"a signal counts as 128 plus its number", "[ $DUVA_RANK = 0 ] && kill -SEGV $$; exit 1",
         128 + SIGSEGV},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRunner host;
        const HostRun r = host.run({"-n", "3", "/bin/sh", "-c", c.script});
        EXPECT_EQ(c.want, r.status) << r.err;
        if (0 != c.want) {
            EXPECT_NE(std::string::npos, r.err.find("duva_host: rank ")) << r.err;
        }
    }
}

// Whether a process still runs: it exists and is no zombie waiting for
// its new parent to reap it.
bool running(pid_t pid)
{
    const std::string stat = duva_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return std::string::npos != paren && paren + 2 < stat.size() && 'Z' != stat[paren + 2] &&
           'X' != stat[paren + 2];
}

// The processes a file of pids (one a line) names that are still there by
// left(pid); each of them is killed.
template <class Left> std::vector<pid_t> kill_survivors(const std::string &text, Left left)
{
    std::vector<pid_t> out;
    size_t from = 0;
    while (from < text.size()) {
        const size_t nl = text.find('\n', from);
        const pid_t p = static_cast<pid_t>(std::stol(text.substr(from, nl - from)));
        if (left(p)) {
            out.push_back(p);
            kill(p, SIGKILL);
        }
        from = (std::string::npos == nl) ? text.size() : nl + 1;
    }
    return out;
}

TEST(HostProgram, TimeLimitEndsTheJobAndEveryProcessItStarted)
{
    HostRunner host;
    // Each process leaves a child of its own behind, which must end too.
    const std::string pids = host.dir().join("pids");
    const HostRun r =
        host.run({"-n", "2", "--timeout", "1", "/bin/sh", "-c",
                  "sleep 30 & echo $! >> " + pids + "; echo $$ >> " + pids + "; wait"},
                 30);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_LT(r.seconds, 10.0);
    EXPECT_NE(std::string::npos, r.err.find("time limit of 1 s reached")) << r.err;
    const std::string text = duva_test::read_file(pids);
    const std::vector<pid_t> left = kill_survivors(text, running);
    EXPECT_EQ(4u, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the job";
}

// How long the tests wait for processes to start or to go: it only bounds a
// failure, so it is long enough for a loaded machine and the sanitizers
// (and short enough for the test's own limit to report the failure).
constexpr std::chrono::seconds kFailureLimit{60};

// A FIFO the job's processes write their pids to, one a line. The test
// holds a writer of its own open, so the reader never sees an end of file
// between the processes' writes and poll wakes only on data.
class PidPipe
{
  public:
    explicit PidPipe(const std::string &path)
    {
        EXPECT_EQ(0, mkfifo(path.c_str(), 0600)) << strerror(errno);
        rd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        wr_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    }
    ~PidPipe()
    {
        close(rd_);
        close(wr_);
    }
    PidPipe(const PidPipe &) = delete;
    PidPipe &operator=(const PidPipe &) = delete;

    // Reads until n pids came, at most kFailureLimit; what came, fewer
    // when it timed out.
    std::vector<pid_t> read(size_t n)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + kFailureLimit;
        while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd = {rd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buf[256];
            const ssize_t got = ::read(rd_, buf, sizeof(buf));
            if (got > 0) {
                text.append(buf, static_cast<size_t>(got));
            }
        }
        std::vector<pid_t> pids;
        size_t from = 0;
        for (size_t nl; std::string::npos != (nl = text.find('\n', from)); from = nl + 1) {
            pids.push_back(static_cast<pid_t>(std::stol(text.substr(from, nl - from))));
        }
        return pids;
    }

  private:
    int rd_ = -1;
    int wr_ = -1;
};

// True when the process is gone, or goes before deadline: waits on a
// pidfd, which becomes readable when the process exits, whoever its parent
// is.
bool ends(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return ESRCH == errno;
    }
    pollfd pfd = {fd, POLLIN, 0};
    int ready = 0;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ready = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
    } while (ready < 0 && EINTR == errno);
    close(fd);
    return 1 == ready;
}

// A run whose output goes through pipes and that outlasts the test's limit
// is killed whole: the host under the shell that pipes its output ends with
// the shell, instead of running on to its own time limit.
TEST(HostProgram, ARunThroughPipesPastTheTestsLimitLeavesNoHostBehind)
{
    HostRunner host;
    host.through_pipes();
    const std::string pidfile = host.dir().join("host.pid");
    const pid_t run = host.start({"--timeout", "60", "/bin/sh", "-c",
                                  "echo $PPID > " + pidfile + ".new; mv " + pidfile + ".new " +
                                      pidfile + "; exec sleep 60"});
    ASSERT_TRUE(duva_test::wait_in_dir(
        host.dir().path(), [&] { return 0 == access(pidfile.c_str(), F_OK); }, 20000));
    const pid_t host_pid = static_cast<pid_t>(std::stol(duva_test::read_file(pidfile)));
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, host_pid, 0));
    ASSERT_LE(0, pidfd) << "the host is gone before its limit";
    EXPECT_EQ(-1, host.finish(run, 0).status);
    pollfd p = {pidfd, POLLIN, 0};
    EXPECT_EQ(1, poll(&p, 1, 20000)) << "the host runs on";
    close(pidfd);
    if (0 < host_pid) {
        (void) kill(host_pid, SIGKILL);
    }
}

TEST(HostProgram, ProcessesStartWithEverySignalAtItsDefaultAndNoneBlocked)
{
    HostRunner host;
    // The host ignores SIGPIPE and blocks the signals it reads itself; the
    // shell that starts it has it ignore SIGUSR1 and SIGQUIT as well.
    const HostRun r = host.run_program({"/bin/sh", "-c", "trap '' USR1 QUIT; exec \"$0\" \"$@\"",
                                        DUVA_HOST_PROGRAM, "-n", "2", "/bin/grep", "-E",
                                        "^Sig(Blk|Ign):", "/proc/self/status"},
                                       {});
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(4u, lines.size()) << r.out;
    for (const std::string &l : lines) {
        EXPECT_EQ("0000000000000000", l.substr(l.find('\t') + 1)) << l;
    }
}

TEST(HostProgram, AProcessKilledByASignalEndsTheJobWithItsStatus)
{
    HostRunner host;
    // Rank 1 dies by SIGSEGV while the others would wait for a minute (as
    // in a fence it never joins); the host's own limit is longer than the
    // test's, so only ending the job lets the host exit on its own.
    const HostRun r = host.run({"-n", "3", "--timeout", "120", "/bin/sh", "-c",
                                "[ $DUVA_RANK = 1 ] && kill -SEGV $$; exec sleep 60"},
                               30);
    EXPECT_EQ(128 + SIGSEGV, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("duva_host: rank 1 (pid ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("was killed by signal 11 (SIGSEGV): ending the job"))
        << r.err;
    // The processes the host ended are not reported as failures of their
    // own.
    EXPECT_EQ(std::string::npos, r.err.find("rank 0 (pid")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("rank 2 (pid")) << r.err;
}

TEST(HostProgram, AProcessThatCannotBeStartedEndsTheJob)
{
    HostRunner host;
    // With few descriptors the host runs out of output pipes part-way
    // through its 64 processes. Those started wait for a minute, longer
    // than the test: only the job's end lets the host exit on its own.
    const std::string pids = host.dir().join("pids");
    const HostRun r = host.run_program({"/bin/sh", "-c", "ulimit -n 40; exec \"$0\" \"$@\"",
                                        DUVA_HOST_PROGRAM, "-n", "64", "--timeout", "120",
                                        "/bin/sh", "-c", "echo $$ >> " + pids + "; exec sleep 60"},
                                       {}, 30);
    EXPECT_NE(0, r.status) << r.err;
    EXPECT_NE(-1, r.status) << "the host did not end the job";
    EXPECT_LT(r.seconds, 20.0);
    // One report, of the first process that could not be started.
    const std::string what = "cannot make the output pipes";
    const size_t at = r.err.find(what);
    EXPECT_NE(std::string::npos, at) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(what, at + 1)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    // Every process that was started has ended with the job.
    const std::string text = duva_test::read_file(pids);
    const auto deadline = std::chrono::steady_clock::now() + kFailureLimit;
    const std::vector<pid_t> left =
        kill_survivors(text, [deadline](pid_t p) { return !ends(p, deadline); });
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 64) << text;
    EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the job";
}

TEST(HostProgram, KillingTheHostLeavesNoProcessOfItsJob)
{
    const struct {
        const char *name;
        std::vector<std::string> options;
        size_t nprocs;
    } cases[] = {
        {"one node", {"-n", "3"}, 3},
        // Node 0 starts node 1's host, which starts ranks 2 and 3.
        {"two nodes", {"-n", "4", "--nodes", "2"}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRunner host;
        const std::string pids = host.dir().join("pids");
        PidPipe pipe(pids);
        std::vector<std::string> args = c.options;
        // Each process ignores SIGTERM, so only a kill ends it.
        args.insert(args.end(), {"--timeout", "120", "/bin/sh", "-c",
                                 "trap '' TERM; echo $$ >> " + pids + "; exec sleep 60"});
        const pid_t pid = host.start(args);
        const std::vector<pid_t> started = pipe.read(c.nprocs);
        ASSERT_EQ(c.nprocs, started.size());
        kill(pid, SIGKILL);
        (void) host.finish(pid, 30);
        // The kernel ends them (node 1's after its host): each is waited on
        // until it is gone, the limit only bounding a failure.
        const auto deadline = std::chrono::steady_clock::now() + kFailureLimit;
        std::vector<pid_t> left;
        for (pid_t p : started) {
            if (!ends(p, deadline)) {
                left.push_back(p);
                kill(p, SIGKILL);
            }
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the host";
    }
}

// The reports of ended processes on the host's standard error, as rank to
// exit status; a rank reported twice counts in repeats.
std::map<unsigned, int> exit_reports(const std::string &err, int *repeats)
{
    std::map<unsigned, int> out;
    const std::regex line(R"(duva_host: rank (\d+) \(pid \d+\) exited with status (\d+))");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); std::sregex_iterator() != it;
         ++it) {
        const unsigned rank = static_cast<unsigned>(std::stoul((*it)[1]));
        if (!out.emplace(rank, std::stoi((*it)[2])).second) {
            ++*repeats;
        }
    }
    return out;
}

TEST(HostProgram, ReapsEveryProcessWhenManyEndTogetherOrInReverse)
{
    constexpr unsigned kProcs = 48;
    const std::string last = std::to_string(kProcs - 1);
    const struct {
        const char *name;
        bool together;
    } cases[] = {
        // Each says it is ready and waits for a line the test sends to all
        // at once.
        {"together", true},
        // Each but the last waits for a word from the next rank before it
        // ends and passes one on: the last started ends first.
        {"in reverse", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRunner host;
        const std::string ready = host.dir().join("ready");
        const std::string gate = host.dir().join("gate");
        const std::string link = host.dir().join("link");
        PidPipe ready_pipe(ready);
        ASSERT_EQ(0, mkfifo(gate.c_str(), 0600)) << strerror(errno);
        for (unsigned r = 0; r < kProcs; ++r) {
            ASSERT_EQ(0, mkfifo((link + std::to_string(r)).c_str(), 0600)) << strerror(errno);
        }
        // Held open for reading and writing, the gate keeps what is written
        // for the ranks that open it later.
        const int gate_fd = open(gate.c_str(), O_RDWR);
        ASSERT_LE(0, gate_fd) << strerror(errno);
        const std::string script =
            c.together ? "echo $$ > " + ready + "; read x < " + gate + "; exit $((DUVA_RANK % 5))"
                       : "r=$DUVA_RANK; [ $r -lt " + last + " ] && read x < " + link +
                             "$((r + 1)); [ $r -gt 0 ] && echo > " + link + "$r; exit $((r % 5))";
        const pid_t pid =
            host.start({"-n", std::to_string(kProcs), "--timeout", "120", "/bin/sh", "-c", script});
        if (c.together) {
            EXPECT_EQ(kProcs, ready_pipe.read(kProcs).size());
            const std::string release(kProcs, '\n');
            EXPECT_EQ(static_cast<ssize_t>(release.size()),
                      write(gate_fd, release.data(), release.size()));
        }
        const HostRun r = host.finish(pid, 60);
        close(gate_fd);
        // The host ends once every process is reaped, with the worst status.
        EXPECT_EQ(4, r.status) << r.err;
        int repeats = 0;
        const std::map<unsigned, int> reports = exit_reports(r.err, &repeats);
        std::map<unsigned, int> want;
        for (unsigned rank = 0; rank < kProcs; ++rank) {
            if (0 != rank % 5) {
                want.emplace(rank, static_cast<int>(rank % 5));
            }
        }
        EXPECT_EQ(want, reports) << r.err;
        EXPECT_EQ(0, repeats) << r.err;
    }
}

TEST(HostProgram, TerminatingTheHostEndsTheJob)
{
    HostRunner host;
    const std::string pids = host.dir().join("pids");
    PidPipe pipe(pids);
    const pid_t pid =
        host.start({"-n", "2", "/bin/sh", "-c", "echo $$ >> " + pids + "; exec sleep 30"});
    // Both processes run before the host is told to stop.
    ASSERT_EQ(2u, pipe.read(2).size());
    kill(pid, SIGTERM);
    const HostRun r = host.finish(pid, 30);
    EXPECT_EQ(128 + SIGTERM, r.status) << r.err;
    EXPECT_LT(r.seconds, 15.0);
    EXPECT_NE(std::string::npos, r.err.find("ending the job")) << r.err;
}

TEST(HostProgram, ForwardsWholeLinesOfBothStreams)
{
    HostRunner host;
    // Many lines from several processes at once, a line without its end,
    // and standard error.
    const HostRun r =
        host.run({"-n", "3", "--tag-output", "/bin/sh", "-c",
                  "i=0; while [ $i -lt 500 ]; do echo line-$DUVA_RANK-$i; i=$((i+1)); done; "
                  "echo to-err-$DUVA_RANK >&2; printf no-newline-$DUVA_RANK"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(3u * 501u, lines.size());
    std::vector<int> next(3, 0);
    for (const std::string &l : lines) {
        SCOPED_TRACE(l);
        ASSERT_EQ('[', l[0]);
        const int rank = l[1] - '0';
        ASSERT_TRUE(0 <= rank && rank < 3);
        const std::string tag = "[" + std::to_string(rank) + "] ";
        ASSERT_EQ(0u, l.find(tag));
        const std::string text = l.substr(tag.size());
        if (500 == next[rank]) {
            EXPECT_EQ("no-newline-" + std::to_string(rank), text);
        } else {
            // Each process's lines arrive whole and in order.
            EXPECT_EQ("line-" + std::to_string(rank) + "-" + std::to_string(next[rank]), text);
        }
        ++next[rank];
    }
    for (int rank = 0; rank < 3; ++rank) {
        const std::string want = "[" + std::to_string(rank) + "] to-err-" + std::to_string(rank);
        EXPECT_NE(std::string::npos, r.err.find(want + "\n")) << r.err;
    }
}

TEST(HostProgram, ForwardsLinesLongerThanOneReadWhole)
{
    // Lines of 5000 characters from several processes: several lines and
    // pieces of lines arrive in one read, and a line may span two.
    HostRunner host;
    const HostRun r = host.run({"-n", "3", "--tag-output", "/bin/sh", "-c",
                                "l=$(printf %05000d 0 | tr 0 $DUVA_RANK); i=0; "
                                "while [ $i -lt 200 ]; do echo $l; i=$((i+1)); done"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(600u, lines.size());
    for (const std::string &l : lines) {
        ASSERT_EQ(4u + 5000u, l.size()) << l.substr(0, 20);
        const char rank = l[1];
        EXPECT_EQ(std::string("[") + rank + "] " + std::string(5000, rank), l);
    }
}

TEST(HostProgram, UntaggedOutputPassesUnchangedButForTheLastLinesEnd)
{
    HostRunner host;
    const HostRun r = host.run({"/bin/sh", "-c", "printf 'a\\nb'; printf c >&2"});
    ASSERT_EQ(0, r.status) << r.err;
    // The unfinished last line of each stream is ended when the stream
    // ends, so that nothing printed after it joins it.
    EXPECT_EQ("a\nb\n", r.out);
    EXPECT_EQ("c\n", r.err);
}

// Several processes print lines while rank 0 prints a line of 300,000
// bytes and then leaves one of 100,000 unfinished; each of the others
// leaves a short piece unfinished. Every line comes out whole: the long
// ones are never cut or interleaved with the others' lines, and each
// unfinished piece is a line of its own.
TEST(HostProgram, LongLinesAndUnfinishedPiecesComeOutAsWholeLines)
{
    constexpr int kProcs = 8;
    constexpr int kLines = 300;
    const std::string script =
        "if [ $DUVA_RANK = 0 ]; then head -c 300000 /dev/zero | tr '\\0' L; echo; "
        "head -c 100000 /dev/zero | tr '\\0' M; else i=0; while [ $i -lt " +
        std::to_string(kLines) +
        " ]; do echo line-$DUVA_RANK-$i; i=$((i+1)); done; printf progress-$DUVA_RANK; fi";
    const std::string long_line(300000, 'L');
    const std::string unfinished(100000, 'M');
    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        HostRunner host;
        std::vector<std::string> args = {"-n", std::to_string(kProcs)};
        if (tagged) {
            args.emplace_back("--tag-output");
        }
        args.insert(args.end(), {"/bin/sh", "-c", script});
        const HostRun r = host.run(args, 60);
        ASSERT_EQ(0, r.status) << r.err;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ('\n', r.out.back());
        std::vector<int> next(kProcs, 0);
        int long_lines = 0;
        int progress = 0;
        for (const std::string &l : r.out_lines()) {
            std::string text = l;
            if (tagged) {
                // "[R] TEXT": the tag names the rank the text came from.
                const size_t close = l.find("] ");
                ASSERT_TRUE('[' == l[0] && std::string::npos != close) << l.substr(0, 40);
                const std::string rank = l.substr(1, close - 1);
                text = l.substr(close + 2);
                const bool of_rank0 = 'L' == text[0] || 'M' == text[0];
                EXPECT_EQ(of_rank0, "0" == rank) << l.substr(0, 40);
                if (!of_rank0) {
                    EXPECT_NE(std::string::npos, text.find("-" + rank)) << l.substr(0, 40);
                }
            }
            if (text == long_line || text == unfinished) {
                ++long_lines;
            } else if (0 == text.find("progress-") && 10 == text.size()) {
                ++progress;
            } else {
                ASSERT_EQ(0u, text.find("line-")) << text.substr(0, 40);
                const int rank = text[5] - '0';
                ASSERT_TRUE(0 < rank && rank < kProcs) << text;
                // Each process's lines arrive whole and in order.
                EXPECT_EQ("line-" + std::to_string(rank) + "-" + std::to_string(next[rank]), text);
                ++next[rank];
            }
        }
        EXPECT_EQ(2, long_lines);
        EXPECT_EQ(kProcs - 1, progress);
        for (int rank = 1; rank < kProcs; ++rank) {
            EXPECT_EQ(kLines, next[rank]) << rank;
        }
    }
}

// Rank 0 leaves a line of 100,000 bytes unfinished and ends; rank 1 then
// prints a line and waits until the test has seen it. The unfinished line
// ends with its stream, whole, and rank 1's line, which waited for it, comes
// out while the job runs. Rank 0's stream closes as its shell exits, which
// may be after rank 1's lines were read, so they may come in any order.
TEST(HostProgram, ALongLineLeftUnfinishedHoldsNoOneUp)
{
    HostRunner host;
    const std::string gone = host.dir().join("gone");
    const std::string go = host.dir().join("go");
    const std::string script =
        "if [ $DUVA_RANK = 0 ]; then head -c 100000 /dev/zero | tr '\\0' M; touch " + gone +
        "; else while [ ! -e " + gone +
        " ]; do sleep 0.05; done; echo after; "
        "while [ ! -e " +
        go + " ]; do sleep 0.05; done; echo done; fi";
    const pid_t pid = host.start({"-n", "2", "--timeout", "20", "/bin/sh", "-c", script});
    const bool seen = duva_test::wait_for_file(
        host.dir().join("host.out"),
        [](const std::string &text) { return std::string::npos != text.find("after\n"); }, 15000);
    EXPECT_TRUE(seen) << "rank 1's line waited behind the finished rank 0";
    std::ofstream(go) << "\n";
    const HostRun r = host.finish(pid, 30);
    EXPECT_EQ(0, r.status) << r.err;
    // Three whole lines, in whatever order they were read.
    EXPECT_EQ('\n', r.out.empty() ? '\0' : r.out.back()) << "the output ends with a whole line";
    std::vector<std::string> lines = r.out_lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{std::string(100000, 'M'), "after", "done"}), lines);
}

TEST(HostProgram, EveryAnsweringModeRunsAJob)
{
    for (const char *mode : {"later", "inline", "refuse", "absent"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const HostRun r = host.run({"--ops", mode, "-n", "2", "/bin/sh", "-c", "echo ok"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("ok\nok\n", r.out);
    }
}

TEST(HostProgram, RefusesBadCommandLines)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{}, 2, "no program to run"},
        {{"-n", "2"}, 2, "no program to run"},
        {{"-n"}, 2, "option -n needs a value"},
        {{"-n", "0", "true"}, 2, "-n needs a number of processes from 1 to 256, not '0'"},
        {{"-n", "257", "true"}, 2, "not '257'"},
        {{"-n", "4x", "true"}, 2, "not '4x'"},
        {{"-n", "-1", "true"}, 2, "not '-1'"},
        {{"--timeout", "-1", "true"}, 2, "--timeout needs a number of seconds from 0 to 86400"},
        {{"--timeout", "86401", "true"}, 2, "not '86401'"},
        {{"--model", "mpi", "true"}, 2, "--model needs one of mpich, zena, oshmem, not 'mpi'"},
        {{"--model=", "true"}, 2, "--model needs one of mpich, zena, oshmem, not ''"},
        {{"--record", "/nonexistent/dir/record", "true"},
         2,
         "cannot write the record file /nonexistent/dir/record: No such file or directory"},
        {{"--record", "/", "true"}, 2, "cannot write the record file /: Is a directory"},
        {{"--timeout=", "true"}, 2, "--timeout needs a number of seconds"},
        {{"--ops", "sometimes", "true"}, 2, "--ops needs one of later, inline, refuse, absent"},
        {{"--frobnicate", "true"}, 2, "unknown option '--frobnicate'"},
        {{"--nodes", "0", "true"}, 2, "--nodes needs a number of nodes from 1 to 64, not '0'"},
        {{"--nodes", "65", "true"}, 2, "not '65'"},
        {{"-n", "1", "--nodes", "2", "true"}, 2, "-n needs at least one process on each of the 2"},
        {{"-n", "2", "--nodes", "2", "--ops", "inline", "true"},
         2,
         "--nodes above 1 needs --ops later"},
        {{"-n", "2", "--nodes", "2", "--node", "1", "true"}, 2, "--node needs a node number below"},
        {{"-n", "2", "--nodes", "2", "--node", "2", "--peer", "127.0.0.1:1", "true"},
         2,
         "--node needs a node number below --nodes and --peer"},
        {{"--node", "x", "true"}, 2, "--node needs a node number, not 'x'"},
        {{"--peer", "127.0.0.1:1", "true"}, 2, "--peer needs --node"},
        {{"--nodes", "2", "-n", "2", "--secret-file", "/dev/null", "true"},
         2,
         "--secret-file needs --node"},
        {{"/nonexistent/program"}, 127, "cannot run /nonexistent/program: No such file"},
        {{"no-such-program-anywhere"}, 127, "cannot run no-such-program-anywhere"},
        {{"/dev"}, 127, "cannot run /dev"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        HostRunner host;
        const HostRun r = host.run(c.args, 30);
        EXPECT_EQ(c.status, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// 0 is no limit at all, where 1 second ends the same job.
TEST(HostProgram, TimeoutZeroMeansNoLimit)
{
    const struct {
        const char *timeout;
        int status;
        const char *out;
    } cases[] = {{"0", 0, "done\n"}, {"1", 124, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout);
        HostRunner host;
        const HostRun r =
            host.run({"--timeout", c.timeout, "/bin/sh", "-c", "sleep 2; echo done"}, 30);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.out, r.out);
    }
}

TEST(HostProgram, HelpDescribesTheOptions)
{
    HostRunner host;
    const HostRun r = host.run({"--help"});
    EXPECT_EQ(0, r.status);
    for (const char *opt :
         {"-n N", "--timeout SECONDS", "--ops MODE", "--tag-output", "--nodes K", "--node I",
          "--peer HOST:PORT", "--secret-file FILE", "--verbose", "--version", "--info"}) {
        EXPECT_NE(std::string::npos, r.out.find(opt)) << opt;
    }
}

TEST(HostProgram, OptionsMayTakeTheirValueAfterAnEqualsSign)
{
    HostRunner host;
    const HostRun r = host.run({"-n=2", "--timeout=30", "--ops=inline", "/bin/sh", "-c", "echo x"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("x\nx\n", r.out);
}

} // namespace
