// The forwarded-output writer: the text each output-format form makes of a
// payload (a golden table), payloads longer than one chunk, the per-rank
// files of the directory and file forms (a job of 12 ranks, so ranks are
// printed with two digits), namespaces that would lead a path out of the
// output directory, an empty payload followed by more output, and the
// flush at finalisation into a pipe whose reader is slow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "duva_attributes.h"
#include "duva_server.h"
#include "event/duva_iof.h"
#include "include/duva_globals.h"
#include "support/progress_shift.h"
#include "support/records.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::proc_of;

// The text for one payload, or the failure as "status N".
std::string formatted(const duva_iof_flags_t &flags, const duva_proc_t &src,
                      duva_iof_channel_t channel, const std::string &payload)
{
    // The byte object borrows the payload; the cast is there because its pointer type is not
    // const.
    duva_byte_object_t bo{const_cast<char *>(payload.data()), payload.size()};
    char *text = nullptr;
    size_t len = 0;
    const duva_status_t rc = duva_iof_format_text(&flags, &src, channel, &bo, &text, &len);
    if (DUVA_SUCCESS != rc) {
        return "status " + std::to_string(rc);
    }
    // The result is taken by its length, not up to a terminator. The formatter allocated it, and
    // freeing it is left to the caller.
    std::string out(text, len);
    free(text);
    return out;
}

// Marks the flags as set even when all four forms are off. That differs from a zeroed struct: for
// "ab\ncd" the set flags add a last newline, and the zeroed struct leaves the bytes alone.
duva_iof_flags_t flags_of(bool xml, bool ts, bool tag, bool rank)
{
    duva_iof_flags_t f;
    memset(&f, 0, sizeof(f));
    f.set = true;
    f.xml = xml;
    f.timestamp = ts;
    f.tag = tag;
    f.rank = rank;
    return f;
}

TEST(IofFormat, EachFormMakesItsGoldenText)
{
    duva_iof_flags_t unset;
    memset(&unset, 0, sizeof(unset));
    const duva_iof_flags_t none = flags_of(false, false, false, false);
    const duva_iof_flags_t tag = flags_of(false, false, true, false);
    const duva_iof_flags_t rank = flags_of(false, false, false, true);
    const duva_iof_flags_t both = flags_of(false, false, true, true);
    const duva_iof_flags_t xml = flags_of(true, false, false, false);
    const duva_iof_flags_t xmltag = flags_of(true, false, true, false);
    const duva_proc_t src = proc_of("job1", 3);
    const struct {
        const char *name;
        // A reference to one of the flag sets above, which therefore have to outlive the table.
        const duva_iof_flags_t &flags;
        // One bit for each stream: the cases show 0x1 as standard input, 0x2 as standard output,
        // 0x4 as standard error and 0x8 as diagnostics. 0x10 matches none of them and gives an
        // error status.
        duva_iof_channel_t channel;
        std::string payload;
        // Each line of the payload gets its own prefix or element. In xml "ab\ncd" becomes two
        // elements: the first ends in the escaped newline, the second does not, because the
        // payload had no last newline.
        std::string want;
    } cases[] = {
        {"no flags: as it came", unset, 0x2, "ab\ncd", "ab\ncd"},
        {"flags but no form: a last newline", none, 0x2, "ab\ncd", "ab\ncd\n"},
        {"tag", tag, 0x2, "ab\ncd", "[job1,3]<stdout>:ab\n[job1,3]<stdout>:cd\n"},
        {"tag, ending in a newline", tag, 0x2, "ab\n", "[job1,3]<stdout>:ab\n"},
        {"tag on standard error", tag, 0x4, "e", "[job1,3]<stderr>:e\n"},
        {"tag on diagnostics", tag, 0x8, "d", "[job1,3]<stddiag>:d\n"},
        {"rank", rank, 0x2, "ab\ncd", "[3] ab\n[3] cd\n"},
        {"tag and rank", both, 0x2, "ab\ncd", "[job1,3]<stdout> ab\n[job1,3]<stdout> cd\n"},
        {"xml with tag", xmltag, 0x2, "ab\ncd",
         "<stdout nspace=\"job1\" rank=\"3\">ab&#010;</stdout>\n"
         "<stdout nspace=\"job1\" rank=\"3\">cd</stdout>\n"},
        {"xml escapes", xml, 0x2, "a<b>&\tc\n",
         "<stdout rank=\"3\">a&lt;b&gt;&amp;&#009;c&#010;</stdout>\n"},
        {"standard input is copied unchanged", tag, 0x1, "in\nput", "in\nput"},
        {"an empty payload makes nothing", tag, 0x2, "", ""},
        {"a channel without a stream", tag, 0x10, "x", "status -1360"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, formatted(c.flags, src, c.channel, c.payload));
    }
    // Kept out of the table because it needs another source: the wildcard rank is printed as a
    // word, not as its number.
    EXPECT_EQ("[job1,WILDCARD]<stdout>:w\n",
              formatted(tag, proc_of("job1", DUVA_RANK_WILDCARD), 0x2, "w"));
}

