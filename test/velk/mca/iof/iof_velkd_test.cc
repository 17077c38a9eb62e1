// The daemon's output forwarding on the core's event base, in one process
// that is both the daemon and the master (its messages to the master come
// back to itself) and runs the library as a server: children's output
// reaches the master, each stream ends on its own, output complete is
// announced once, a regular file is read on a time-out, and standard input
// is written with flow control kept per child. The library's progress_thread
// runs beside the core's event base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <duva_data.h>
#include <duva_server.h>

#include "support/scratch_dir.h"
#include "velk/core/event.h"
#include "velk/core/iof_master.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"
#include "velk/mca/iof/base/base.h"
#include "velk/mca/iof/velkd/iof_velkd.h"

namespace
{

// Drives the daemon's forwarding module directly and judges it by what the master side records.
// The fixture brings up the library's server, a one-daemon runtime and both the master's and the
// daemon's modules; a test then plays the child by holding the far ends of pipes whose near ends
// it hands to push or pull. Nothing moves until the event loop turns, so a test acts, runs the
// loop until a condition holds, then looks at the master's log, the observed process states or the
// module's own process list. The last test needs no fixture and checks only which module is
// selected.
constexpr double kWait = 20.0;

velk_process_name_t app(velk_vpid_t rank)
{
    velk_process_name_t n = {};
    snprintf(n.nspace, sizeof(n.nspace), "%s", "app");
    n.rank = rank;
    return n;
}

// Holds copies of the name and state, so a record stays usable after the activation passed to the
// observer is gone.
struct Activation {
    velk_process_name_t name;
    int state;
};
// At namespace scope so that the observer, a plain function, and the tests' captureless lambdas
// can reach it. It outlives a single test, hence the clearing in SetUp.
std::vector<Activation> proc_states;

// Keeps process activations of whatever state and drops those of jobs, so a size of 1 means that
// exactly one process activation happened, not merely one of the expected kind.
void observe(const velk_state_activation_t *act, void *)
{
    if (!act->is_job) {
        proc_states.push_back({act->name, act->proc_state});
    }
}

class IofVelkd : public testing::Test
{
  protected:
    // The order matters: the directories are put in the environment before the server starts, the
    // core is up before the job is recorded, and the modules come last because they work on all of
    // these. A failed ASSERT leaves the function at once, so later steps can rely on earlier ones.
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        uint16_t port = 0;
        // A job of one daemon with this process as rank 0, which is why messages sent to daemon 0
        // come back here. No listening socket is passed (-1), and the port is not used afterwards.
        ASSERT_EQ(0, velk_core_init("daemons", 1, 0, -1, &port));
        velk_process_info.proc_type = VELK_PROC_TYPE_DAEMON;
        // Indexed by the child's rank, with the daemon's rank as the value: children 0 and 1 of
        // "app" both belong to daemon 0, this process.
        const velk_vpid_t hosts[] = {0, 0};
        ASSERT_NE(nullptr, velk_records_add_job("app", 2, hosts));
        proc_states.clear();
        velk_state_set_observer(observe, nullptr, false);
        ASSERT_EQ(0, velk_iof_master_module.init());
        ASSERT_EQ(0, velk_iof_velkd_module.init());
    }
    void TearDown() override
    {
        (void) velk_iof_velkd_module.finalize();
        (void) velk_iof_master_module.finalize();
        // Runs what the two finalize calls may have left on the event base while the core still
        // exists; after velk_core_finalize there is no loop to run it.
        velk_progress_drain();
        velk_state_set_observer(nullptr, nullptr, false);
        velk_core_finalize();
        EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
        // The child's ends are closed last, when no reader or sink is left that could take the
        // closing for an end of stream or a broken pipe.
        for (int fd : fds_) {
            close(fd);
        }
    }
    // A pipe whose ends the test closes at the end unless handed over.
    void make_pipe(int p[2], bool small = false)
    {
        ASSERT_EQ(0, pipe(p));
        if (small) {
            // Linux rounds the capacity up to at least one page and returns the size it set, so
            // any result that is not negative is a success.
            ASSERT_LE(0, fcntl(p[1], F_SETPIPE_SZ, 4096));
        }
    }
    // Only for descriptors that stay with the test. An end accepted by push or pull belongs to the
    // module, and keeping it here too would close it twice.
    void keep(int fd) { fds_.push_back(fd); }
    // Returns null when the module has no entry for the child. The entry is the module's and can
    // vanish as streams close, so look it up again after running the loop instead of holding the
    // pointer.
    static velk_iof_proc_t *entry(velk_vpid_t rank)
    {
        const velk_process_name_t name = app(rank);
        velk_iof_proc_t *p;
        VELK_LIST_FOREACH(p, &velk_iof_velkd_component.procs, velk_iof_proc_t)
        {
            if (velk_name_match(&p->name, &name)) {
                return p;
            }
        }
        return nullptr;
    }
    // Joins the chunks in the order they were logged, so a comparison does not depend on how the
    // reads split the stream: "hel" and "lo\n" count as "hello\n".
    static std::string output_of(velk_vpid_t rank, velk_iof_tag_t stream)
    {
        std::string out;
        for (const auto &r : velk_iof_master_log) {
            if (r.stream == stream && r.source.rank == rank) {
                out += r.bytes;
            }
        }
        return out;
    }
    // Counts messages, not bytes. Flow control messages are logged with their tag in the stream
    // field, so XOFF and XON can be counted like output.
    static int count(velk_iof_tag_t flow)
    {
        int n = 0;
        for (const auto &r : velk_iof_master_log) {
            n += r.stream == flow ? 1 : 0;
        }
        return n;
    }
    // The number of items waiting in the child's input sink. -1 means there is no entry or no
    // sink, which keeps a closed input apart from an empty queue (0).
    static int queued(velk_vpid_t rank)
    {
        velk_iof_proc_t *p = entry(rank);
        return (nullptr == p || nullptr == p->stdinev) ? -1 : p->stdinev->wev->numoutputs;
    }
    // The first argument of the send is the daemon, always rank 0 here; rank picks the child and
    // may be the wildcard. An empty string sends an item of zero bytes, which closes the input.
    static void send_stdin(velk_vpid_t rank, const std::string &bytes)
    {
        const velk_process_name_t target = app(rank);
        ASSERT_EQ(0, velk_iof_master_send_stdin(
                         0, &target, reinterpret_cast<const unsigned char *>(bytes.data()),
                         static_cast<int>(bytes.size())));
    }
    // Fills a pipe whose capacity is one page.
    static void fill(int wfd)
    {
        // Without O_NONBLOCK the second write below would block for good, as nobody reads the
        // pipe. The existing flags are read first so that they are kept.
        ASSERT_LE(0, fcntl(wfd, F_SETFL, fcntl(wfd, F_GETFL) | O_NONBLOCK));
        const std::string page(4096, 'f');
        ASSERT_EQ(4096, write(wfd, page.data(), page.size()));
        // Proves that the pipe is full, so that input sent later has to queue. This relies on
        // pages of 4096 bytes: with larger ones the extra byte would fit.
        ASSERT_EQ(-1, write(wfd, "x", 1));
    }

