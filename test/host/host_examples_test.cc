// The scheduler, pipe-reader and topology examples: topodemo as a job of
// the duva_host program, with and without a debugger's release; scheddemo
// as a scheduler's server; pipereader fed by a writer in the test, one
// record at a time and some in parts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_run.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::count_containing;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::ScratchDir;
using duva_test::split_lines;

// Index of the first line containing needle; ls.size() when none does.
size_t first_containing(const std::vector<std::string> &ls, const std::string &needle)
{
    for (size_t i = 0; i < ls.size(); ++i) {
        if (std::string::npos != ls[i].find(needle)) {
            return i;
        }
    }
    return ls.size();
}

TEST(Topodemo, TwoProcessesLoadTheTopologyAndCheckTheirKeys)
{
    for (bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "with the debugger's release" : "without a debugger");
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        std::vector<std::string> args = {"-n", "2", "--record", record};
        if (debugger) {
            args.push_back("--debugger");
        }
        args.push_back(DUVA_TOPODEMO_PROGRAM);
        const HostRun r = host.run(args, 60);
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> err = split_lines(r.err);
        EXPECT_EQ(0u, count_containing(err, "failed")) << r.err;
        EXPECT_EQ(0u, count_containing(err, "wrong")) << r.err;
        EXPECT_EQ(2u, count_containing(err, " topology loaded")) << r.err;
        EXPECT_EQ(2u, count_containing(err, " universe size 2")) << r.err;
        EXPECT_EQ(2u, count_containing(err, " num procs 2")) << r.err;
        // Each process checks its two keys once per process of the job.
        EXPECT_EQ(8u, count_containing(err, " returned correct")) << r.err;
        EXPECT_EQ(2u, count_containing(err, "DUVa_Finalize successfully completed")) << r.err;
        const size_t released = first_containing(err, "duva_host: debugger release");
        if (debugger) {
            // Nothing goes past the wait before the host has released it.
            ASSERT_LT(released, err.size()) << r.err;
            EXPECT_LT(released, first_containing(err, " topology loaded")) << r.err;
            std::ifstream rec(record);
            std::string all((std::istreambuf_iterator<char>(rec)),
                            std::istreambuf_iterator<char>());
            EXPECT_NE(std::string::npos, all.find("release 0")) << all;
        } else {
            EXPECT_EQ(err.size(), released) << r.err;
        }
    }
}

TEST(Topodemo, DebuggerOptionNeedsTheHostsConnectionSlot)
{
    HostRunner host;
    const HostRun r = host.run({"--debugger", "--ops", "absent", DUVA_TOPODEMO_PROGRAM}, 30);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("--debugger needs")) << r.err;
}