TEST(IofFormat, TimeStampsTakeTheCtimeForm)
{
    // Matches times such as "Thu Jan  1 00:00:00 1970": the day is padded with a space, and the
    // newline that ctime puts at the end must be gone.
    const std::string when = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}";
    const duva_proc_t src = proc_of("job1", 3);
    const struct {
        const char *name;
        duva_iof_flags_t flags;
        // A regular expression, not plain text, so the literal square brackets of the tag and the
        // rank are escaped.
        std::string want;
    } cases[] = {
        {"alone: the stream with no closing bracket", flags_of(false, true, false, false),
         when + "<stdout:ab\n" + when + "<stdout:cd\n"},
        {"with the tag", flags_of(false, true, true, false),
         when + R"(\[job1,3\]<stdout>:ab\n)" + when + R"(\[job1,3\]<stdout>:cd\n)"},
        {"with the rank", flags_of(false, true, false, true),
         when + R"(\[3\] ab\n)" + when + R"(\[3\] cd\n)"},
        {"in xml", flags_of(true, true, false, false),
         R"(<stdout rank="3" timestamp=")" + when + R"(">ab&#010;</stdout>\n)" +
             R"(<stdout rank="3" timestamp=")" + when + R"(">cd</stdout>\n)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = formatted(c.flags, src, 0x2, "ab\ncd");
        // regex_match has to cover the whole text, so a stray byte before, between or after the
        // two lines fails the case.
        EXPECT_TRUE(std::regex_match(text, std::regex(c.want))) << text;
    }
}

TEST(IofFormat, PayloadsLongerThanAChunkKeepEveryByte)
{
    // One line of 40000 bytes, newline included, which has to come back unchanged when no flags
    // are set.
    std::string plain(40000, 'p');
    plain[39999] = '\n';
    duva_iof_flags_t unset;
    memset(&unset, 0, sizeof(unset));
    EXPECT_EQ(plain, formatted(unset, proc_of("j", 0), 0x2, plain));
    // Every byte escaped: six times the payload, over many chunks.
    const std::string raw(40000, '\x01');
    const std::string text =
        formatted(flags_of(true, false, false, false), proc_of("j", 0), 0x2, raw);
    const std::string start = "<stdout rank=\"0\">";
    // The start tag has 17 characters, each byte becomes the six of "&#001;", and the end tag with
    // its newline has 10: 17 + 240000 + 10 = 240027. An element split at a chunk border would add
    // further tags and miss this size.
    ASSERT_EQ(start.size() + 6 * raw.size() + strlen("</stdout>\n"), text.size());
    EXPECT_EQ(0u, text.find(start));
    // The offset skips the start tag and 39998 escapes, so the 12 characters read are the last two
    // escapes before the end tag. The size was asserted first, because substr throws when its
    // offset lies past the end.
    EXPECT_EQ("&#001;&#001;", text.substr(start.size() + 6 * 39998, 12));
}