    duva_test::ScratchDir dir_;
    std::vector<int> fds_;
};

TEST_F(IofVelkd, OutputReachesTheMasterWithItsSource)
{
    int out[2];
    int err[2];
    make_pipe(out);
    make_pipe(err);
    const velk_process_name_t name = app(1);
    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDOUT, out[0]));
    // The readers start once both streams are known.
    EXPECT_FALSE(entry(1)->revstdout->active);
    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDERR, err[0]));
    EXPECT_TRUE(entry(1)->revstdout->active);
    EXPECT_TRUE(entry(1)->revstderr->active);

    ASSERT_EQ(6, write(out[1], "hello\n", 6));
    ASSERT_EQ(5, write(err[1], "oops\n", 5));
    ASSERT_TRUE(velk_progress_until(
        [] {
            return "hello\n" == output_of(1, VELK_IOF_STDOUT) &&
                   "oops\n" == output_of(1, VELK_IOF_STDERR);
        },
        kWait));
    for (const auto &r : velk_iof_master_log) {
        EXPECT_STREQ("app", r.source.nspace);
        EXPECT_EQ(0u, r.sender.rank);
    }

    // Both streams at their end: output complete, once.
    close(out[1]);
    close(err[1]);
    // Waiting ends at the first activation; the drain that follows gives a second one the chance
    // to show up before the count is checked.
    ASSERT_TRUE(velk_progress_until([] { return !proc_states.empty(); }, kWait));
    velk_progress_drain();
    ASSERT_EQ(1u, proc_states.size());
    EXPECT_EQ(VELK_PROC_STATE_IOF_COMPLETE, proc_states[0].state);
    EXPECT_EQ(1u, proc_states[0].name.rank);
    // The entry itself outlives its readers here: reaching the end of both streams releases the
    // readers, while close on the streams removes the entry too, as the next test shows.
    EXPECT_EQ(nullptr, entry(1)->revstdout);
    EXPECT_EQ(nullptr, entry(1)->revstderr);
}

