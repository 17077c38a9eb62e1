/*
 * Checks the output streams: how ids are handed out, how lines are decorated, and which of file,
 * stdout or stderr they reach. The fixture gives each file test its own directory, opens streams
 * through open_file_stream, and compares the whole file once the stream is closed. Files are
 * opened at the first write and not when the stream is opened, so refusals are looked for after
 * duva_output. Tests of the stderr descriptor run in a forked child that writes into a pipe, which
 * keeps their environment changes out of the test process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/output.h"

namespace
{

// A scratch directory that becomes the output directory of the streams.
class OutputFileTest : public ::testing::Test
{
  protected:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array. The
    // output system is started before its directory is set.
    void SetUp() override
    {
        char tmpl[] = "/tmp/duva-output-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        ASSERT_TRUE(duva_output_init());
        duva_output_file_location(dir_.c_str(), nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Finalizing comes first, so that no stream still uses the directory when it is deleted.
        duva_output_finalize();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }

    // Rebuilds the name the streams give their files: process 42 with suffix hex.txt gives
    // duva-output-pid42-hex.txt in the scratch directory. The pid is that of the caller, so a
    // forked child would get a different path.
    std::string path_for(const char *suffix) const
    {
        return dir_ + "/duva-output-pid" + std::to_string(getpid()) + "-" + suffix;
    }

    // A file that cannot be opened reads as an empty string, so a missing file fails a comparison
    // with expected text instead of raising an error.
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A stream that writes only to its file with the given suffix.
    static int open_file_stream(const char *suffix, const char *prefix = nullptr,
                                const char *line_suffix = nullptr, bool append = false)
    {
        duva_output_stream_t lds;
        DUVA_CONSTRUCT(&lds, duva_output_stream_t);
        lds.lds_want_file = true;
        lds.lds_want_file_append = append;
        lds.lds_prefix = prefix;
        lds.lds_suffix = line_suffix;
        // The file suffix is handed over as a heap copy, unlike the prefix and line suffix, which
        // are passed as plain pointers. Null stays null and selects the default name.
        lds.lds_file_suffix = nullptr == suffix ? nullptr : strdup(suffix);
        int id = duva_output_open(&lds);
        // The description is destroyed as soon as the stream is open, so later writes through the
        // id must not depend on it.
        DUVA_DESTRUCT(&lds);
        return id;
    }

    std::string dir_;
};

// Runs fn in a forked child whose DUVA_OUTPUT_STDERR_FD is the write end of
// a pipe, and returns everything the child wrote there.
template <class Fn> std::string capture_stderr_fd_in_child(Fn fn, pid_t *child_pid)
{
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (0 == pid) {
        // The child only writes, so it drops its copy of the read end.
        close(fds[0]);
        // The pipe descriptor keeps its number across fork, so the number can be passed as text.
        // It must be set before fn runs, as fn may be the first code to use the output system.
        setenv("DUVA_OUTPUT_STDERR_FD", std::to_string(fds[1]).c_str(), 1);
        fn();
        // _exit skips the exit handlers and does not flush stdio buffers inherited from the
        // parent, which would otherwise print test output twice.
        _exit(0);
    }
    // The parent must close its write end, or read would never report end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // The pipe is drained before waitpid: a child that filled the pipe would block, and a parent
    // already waiting for its exit would block with it.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
    *child_pid = pid;
    return out;
}

// At most 64 bytes are requested into a zeroed array of 65, so the name ends properly even if it
// is truncated.
std::string host_name()
{
    char host[65] = {0};
    gethostname(host, 64);
    return host;
}

TEST(OutputStreams, IdsAreReusedAndLimitedTo64)
{
    ASSERT_TRUE(duva_output_init());
    // Stream 0 is the default stream opened at start.
    EXPECT_EQ(0, duva_output_get_verbosity(0));
    // With id 0 taken, 63 opens yield the ids 1 to 63 in order, and the next one finds no room.
    for (int expected = 1; expected < 64; ++expected) {
        ASSERT_EQ(expected, duva_output_open(nullptr));
    }
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_output_open(nullptr));
    duva_output_close(5);
    // -1 marks an id without an open stream. The next open must fill exactly this gap, after which
    // the table is full again.
    EXPECT_EQ(-1, duva_output_get_verbosity(5));
    EXPECT_EQ(5, duva_output_open(nullptr));
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_output_open(nullptr));
    duva_output_finalize();
    // After finalisation every id is free again.
    EXPECT_EQ(1, duva_output_open(nullptr));
    duva_output_finalize();
}

TEST(OutputStreams, VerbosityChecks)
{
    ASSERT_TRUE(duva_output_init());
    // Three ids without a stream: one unused but in range, one just past the last id 63, and one
    // negative.
    EXPECT_EQ(-1, duva_output_get_verbosity(7));
    EXPECT_EQ(-1, duva_output_get_verbosity(64));
    EXPECT_EQ(-1, duva_output_get_verbosity(-1));
    EXPECT_FALSE(duva_output_check_verbosity(0, 64));
    // Level -100 would pass a comparison with any ordinary verbosity, so only the check of the id
    // can make this false.
    EXPECT_FALSE(duva_output_check_verbosity(-100, -1));
    // An unused id keeps a level that a later check sees.
    duva_output_set_verbosity(7, 5);
    // A message passes when its level is not above the stored one: 5 passes against 5, 6 does not.
    // Asking for the verbosity still gives -1, because setting a level does not open the stream.
    EXPECT_TRUE(duva_output_check_verbosity(5, 7));
    EXPECT_FALSE(duva_output_check_verbosity(6, 7));
    EXPECT_EQ(-1, duva_output_get_verbosity(7));
    duva_output_set_verbosity(64, 5); // ignored, no crash
    EXPECT_FALSE(duva_output_enable(64, true));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_output_reopen(64, nullptr));
    duva_output_finalize();
}

TEST_F(OutputFileTest, PrefixSuffixAndNewlineTable)
{
    struct Case {
        const char *prefix;
        const char *suffix;
        const char *message;
        const char *expected;
    };
    // One trailing newline is taken off, the suffix is added, and a single newline ends the line.
    // With "a\n\n" one newline goes and the other stays in the text, so the suffix lands on a line
    // of its own. Newlines inside the message get no prefix of their own.
    const Case cases[] = {
        {"<p>", "<s>", "hello\n", "<p>hello<s>\n"},
        {"<p>", "<s>", "hello", "<p>hello<s>\n"},
        {"<p>", nullptr, "hello\n", "<p>hello\n"},
        {"<p>", nullptr, "hello", "<p>hello\n"},
        {nullptr, "<s>", "hello", "hello<s>\n"},
        {nullptr, nullptr, "", "\n"},
        {nullptr, nullptr, "\n", "\n"},
        {"<p>", "<s>", "", "<p><s>\n"},
        {nullptr, nullptr, "two\nlines\n", "two\nlines\n"},
        {nullptr, "<s>", "a\n\n", "a\n<s>\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("case ") + std::to_string(n) + ": " + c.message);
        // The counter gives each case its own file, so no case sees text left by the one before.
        std::string suffix = "table" + std::to_string(n++) + ".txt";
        int id = open_file_stream(suffix.c_str(), c.prefix, c.suffix);
        ASSERT_GE(id, 0);
        // Passed through "%s" so that the message is taken as text and not as a format.
        duva_output(id, "%s", c.message);
        duva_output_close(id);
        EXPECT_EQ(c.expected, read_file(path_for(suffix.c_str())));
    }
}

TEST_F(OutputFileTest, TwoStreamsShareOneFileUntilTheLastCloses)
{
    int a = open_file_stream("shared.txt");
    int b = open_file_stream("shared.txt");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    duva_output(a, "one");
    duva_output(b, "two");
    duva_output_close(a);
    duva_output(b, "three");
    // A stream opened later with the same suffix joins the open file instead
    // of truncating it.
    int c = open_file_stream("shared.txt");
    duva_output(c, "four");
    duva_output_close(b);
    duva_output(c, "five");
    duva_output_close(c);
    // Lines from three ids appear in call order. Separate opens without append would each write
    // from offset 0 and overwrite one another.
    EXPECT_EQ("one\ntwo\nthree\nfour\nfive\n", read_file(path_for("shared.txt")));
}

TEST_F(OutputFileTest, StreamWithoutSuffixWritesOutputTxt)
{
    int id = open_file_stream(nullptr);
    duva_output(id, "plain");
    duva_output_close(id);
    // Without a suffix the file name ends in output.txt, so several such streams in one process
    // share a file.
    EXPECT_EQ("plain\n", read_file(path_for("output.txt")));
}

TEST_F(OutputFileTest, AppendingStreamKeepsExistingContent)
{
    {
        // The inner block closes the ofstream, which flushes the text to disk before the stream
        // under test opens the same file.
        std::ofstream pre(path_for("append.txt"));
        pre << "earlier\n";
    }
    {
        std::ofstream pre(path_for("trunc.txt"));
        // Longer than the "new" written later, so if the file were overwritten without being
        // truncated, the rest of this line would remain.
        pre << "earlier line that is long\n";
    }
    int app = open_file_stream("append.txt", nullptr, nullptr, true);
    int trunc = open_file_stream("trunc.txt", nullptr, nullptr, false);
    duva_output(app, "later");
    duva_output(trunc, "new");
    duva_output_close(app);
    duva_output_close(trunc);
    EXPECT_EQ("earlier\nlater\n", read_file(path_for("append.txt")));
    EXPECT_EQ("new\n", read_file(path_for("trunc.txt")));
}

TEST_F(OutputFileTest, PlantedSymlinkIsRefused)
{
    std::string victim = dir_ + "/victim";
    {
        std::ofstream v(victim);
        v << "precious\n";
    }
    // The link carries exactly the name the stream will use, so following it would change the
    // victim.
    ASSERT_EQ(0, symlink(victim.c_str(), path_for("link.txt").c_str()));
    // Both modes are tried because either could do damage: truncating would empty the victim,
    // appending would add to it.
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        int id = open_file_stream("link.txt", nullptr, nullptr, append);
        // Opening the stream succeeds although the file cannot be used; the refusal comes with the
        // first write.
        ASSERT_GE(id, 0);
        duva_output(id, "must not land in the victim");
        // The file sink could not open, so the stream is closed.
        EXPECT_EQ(-1, duva_output_get_verbosity(id));
        EXPECT_EQ("precious\n", read_file(victim));
    }
    // A file of another user is neither truncated nor written (only root can
    // plant one to try).
    if (0 == geteuid()) {
        {
            std::ofstream f(path_for("foreign.txt"));
            f << "theirs\n";
        }
        // Only root may give a file away, hence the check of the effective user above. Afterwards
        // the owner differs from the user running the test.
        ASSERT_EQ(0, chown(path_for("foreign.txt").c_str(), 65534, 65534));
        int foreign = open_file_stream("foreign.txt");
        duva_output(foreign, "mine");
        EXPECT_EQ(-1, duva_output_get_verbosity(foreign));
        EXPECT_EQ("theirs\n", read_file(path_for("foreign.txt")));
    }
    // A directory planted under the name is refused as well.
    ASSERT_EQ(0, mkdir(path_for("dir.txt").c_str(), 0700));
    int id = open_file_stream("dir.txt");
    duva_output(id, "x");
    EXPECT_EQ(-1, duva_output_get_verbosity(id));
}

TEST_F(OutputFileTest, SuffixWithSlashIsRefused)
{
    // The suffix is not rejected here: the first write refuses it and closes the stream, which the
    // -1 below shows.
    int id = open_file_stream("../escape.txt");
    duva_output(id, "x");
    EXPECT_EQ(-1, duva_output_get_verbosity(id));
    struct stat st;
    EXPECT_NE(0, stat((dir_ + "/../escape.txt").c_str(), &st));
}

TEST_F(OutputFileTest, RedirectFileSendsEveryNewStreamToItsFileOnly)
{
    // The fixture has already started the output system, so the redirect has to take effect for
    // streams opened later, not only at start.
    setenv("DUVA_OUTPUT_REDIRECT", "FILE", 1);
    duva_output_stream_t lds;
    DUVA_CONSTRUCT(&lds, duva_output_stream_t);
    // The description asks for both terminal streams and no file; the redirect must override all
    // of that, so both captures stay empty.
    lds.lds_want_stderr = true;
    lds.lds_want_stdout = true;
    int a = duva_output_open(&lds);
    int b = duva_output_open(&lds);
    DUVA_DESTRUCT(&lds);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    duva_output(a, "from a");
    duva_output(b, "from b");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // The environment belongs to the whole process, so leaving the variable set would redirect the
    // streams of later tests.
    unsetenv("DUVA_OUTPUT_REDIRECT");
    duva_output_close(a);
    duva_output_close(b);
    // Neither stream has a file suffix, so both write to the same default file.
    EXPECT_EQ("from a\nfrom b\n", read_file(path_for("output.txt")));
}

TEST_F(OutputFileTest, DisabledStreamNeitherWritesNorCloses)
{
    int id = open_file_stream("disabled.txt");
    // The return value is the previous state: true here, because the stream started enabled, and
    // false at the second call.
    EXPECT_TRUE(duva_output_enable(id, false));
    duva_output(id, "hidden");
    duva_output_close(id); // ignored while disabled
    // 0 shows the stream is still open, as a closed one would report -1.
    EXPECT_EQ(0, duva_output_get_verbosity(id));
    EXPECT_FALSE(duva_output_enable(id, true));
    duva_output(id, "shown");
    duva_output_close(id);
    EXPECT_EQ(-1, duva_output_get_verbosity(id));
    EXPECT_EQ("shown\n", read_file(path_for("disabled.txt")));
}

TEST_F(OutputFileTest, DebuggingDescriptionStartsDisabled)
{
    duva_output_stream_t lds;
    DUVA_CONSTRUCT(&lds, duva_output_stream_t);
    lds.lds_want_file = true;
    // This flag makes the stream start disabled, so "silent" is dropped and only the text written
    // after enabling reaches the file.
    lds.lds_is_debugging = true;
    lds.lds_file_suffix = strdup("debug.txt");
    int id = duva_output_open(&lds);
    DUVA_DESTRUCT(&lds);
    duva_output(id, "silent");
    duva_output_enable(id, true);
    duva_output(id, "loud");
    duva_output_close(id);
    EXPECT_EQ("loud\n", read_file(path_for("debug.txt")));
}

TEST_F(OutputFileTest, ConcurrentLinesNeverInterleave)
{
    // The markers at both ends of a line make it visible if two threads mix their output.
    int id = open_file_stream("threads.txt", "[p]", "[s]");
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([id, t] {
            // Each thread repeats its own letter, a to d, so one foreign character in a line is
            // enough to reveal mixing.
            std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                duva_output(id, "%s", body.c_str());
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    // Closed only after the joins, because a thread still writing would otherwise lose its stream.
    duva_output_close(id);
    std::istringstream in(read_file(path_for("threads.txt")));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // Three characters of prefix, 200 of body and three of suffix make 206; a split or joined
        // line would have another length.
        ASSERT_EQ(206u, line.size()) << line;
        EXPECT_EQ("[p]", line.substr(0, 3));
        EXPECT_EQ("[s]", line.substr(203));
        // The first body character stands for the writing thread, and the other 199 must equal it.
        EXPECT_EQ(std::string(200, line[3]), line.substr(3, 200));
    }
    // 4 threads with 500 lines each give 2000, so a lost line is noticed even when those present
    // are well formed.
    EXPECT_EQ(kThreads * kLines, count);
}

TEST_F(OutputFileTest, HexdumpOfTwentyBytes)
{
    int id = open_file_stream("hex.txt");
    duva_output_set_verbosity(id, 5);
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) {
        bytes[i] = static_cast<unsigned char>('A' + i);
    }
    // A control character, which the text column has to show as a dot while the hex column still
    // shows 01.
    bytes[1] = 0x01;
    duva_output_hexdump(6, id, bytes, 20); // below the level: nothing
    duva_output_hexdump(5, id, bytes, 20);
    duva_output_close(id);
    char header[64];
    // The header contains the address of the buffer, so the expected text is built at run time
    // from the same pointer.
    snprintf(header, sizeof(header), "dump data at %p 20 bytes\n", static_cast<void *>(bytes));
    std::string expected = header;
    expected += "000000: 41 01 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP\n";
    // The second row holds only 4 of 16 bytes. The 12 missing ones take three columns each, 36
    // spaces, which keeps the text column aligned.
    expected += "000010: 51 52 53 54 " + std::string(36, ' ') + " QRST\n";
    EXPECT_EQ(expected, read_file(path_for("hex.txt")));
}

TEST(OutputStreams, StreamZeroGoesToTheStderrFdInAChild)
{
    pid_t child = 0;
    std::string out = capture_stderr_fd_in_child(
        [] {
            duva_output(0, "hello from %s", "the child");
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        },
        &child);
    char prefix[128];
    // The pid is padded to five digits, so process 42 would give ":00042] ". It has to be the pid
    // of the child, which did the writing.
    snprintf(prefix, sizeof(prefix), "[%s:%05d] ", host_name().c_str(), static_cast<int>(child));
    std::string expected = std::string(prefix) + "hello from the child\n" + prefix +
                           "DUVA ERROR: BAD-PARAM in file output_test.cc at line ";
    // Compares only the fixed beginning. The line number after it changes whenever this file is
    // edited, so it is just read back and required to be positive.
    ASSERT_EQ(expected, out.substr(0, expected.size()));
    int line = atoi(out.c_str() + expected.size());
    EXPECT_GT(line, 0);
    EXPECT_EQ('\n', out.back());
}

TEST(OutputStreams, RefreshPrefixRereadsTheStderrFd)
{
    pid_t child = 0;
    std::string out = capture_stderr_fd_in_child(
        [] {
            // Started before the variable was read again: refresh picks up
            // the descriptor; a reopened stream 0 carries the new prefix.
            duva_output_refresh_prefix();
            duva_output_reopen(0, nullptr);
            duva_output(0, "refreshed");
        },
        &child);
    // Searching from the pid onwards leaves out the host name and any padding zeros. The pid of
    // the parent here would mean that the prefix had not been refreshed.
    EXPECT_NE(std::string::npos, out.find(std::to_string(child) + "] refreshed\n")) << out;
}

TEST(OutputStreams, RedirectSyslogSilencesEveryStream)
{
    pid_t child = 0;
    std::string out = capture_stderr_fd_in_child(
        [] {
            // Set inside the child, so the parent needs no cleanup. Both the default stream and a
            // newly opened one must stay off the pipe.
            setenv("DUVA_OUTPUT_REDIRECT", "syslog", 1);
            duva_output(0, "not shown");
            int id = duva_output_open(nullptr);
            duva_output(id, "not shown either");
        },
        &child);
    EXPECT_EQ("", out);
}

TEST(OutputStreams, StdoutSinkWritesTheLine)
{
    ASSERT_TRUE(duva_output_init());
    duva_output_stream_t lds;
    DUVA_CONSTRUCT(&lds, duva_output_stream_t);
    lds.lds_want_stdout = true;
    lds.lds_prefix = "out: ";
    int id = duva_output_open(&lds);
    DUVA_DESTRUCT(&lds);
    // Capturing starts after the stream is open and ends before finalize, so it holds just this
    // one line: the prefix, the formatted message and the added newline.
    testing::internal::CaptureStdout();
    duva_output(id, "%d + %d", 1, 2);
    EXPECT_EQ("out: 1 + 2\n", testing::internal::GetCapturedStdout());
    duva_output_finalize();
}

} // namespace