// A running server whose namespaces carry output-format attributes; the
// host's deliveries are written by the server itself.
class IofFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    }
    void TearDown() override { (void) DUVa_server_finalize(); }

    // Registers a namespace with its size, one output attribute given by key and value, and the
    // merge setting, which is passed even when false. A failed ASSERT leaves this helper but not
    // the test that called it.
    void job(const char *ns, const char *key, const std::string &value, bool merge = false)
    {
        duva_info_t info[3];
        memset(info, 0, sizeof(info));
        snprintf(info[0].key, sizeof(info[0].key), "%s", DUVA_JOB_SIZE);
        // The size decides how ranks are padded in paths: with 12 ranks the highest is 11, so rank
        // 5 is written as 05.
        const uint32_t twelve = 12;
        duva_value_load(&info[0].value, &twelve, DUVA_UINT32);
        snprintf(info[1].key, sizeof(info[1].key), "%s", key);
        duva_value_load(&info[1].value, value.c_str(), DUVA_STRING);
        snprintf(info[2].key, sizeof(info[2].key), "%s", DUVA_IOF_MERGE_STDERR_STDOUT);
        duva_value_load(&info[2].value, &merge, DUVA_BOOL);
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_nspace(ns, 0, info, 3, nullptr, nullptr));
        // The registration finished within the call, as its status says and as the null callback
        // requires, so the loaded values can be released here.
        for (duva_info_t &i : info) {
            duva_value_destruct(&i.value);
        }
    }

    // The text is a temporary in many of these calls and the byte object only borrows it, so the
    // server may not use that pointer after the call returns. With a null callback, the returned
    // status is the whole result.
    static duva_status_t deliver(const char *ns, duva_rank_t rank, duva_iof_channel_t channel,
                                 const std::string &text)
    {
        duva_proc_t src = proc_of(ns, rank);
        duva_byte_object_t bo{const_cast<char *>(text.data()), text.size()};
        return DUVa_server_IOF_deliver(&src, channel, &bo, nullptr, 0, nullptr, nullptr);
    }

    // The file's content once it is want; what it holds after the progress
    // loop has been drained 1000 times otherwise. The sinks write on the
    // progress thread as their descriptors become writable.
    std::string wait_for(const std::string &path, const std::string &want)
    {
        std::string got;
        // The limit makes a wrong result end the wait with the content found, so the caller's
        // comparison can show it instead of hanging.
        for (int turn = 0; turn < 1000; ++turn) {
            // Opened anew on each turn, because the file may not exist yet. A missing file reads
            // as empty, so this helper cannot prove that an empty file was created.
            std::ifstream in(path);
            std::stringstream ss;
            ss << in.rdbuf();
            got = ss.str();
            if (got == want) {
                break;
            }
            duva_test::drain_progress_thread();
        }
        return got;
    }

    duva_test::ScratchDir dir_;
};

TEST_F(IofFiles, TheDirectoryAndFileFormsGiveEachRankItsFiles)
{
    const std::string out = dir_.join("out");
    job("job1", DUVA_IOF_OUTPUT_TO_DIRECTORY, out);
    // Shares the output directory with job1, so the two are kept apart by the namespace in the
    // path. Merging sends this job's standard error to its standard output file.
    job("job2", DUVA_IOF_OUTPUT_TO_DIRECTORY, out, true);
    // In the file form the value is a prefix: "f/name" becomes "f/name.job3.05.out" and
    // "f/name.job3.05.err". The test does not create the directory "f" itself.
    job("job3", DUVA_IOF_OUTPUT_TO_FILE, dir_.join("f/name"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 5, 0x2, "out 5\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 5, 0x2, "more 5\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 5, 0x4, "err 5\n"));
    // Diagnostics have no file of their own and end up in the standard error file, after the line
    // delivered before them.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 5, 0x8, "diag 5\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 11, 0x2, "out 11\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job2", 5, 0x2, "out 5\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job2", 5, 0x4, "err 5\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job3", 5, 0x2, "out 5\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job3", 5, 0x4, "err 5\n"));
    const struct {
        std::string path;
        std::string want;
    } files[] = {
        {out + "/job1/rank.05/stdout", "out 5\nmore 5\n"},
        {out + "/job1/rank.05/stderr", "err 5\ndiag 5\n"},
        {out + "/job1/rank.11/stdout", "out 11\n"},
        {out + "/job2/rank.05/stdout", "out 5\nerr 5\n"},
        {dir_.join("f/name.job3.05.out"), "out 5\n"},
        {dir_.join("f/name.job3.05.err"), "err 5\n"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(f.want, wait_for(f.path, f.want));
    }
    struct stat st;
    // By now the merged standard error text has been seen in job2's stdout file, so a separate
    // stderr file would already have been made if there were one.
    EXPECT_NE(0, stat((out + "/job2/rank.05/stderr").c_str(), &st));
}

TEST_F(IofFiles, ANamespaceCannotLeadOutOfTheOutputDirectory)
{
    // Two levels deep, so that a path climbing out still lands inside the scratch directory, where
    // the checks below can find it: "../esc" and "a/../../esc" both lead from here to "deep/esc".
    const std::string out = dir_.join("deep/out");
    for (const char *ns : {"..", "../esc", "a/../../esc"}) {
        SCOPED_TRACE(ns);
        job(ns, DUVA_IOF_OUTPUT_TO_DIRECTORY, out);
        // Registering such a namespace succeeds, as job() asserts; the refusal comes when output
        // is delivered and a path would have to be built.
        EXPECT_EQ(DUVA_ERR_IOF_FAILURE, deliver(ns, 1, 0x2, "x\n"));
    }
    job("..", DUVA_IOF_OUTPUT_TO_FILE, dir_.join("deep/f"));
    struct stat st;
    EXPECT_NE(0, stat(dir_.join("deep/esc").c_str(), &st));
    EXPECT_NE(0, stat(dir_.join("esc").c_str(), &st));
    // This path resolves only if "deep/out" exists, so its failure shows that the refused
    // deliveries did not even create the output directory.
    EXPECT_NE(0, stat(dir_.join("deep/out/..").c_str(), &st));
}

TEST_F(IofFiles, AnEmptyPayloadDoesNotStopTheOutputAfterIt)
{
    const std::string out = dir_.join("out");
    job("job1", DUVA_IOF_OUTPUT_TO_DIRECTORY, out);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 1, 0x2, "before\n"));
    // Queued between two real payloads for the same file: a sink that took zero bytes as the end
    // of its output would lose the text after it.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 1, 0x2, ""));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("job1", 1, 0x2, "after\n"));
    const std::string want = "before\nafter\n";
    EXPECT_EQ(want, wait_for(out + "/job1/rank.01/stdout", want));
}