TEST_F(IofVelkd, ClosingStandardErrorKeepsStandardOutputFlowing)
{
    int out[2];
    int err[2];
    make_pipe(out);
    make_pipe(err);
    keep(out[1]);
    keep(err[1]);
    const velk_process_name_t name = app(0);
    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDOUT, out[0]));
    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDERR, err[0]));
    ASSERT_EQ(0, velk_iof_velkd_module.close(&name, VELK_IOF_STDERR));
    ASSERT_NE(nullptr, entry(0));
    EXPECT_EQ(nullptr, entry(0)->revstderr);
    ASSERT_NE(nullptr, entry(0)->revstdout);

    // A child that writes more than a pipe holds is not blocked: its
    // standard output is still read.
    const std::string big(200000, 'o');
    size_t written = 0;
    // The test writes and the module reads on the same thread, so a blocking write to a full pipe
    // would stop the loop that has to empty it.
    ASSERT_LE(0, fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK));
    ASSERT_TRUE(velk_progress_until(
        [&] {
            // The condition doubles as the child: each time it is evaluated it tops up the pipe,
            // and the loop reads in between. A write refused because the pipe is full returns -1
            // and counts as 0 bytes.
            if (written < big.size()) {
                const ssize_t n = write(out[1], big.data() + written, big.size() - written);
                written += n > 0 ? static_cast<size_t>(n) : 0;
            }
            return big == output_of(0, VELK_IOF_STDOUT);
        },
        kWait));
    // Standard output is still open, so closing standard error alone must not announce output
    // complete.
    EXPECT_TRUE(proc_states.empty());

    // Closing standard output too removes the entry.
    ASSERT_EQ(0, velk_iof_velkd_module.close(&name, VELK_IOF_STDOUT));
    EXPECT_EQ(nullptr, entry(0));
}

TEST_F(IofVelkd, RegularFileIsReadOnATimeOut)
{
    const std::string path = dir_.join("out.txt");
    dir_.write_file("out.txt", "written before the daemon looked\n");
    const int file = open(path.c_str(), O_RDONLY);
    ASSERT_LE(0, file);
    int err[2];
    make_pipe(err);
    keep(err[1]);
    const velk_process_name_t name = app(1);
    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDOUT, file));
    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDERR, err[0]));
    // A regular file gives no readiness events (epoll refuses it), so its reader has to be marked
    // for the time-out, while the pipe's reader waits on its descriptor.
    EXPECT_TRUE(entry(1)->revstdout->always_readable);
    EXPECT_FALSE(entry(1)->revstderr->always_readable);
    ASSERT_TRUE(velk_progress_until(
        [] { return "written before the daemon looked\n" == output_of(1, VELK_IOF_STDOUT); },
        kWait));
    // The file's end releases its reader; the pipe's stays.
    ASSERT_TRUE(velk_progress_until([] { return nullptr == entry(1)->revstdout; }, kWait));
    EXPECT_NE(nullptr, entry(1)->revstderr);
    EXPECT_TRUE(proc_states.empty());
}