TEST(Scheddemo, StartsAndStopsAsAScheduler)
{
    HostRunner host;
    const HostRun r = host.run_program({DUVA_SCHEDDEMO_PROGRAM}, {}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(0u, err[0].find("PID: ")) << err[0];
    EXPECT_NE(std::string::npos,
              err[0].find("Testing version Corvane 5.1.0a1, repo rev:  (DUVa Standard: 4.1)"))
        << err[0];
    EXPECT_EQ(0u, count_containing(err, "failed with error")) << r.err;
}

/* ---- pipereader ---- */

// pipereader running in its own directory, its standard error in a file,
// killed when the test ends or after limit_s.
class Reader
{
  public:
    explicit Reader(const std::string &dir) : dir_(dir)
    {
        pid_ = fork();
        if (0 == pid_) {
            alarm(30);
            const std::string err = dir + "/reader.err";
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0 || 0 != chdir(dir.c_str())) {
                _exit(126);
            }
            execl(DUVA_PIPEREADER_PROGRAM, DUVA_PIPEREADER_PROGRAM, static_cast<char *>(nullptr));
            _exit(126);
        }
    }
    ~Reader()
    {
        if (0 < pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Its exit value (128 + signal when a signal ended it).
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const
    {
        std::ifstream in(dir_ + "/reader.err");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
};

// The writer's end of a pipe: every write waits until the reader has taken
// what was written before it, so a record sent in two parts reaches the
// reader as two reads.
class Writer
{
  public:
    explicit Writer(const std::string &path)
    {
        // A reader that ended early leaves the writes failing, not the test
        // killed.
        signal(SIGPIPE, SIG_IGN);
        fd_ = open(path.c_str(), O_WRONLY);
    }
    ~Writer()
    {
        if (0 <= fd_) {
            close(fd_);
        }
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    bool ok() const { return 0 <= fd_; }

    bool send(const void *data, size_t n)
    {
        const bool sent = static_cast<ssize_t>(n) == write(fd_, data, n);
        // The bytes still in the pipe; the reader polls, so they go soon.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int left = 1;
        while (sent && 0 == ioctl(fd_, FIONREAD, &left) && 0 < left &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        return sent && 0 == left;
    }
    bool length(int32_t len) { return send(&len, sizeof(len)); }

  private:
    int fd_ = -1;
};

TEST(Pipereader, PrintsWholeRecordsEvenWhenTheyArriveInParts)
{
    ScratchDir dir;
    const std::string fifo = dir.join("myfifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    Reader reader(dir.path());
    Writer w(fifo);
    ASSERT_TRUE(w.ok());
    // A record in one write.
    const char alpha[] = "alpha";
    ASSERT_TRUE(w.length(sizeof(alpha)));
    ASSERT_TRUE(w.send(alpha, sizeof(alpha)));
    // A record whose payload comes in two parts.
    const char bravo[] = "bravo";
    ASSERT_TRUE(w.length(sizeof(bravo)));
    ASSERT_TRUE(w.send(bravo, 3));
    ASSERT_TRUE(w.send(bravo + 3, sizeof(bravo) - 3));
    // A record whose length comes in two parts and whose text has no zero
    // byte at its end.
    const int32_t seven = 7;
    ASSERT_TRUE(w.send(&seven, 2));
    ASSERT_TRUE(w.send(reinterpret_cast<const char *>(&seven) + 2, 2));
    ASSERT_TRUE(w.send("charlie", 7));
    ASSERT_TRUE(w.length(-1));
    EXPECT_EQ(0, reader.wait());
    EXPECT_EQ((std::vector<std::string>{"GRPS: alpha", "GRPS: bravo", "GRPS: charlie"}),
              split_lines(reader.err()));
    struct stat st;
    EXPECT_NE(0, stat(fifo.c_str(), &st)) << "the pipe is removed at the end mark";
}

TEST(Pipereader, StartedBeforeAnyWriterReadsThePlainFileItMade)
{
    ScratchDir dir;
    const std::string path = dir.join("myfifo");
    Reader reader(dir.path());
    struct stat st;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (0 != stat(path.c_str(), &st) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The reader polls the file; appended records reach it.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_LE(0, fd);
    const char text[] = "delta";
    const int32_t len = sizeof(text);
    const int32_t end = -1;
    ASSERT_EQ(4, write(fd, &len, 4));
    ASSERT_EQ(static_cast<ssize_t>(sizeof(text)), write(fd, text, sizeof(text)));
    ASSERT_EQ(4, write(fd, &end, 4));
    close(fd);
    EXPECT_EQ(0, reader.wait());
    EXPECT_EQ((std::vector<std::string>{"GRPS: delta"}), split_lines(reader.err()));
}

TEST(Pipereader, ALengthOutOfRangeEndsItWithAnError)
{
    for (int32_t len : {INT32_MAX, (1 << 20) + 1, 0, -2, INT32_MIN}) {
        SCOPED_TRACE(len);
        ScratchDir dir;
        const std::string fifo = dir.join("myfifo");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        Reader reader(dir.path());
        {
            Writer w(fifo);
            ASSERT_TRUE(w.ok());
            const char ok[] = "ok";
            ASSERT_TRUE(w.length(sizeof(ok)));
            ASSERT_TRUE(w.send(ok, sizeof(ok)));
            // The reader may end before it has taken all of this.
            (void) w.length(len);
        }
        EXPECT_EQ(1, reader.wait());
        const std::vector<std::string> err = split_lines(reader.err());
        ASSERT_EQ(2u, err.size()) << reader.err();
        EXPECT_EQ("GRPS: ok", err[0]);
        EXPECT_NE(std::string::npos, err[1].find("out of range")) << err[1];
    }
}

} // namespace