// A server process whose standard output is a pipe nobody reads until all
// of the output is queued: the writer meets a full pipe (the output is three
// times a pipe's size), and what is still queued at its finalisation is all
// written as the reader drains the pipe a little at a time.
TEST(IofFlush, OutputQueuedAtFinalisationReachesASlowReader)
{
    duva_test::ScratchDir dir;
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // A second pipe that carries one byte from the child, telling the parent that everything is
    // queued and reading may begin.
    int queued[2];
    ASSERT_EQ(0, pipe(queued));
    std::string want;
    for (int n = 0; n < 200; ++n) {
        // Each line has 1008 characters plus the digits of its number, 202090 in all. The changing
        // number and letter make a lost, repeated or swapped line visible in the comparison.
        want += "chunk " + std::to_string(n) + " " + std::string(1000, 'a' + n % 26) + "\n";
    }
    // The fork comes before DUVa_server_init, so the server and its progress thread exist in the
    // child alone.
    const pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (0 == pid) {
        // If the flush hangs, the alarm kills the child, so the parent's waitpid returns and
        // reports a status that is not a normal exit.
        alarm(60);
        close(p[0]);
        close(queued[0]);
        // Writes that do not block, so the sink meets a full pipe.
        (void) fcntl(p[1], F_SETFL, O_NONBLOCK);
        // Descriptor 1 now shares the open pipe and with it the non-blocking mode set above.
        dup2(p[1], 1);
        close(p[1]);
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0)) {
            // The exit codes tell the parent which step failed: 2 for the start, 3 for a delivery,
            // 4 for finalisation. _exit ends the child without running the exit handlers inherited
            // from the test program.
            _exit(2);
        }
        duva_proc_t src = proc_of("job", 0);
        std::istringstream in(want);
        for (std::string line; std::getline(in, line);) {
            // getline removes the newline, so it is put back to keep the delivered bytes equal to
            // want.
            line += "\n";
            // The buffer of line is reused on the next turn, so output still queued then cannot
            // depend on this pointer.
            duva_byte_object_t bo{line.data(), line.size()};
            if (DUVA_OPERATION_SUCCEEDED !=
                DUVa_server_IOF_deliver(&src, 0x2, &bo, nullptr, 0, nullptr, nullptr)) {
                _exit(3);
            }
        }
        // Everything is queued: the reader may start.
        (void) write(queued[1], "q", 1);
        close(queued[1]);
        _exit(DUVA_SUCCESS == DUVa_server_finalize() ? 0 : 4);
    }
    // The parent has to give up its own write ends; otherwise its reads would not see the end of
    // the data when the child exits.
    close(p[1]);
    close(queued[1]);
    pollfd ready{queued[0], POLLIN, 0};
    // A child that dies early also makes this poll return 1, since the pipe is then closed. The
    // read after it gets 0 bytes and reports the failure.
    EXPECT_EQ(1, poll(&ready, 1, 30000));
    char mark = 0;
    EXPECT_EQ(1, read(queued[0], &mark, 1));
    close(queued[0]);
    std::string got;
    // About half a line at a time, so the full pipe empties in small steps and the writer has to
    // resume many times.
    char buf[512];
    for (;;) {
        pollfd pfd{p[0], POLLIN, 0};
        if (1 != poll(&pfd, 1, 30000)) {
            break;
        }
        const ssize_t n = read(p[0], buf, sizeof(buf));
        // Zero is the end of the data after the child has exited, and a negative value is an
        // error; both end the loop, and the comparison below judges what arrived.
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    // Closed before waiting, so a child that is still writing after a timeout gets an error
    // instead of facing a full pipe that nobody reads.
    close(p[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
    // The sizes are compared first because two numbers make a readable failure; the contents go
    // through EXPECT_TRUE, which does not print both long strings.
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
}

} // namespace