TEST_F(IofVelkd, BackedUpInputHoldsTheMasterUntilItDrainsTo49)
{
    int in[2];
    make_pipe(in, true);
    keep(in[0]);
    // Filled before the sink exists, so not one item gets through and item i leaves exactly i in
    // the queue.
    fill(in[1]);
    const velk_process_name_t name = app(0);
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name, VELK_IOF_STDIN, in[1]));

    const std::string page(4096, 'i');
    // Going on to 54 shows that items 52 to 54 send no further XOFF, and also that sending still
    // works while the master is marked as held.
    for (int i = 1; i <= 54; ++i) {
        send_stdin(0, page);
        ASSERT_TRUE(velk_progress_until([i] { return i == queued(0); }, kWait)) << i;
        velk_progress_drain();
        // The 51st queued item holds the master back, once.
        EXPECT_EQ(i > 50 ? 1 : 0, count(VELK_IOF_XOFF)) << i;
    }
    EXPECT_TRUE(velk_iof_master_held);
    EXPECT_EQ(0, count(VELK_IOF_XON));

    // The child reads one page at a time; each lets one item through.
    ASSERT_LE(0, fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK));
    char buf[4096];
    // The first read takes the filler page, which lets item 1 into the pipe: 54 - 1 = 53 left. The
    // fifth read leaves 49 and brings the XON; at 50 there is none yet, and going down to 45 shows
    // that it is not repeated.
    for (int left = 53; left >= 45; --left) {
        ASSERT_EQ(4096, read(in[0], buf, sizeof(buf)));
        ASSERT_TRUE(velk_progress_until([left] { return left == queued(0); }, kWait)) << left;
        velk_progress_drain();
        EXPECT_EQ(left <= 49 ? 1 : 0, count(VELK_IOF_XON)) << left;
    }
    EXPECT_FALSE(velk_iof_master_held);
    EXPECT_EQ(1, count(VELK_IOF_XOFF));
}

// Flow control is per child: with two children backed up, the master goes
// on only once the second of them has drained too.
TEST_F(IofVelkd, TwoBackedUpChildrenReleaseTheMasterOnlyOnceBothDrained)
{
    int a[2];
    int b[2];
    make_pipe(a, true);
    make_pipe(b, true);
    keep(a[0]);
    keep(b[0]);
    fill(a[1]);
    fill(b[1]);
    const velk_process_name_t name_a = app(0);
    const velk_process_name_t name_b = app(1);
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name_a, VELK_IOF_STDIN, a[1]));
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name_b, VELK_IOF_STDIN, b[1]));

    const std::string page(4096, 'i');
    for (const velk_vpid_t rank : {0u, 1u}) {
        for (int i = 1; i <= 51; ++i) {
            send_stdin(rank, page);
            ASSERT_TRUE(velk_progress_until([&] { return i == queued(rank); }, kWait)) << i;
        }
    }
    velk_progress_drain();
    // The second child passes the limit while the master is already held, so both backlogs
    // together cost one XOFF.
    EXPECT_EQ(1, count(VELK_IOF_XOFF));
    EXPECT_TRUE(velk_iof_master_held);

    // Each child reads until its queue is empty.
    auto drain_child = [&](int rfd, velk_vpid_t rank) {
        ASSERT_LE(0, fcntl(rfd, F_SETFL, fcntl(rfd, F_GETFL) | O_NONBLOCK));
        ASSERT_TRUE(velk_progress_until(
            [&] {
                // Reads without blocking and ignores the result, since the pipe may be empty until
                // the sink refills it. Only the queue's length ends the loop; the last pages may
                // still be in the pipe.
                char buf[4096];
                (void) !read(rfd, buf, sizeof(buf));
                return 0 == queued(rank);
            },
            kWait));
        velk_progress_drain();
    };
    drain_child(a[0], 0);
    EXPECT_EQ(0, count(VELK_IOF_XON)) << "the second child still holds the master back";
    EXPECT_TRUE(velk_iof_master_held);
    drain_child(b[0], 1);
    EXPECT_EQ(1, count(VELK_IOF_XON));
    EXPECT_FALSE(velk_iof_master_held);
    EXPECT_EQ(1, count(VELK_IOF_XOFF));
}

