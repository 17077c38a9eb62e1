// The host's start of a process, which does not wait for the child to exec:
// what the child reads must be its own and kept until it has exec'd, and a
// child that cannot exec must still say why and end with the host's status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_child.h"
#include "host_job.h"
#include "support/child_wait.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Reaps, without waiting, the children that have ended, into ended (pid to
// wait status).
void reap_ended(std::map<pid_t, int> *ended)
{
    int status = 0;
    for (pid_t pid; 0 < (pid = waitpid(-1, &status, WNOHANG));) {
        (*ended)[pid] = status;
    }
}

TEST(ChildStarter, ChildrenRunWithTheirOwnEnvironmentWhileOthersEndAndSomeCannotRun)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, devnull);
    int errpipe[2];
    ASSERT_EQ(0, pipe2(errpipe, O_CLOEXEC));
    // Large enough that no child blocks on it before the test reads.
    (void) fcntl(errpipe[1], F_SETPIPE_SZ, 1 << 20);
    const std::string failed = "cannot run: ";
    std::vector<std::string> argv_text = {"sh", "-c", "exit $CODE"};
    std::vector<char *> argv;
    for (std::string &a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Every child's environment is made in the same buffer, overwritten
    // as soon as the child is started.
    std::string code;
    std::string path = "PATH=/usr/bin:/bin";
    // Now and then an environment larger than the mappings the starter
    // keeps for reuse, so children of both sizes alternate.
    std::string large = "LARGE=" + std::string(40000, 'l');
    char *envp[] = {nullptr, path.data(), nullptr, nullptr};

    constexpr int kChildren = 64;
    std::map<pid_t, int> expected; // pid to exit value
    std::map<pid_t, int> ended;
    int cannot_run = 0;
    {
        duva_host::ChildStarter starter;
        for (int i = 0; i < kChildren; ++i) {
            code = "CODE=" + std::to_string(1 + i % 50);
            envp[0] = code.data();
            envp[2] = 3 == i % 7 ? large.data() : nullptr;
            duva_host::ChildSetup c;
            c.argv = argv.data();
            c.envp = envp;
            c.devnull = devnull;
            c.out = devnull;
            c.err = errpipe[1];
            c.host = getpid();
            c.failed = failed.c_str();
            c.failed_length = failed.size();
            // Now and then one whose program or directory is not there.
            const bool no_program = 5 == i % 8;
            const bool no_directory = 17 == i;
            c.program = no_program ? "/nonexistent/sh" : "/bin/sh";
            c.cwd = no_directory ? "/nonexistent" : nullptr;
            const pid_t pid = starter.start(c);
            ASSERT_LT(0, pid) << strerror(errno);
            code.assign(code.size(), 'X');
            const bool fails = no_program || no_directory;
            cannot_run += fails ? 1 : 0;
            expected[pid] = fails ? duva_host::kExecFailedStatus : 1 + i % 50;
            // Those already started end while the others start.
            reap_ended(&ended);
        }
        for (const auto &[pid, value] : expected) {
            if (0 == ended.count(pid)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                int status = 0;
                ASSERT_TRUE(duva_test::reap_within(
                    pid, static_cast<int>(std::max<int64_t>(0, left.count())), &status))
                    << "child " << pid << " still running";
                ended[pid] = status;
            }
        }
        // Every child has ended: nothing is kept for any.
        starter.release();
        EXPECT_EQ(0u, starter.pending());
    }
    close(errpipe[1]);
    for (const auto &[pid, value] : expected) {
        ASSERT_TRUE(ended.count(pid)) << pid;
        const int status = ended[pid];
        ASSERT_TRUE(WIFEXITED(status)) << pid << " status " << status;
        EXPECT_EQ(value, WEXITSTATUS(status)) << pid;
    }
    std::string said;
    char buf[4096];
    ssize_t n;
    while (0 < (n = read(errpipe[0], buf, sizeof(buf)))) {
        said.append(buf, static_cast<size_t>(n));
    }
    close(errpipe[0]);
    close(devnull);
    std::string lines;
    for (int i = 0; i < cannot_run; ++i) {
        lines += failed + strerror(ENOENT) + "\n";
    }
    EXPECT_EQ(lines, said);
}

TEST(ChildStarter, ItsEndWaitsUntilEveryChildHasExecd)
{
    // The starter ends right after starting its children, most of them
    // before they exec: it must keep what they read until they have.
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, devnull);
    const std::string failed = "cannot run: ";
    std::string arg0 = "true";
    char *argv[] = {arg0.data(), nullptr};
    char *envp[] = {nullptr};
    std::vector<pid_t> pids;
    {
        duva_host::ChildStarter starter;
        for (int i = 0; i < 16; ++i) {
            duva_host::ChildSetup c;
            c.program = "/bin/true";
            c.argv = argv;
            c.envp = envp;
            c.devnull = devnull;
            c.out = devnull;
            c.err = devnull;
            c.host = getpid();
            c.failed = failed.c_str();
            c.failed_length = failed.size();
            pids.push_back(starter.start(c));
            ASSERT_LT(0, pids.back()) << strerror(errno);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
    }
    close(devnull);
}

} // namespace