TEST_F(IofVelkd, OneChildsBrokenInputStopsNoOtherChild)
{
    int a[2];
    int b[2];
    make_pipe(a, true);
    make_pipe(b);
    keep(b[0]);
    fill(a[1]);
    const velk_process_name_t name_a = app(0);
    const velk_process_name_t name_b = app(1);
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name_a, VELK_IOF_STDIN, a[1]));
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name_b, VELK_IOF_STDIN, b[1]));

    // Child a backs up and holds the master back.
    for (int i = 1; i <= 51; ++i) {
        // The queue is limited by items, not bytes: 51 items of 4 bytes hold the master back just
        // as 51 pages do.
        send_stdin(0, "to a");
    }
    ASSERT_TRUE(velk_progress_until([] { return 1 == count(VELK_IOF_XOFF); }, kWait));

    // Child a goes away: its input is dropped and it no longer holds the
    // master back.
    close(a[0]);
    // With no reader left, the sink's write fails with EPIPE. That comes back as an error and does
    // not kill the process because SetUp ignores SIGPIPE.
    ASSERT_TRUE(velk_progress_until([] { return 1 == count(VELK_IOF_XON); }, kWait));
    EXPECT_EQ(nullptr, entry(0)->stdinev);
    EXPECT_FALSE(velk_iof_master_held);

    // Child b's input still flows, and a write error of its own would hold
    // nothing back.
    send_stdin(1, "to b");
    std::string got;
    ASSERT_LE(0, fcntl(b[0], F_SETFL, fcntl(b[0], F_GETFL) | O_NONBLOCK));
    ASSERT_TRUE(velk_progress_until(
        [&] {
            char buf[64];
            const ssize_t n = read(b[0], buf, sizeof(buf));
            got.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
            return "to b" == got;
        },
        kWait));
    EXPECT_EQ(1, count(VELK_IOF_XOFF));
}

TEST_F(IofVelkd, InputToTheWildcardRankReachesEveryChildAndAnEmptyItemCloses)
{
    int a[2];
    int b[2];
    make_pipe(a);
    make_pipe(b);
    keep(a[0]);
    keep(b[0]);
    const velk_process_name_t name_a = app(0);
    const velk_process_name_t name_b = app(1);
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name_a, VELK_IOF_STDIN, a[1]));
    ASSERT_EQ(0, velk_iof_velkd_module.pull(&name_b, VELK_IOF_STDIN, b[1]));
    send_stdin(VELK_VPID_WILDCARD, "all");
    // The empty item takes its place behind "all", so the bytes are written before the sink
    // closes.
    send_stdin(VELK_VPID_WILDCARD, "");
    ASSERT_TRUE(velk_progress_until(
        [] { return nullptr == entry(0)->stdinev && nullptr == entry(1)->stdinev; }, kWait));
    for (int fd : {a[0], b[0]}) {
        char buf[16];
        // These reads may block, but the wait above ended only once both sinks were gone, so the
        // bytes and the end of input are already there.
        ASSERT_EQ(3, read(fd, buf, sizeof(buf)));
        EXPECT_EQ("all", std::string(buf, 3));
        // The sink closed the child's end: end of input.
        EXPECT_EQ(0, read(fd, buf, sizeof(buf)));
    }
}

TEST_F(IofVelkd, RefusalsAndCompletion)
{
    int p[2];
    make_pipe(p);
    keep(p[1]);
    const velk_process_name_t name = app(0);
    // Only standard input can be pulled. After the refusal the descriptor is still the test's,
    // which is why it was kept.
    EXPECT_EQ(-8, velk_iof_velkd_module.pull(&name, VELK_IOF_STDOUT, p[1]));
    velk_process_name_t stranger = app(0);
    snprintf(stranger.nspace, sizeof(stranger.nspace), "%s", "nojob");
    testing::internal::CaptureStderr();
    // A name whose job is not recorded is refused without taking the descriptor, so the same p[0]
    // can be pushed below. The error is also printed, hence the captured standard error.
    EXPECT_EQ(VELK_ERR_NOT_FOUND, velk_iof_velkd_module.push(&stranger, VELK_IOF_STDOUT, p[0]));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("VELK ERROR"));
    EXPECT_EQ(nullptr, entry(0));

    ASSERT_EQ(0, velk_iof_velkd_module.push(&name, VELK_IOF_STDOUT, p[0]));
    ASSERT_NE(nullptr, entry(0));
    velk_job_t *job = velk_get_job_data_object("app");
    ASSERT_NE(nullptr, job);
    // Completing the job removes its entries even though standard output has not ended and
    // standard error was never pushed.
    velk_iof_velkd_module.complete(job);
    EXPECT_EQ(nullptr, entry(0));
}

TEST_F(IofVelkd, StandardInputMessagesAreChecked)
{
    struct Case {
        const char *label;
        uint16_t stream;
        bool with_target;
        int nbytes;
        int rc;
    };
    // The message is the stream, the target, then the bytes. 4096 bytes are the most accepted and
    // 4097 one too many; "no target" ends after the stream, so unpacking runs out of data; "output
    // stream" is refused for its tag alone, the rest being well formed.
    const Case cases[] = {
        {"input", VELK_IOF_STDIN, true, 10, 0},
        {"largest", VELK_IOF_STDIN, true, 4096, 0},
        {"output stream", VELK_IOF_STDOUT, true, 10, VELK_ERR_IOF_BAD_STREAM},
        {"no target", VELK_IOF_STDIN, false, 0, DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
        {"too many bytes", VELK_IOF_STDIN, true, 4097, DUVA_ERR_UNPACK_INADEQUATE_SPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        duva_data_buffer_t *buf = velk_buffer_new();
        uint16_t stream = c.stream;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, buf, &stream, 1, DUVA_UINT16));
        if (c.with_target) {
            velk_process_name_t t = app(1);
            // Packed as a DUVA_PROC through an untyped pointer, so velk_process_name_t must keep
            // the layout of duva_proc_t.
            ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, buf, &t, 1, DUVA_PROC));
            std::string bytes(static_cast<size_t>(c.nbytes), 'b');
            ASSERT_EQ(DUVA_SUCCESS,
                      DUVa_Data_pack(nullptr, buf, bytes.data(), c.nbytes, DUVA_BYTE));
        }
        velk_process_name_t target = {};
        unsigned char data[VELK_IOF_BASE_MSG_MAX];
        int n = -1;
        EXPECT_EQ(c.rc, velk_iof_velkd_decode_stdin(buf, &target, data, &n));
        if (0 == c.rc) {
            EXPECT_EQ(c.nbytes, n);
            EXPECT_EQ(1u, target.rank);
        }
        velk_buffer_free(buf);
    }
}

TEST(IofSelect, DaemonsTakeVelkdAndTheMasterItsOwn)
{
    struct Case {
        uint32_t type;
        velk_iof_base_module_t *module;
    };
    // A process that is neither daemon nor master (type 0) gets no module: the selection reports
    // not found and leaves the pointer null.
    const Case cases[] = {
        {VELK_PROC_TYPE_DAEMON, &velk_iof_velkd_module},
        {VELK_PROC_TYPE_MASTER, &velk_iof_master_module},
        {0, nullptr},
    };
    for (const Case &c : cases) {
        // The type is set before the framework opens, and each round closes it again, so that no
        // choice carries over to the next case.
        velk_process_info.proc_type = c.type;
        ASSERT_EQ(0, velk_iof_base_open());
        velk_mca_base_module_t *module = nullptr;
        const velk_mca_base_component_t *component = nullptr;
        const int rc = velk_mca_base_select("iof", velk_iof_base_framework.framework_output,
                                            &velk_iof_base_framework, &module, &component);
        EXPECT_EQ(nullptr == c.module ? VELK_ERR_NOT_FOUND : 0, rc);
        EXPECT_EQ(reinterpret_cast<velk_mca_base_module_t *>(c.module), module);
        EXPECT_EQ(0, velk_iof_base_close());
    }
    // The process type is global, so it is reset for whatever test runs next in this process.
    velk_process_info.proc_type = 0;
}

} // namespace
