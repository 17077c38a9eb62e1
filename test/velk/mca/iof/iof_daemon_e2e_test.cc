// A daemon process of a two-daemon runtime and this test as its master:
// the daemon's child writes to a pipe, and its output reaches the library
// in the daemon (which writes it out, and hands it to a tool that pulled
// it) and the master as tag-2 messages; the master's standard input
// reaches the child. The library's progress_thread runs beside the core's
// event base in both processes; the tool is a process of its own connected
// to the daemon's library over loopback TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <duva_attributes.h>
#include <duva_server.h>

#include "support/child_wait.h"
#include "support/scratch_dir.h"
#include "velk/core/event.h"
#include "velk/core/iof_master.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"

namespace
{

constexpr double kWait = 30.0;
constexpr int kWaitMs = 30000;

int listening_socket(uint16_t *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || 0 != bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) ||
        0 != listen(fd, 16)) {
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

std::string output_of(velk_vpid_t rank, velk_iof_tag_t stream)
{
    std::string out;
    for (const auto &r : velk_iof_master_log) {
        if (stream == r.stream && r.source.rank == rank) {
            out += r.bytes;
        }
    }
    return out;
}

// Reads one line from fd (without its newline), waiting on the descriptor
// at most until the deadline; false on a time-out or the end.
bool read_line(int fd, std::string *line, std::chrono::steady_clock::time_point until)
{
    line->clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd = {fd, POLLIN, 0};
        if (left <= 0 || 1 != poll(&pfd, 1, static_cast<int>(left))) {
            return false;
        }
        char c;
        if (1 != read(fd, &c, 1)) {
            return false;
        }
        if ('\n' == c) {
            return true;
        }
        *line += c;
    }
}

std::chrono::steady_clock::time_point deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
}

// This test process is the master (rank 0 of the daemons' job) and runs
// the library as a server that writes no output of its own.
class IofDaemon : public testing::Test
{
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        duva_info_t quiet;
        memset(&quiet, 0, sizeof(quiet));
        snprintf(quiet.key, sizeof(quiet.key), "%s", DUVA_IOF_LOCAL_OUTPUT);
        quiet.value.type = DUVA_BOOL;
        quiet.value.data.flag = false;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, &quiet, 1));
        uint16_t daemon_port = 0;
        const int master_fd = listening_socket(&master_port_);
        daemon_fd_ = listening_socket(&daemon_port);
        ASSERT_LE(0, master_fd);
        ASSERT_LE(0, daemon_fd_);
        ASSERT_EQ(0, velk_core_init("daemons", 2, 0, master_fd, &master_port_));
        velk_rml_set_contact(1, daemon_port);
        ASSERT_EQ(0, velk_iof_master_module.init());
    }
    void TearDown() override
    {
        for (pid_t pid : {tool_, daemon_}) {
            if (0 < pid) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        for (int fd : {daemon_fd_, control_, tool_out_}) {
            if (0 <= fd) {
                close(fd);
            }
        }
        (void) velk_iof_master_module.finalize();
        velk_core_finalize();
        EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    }

    // Starts the daemon, whose child runs command; its standard output goes
    // to out_path. With control, the daemon gets a control socket: it
    // writes its server's address there and ends only once it is closed.
    void start_daemon(const std::string &command, bool control)
    {
        int pair[2] = {-1, -1};
        if (control) {
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
            ASSERT_EQ(0, fcntl(pair[1], F_SETFD, 0));
        }
        daemon_ = fork();
        if (0 == daemon_) {
            FILE *f = freopen(out_path().c_str(), "w", stdout);
            (void) f;
            const std::string mport = std::to_string(master_port_);
            const std::string dfd = std::to_string(daemon_fd_);
            const std::string cfd = std::to_string(pair[1]);
            execl(VELK_IOF_DAEMON, "velk_iof_daemon", mport.c_str(), dfd.c_str(), command.c_str(),
                  control ? cfd.c_str() : nullptr, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(daemon_fd_);
        daemon_fd_ = -1;
        if (control) {
            close(pair[1]);
            control_ = pair[0];
        }
        ASSERT_LT(0, daemon_);
    }

    // Starts the tool against the daemon's library; its reports come
    // through a pipe.
    void start_tool(const std::string &uri, const std::string &want_out,
                    const std::string &want_err)
    {
        int p[2];
        ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
        tool_ = fork();
        if (0 == tool_) {
            dup2(p[1], 1);
            execl(VELK_IOF_TOOL, "velk_iof_tool", uri.c_str(), want_out.c_str(), want_err.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(p[1]);
        tool_out_ = p[0];
        ASSERT_LT(0, tool_);
    }

    // Runs the master's loop until the daemon has ended (its pidfd tells)
    // and reaps it; false after the time limit.
    bool daemon_ended(int *status)
    {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, daemon_, 0));
        if (fd < 0) {
            return false;
        }
        bool ended = false;
        velk_event_t *ev = velk_event_new();
        const bool armed =
            nullptr != ev &&
            0 == velk_event_assign(
                     ev, velk_event_base, fd, VELK_EV_READ,
                     [](int, short, void *arg) { *static_cast<bool *>(arg) = true; }, &ended) &&
            0 == velk_event_add(ev, nullptr);
        const bool done = armed && velk_progress_until([&] { return ended; }, kWait);
        velk_event_free(ev);
        close(fd);
        if (done && daemon_ == waitpid(daemon_, status, 0)) {
            daemon_ = -1;
            return true;
        }
        return false;
    }

    std::string out_path() const { return dir_.join("daemon.out"); }

    duva_test::ScratchDir dir_;
    uint16_t master_port_ = 0;
    int daemon_fd_ = -1;
    int control_ = -1;
    int tool_out_ = -1;
    pid_t daemon_ = -1;
    pid_t tool_ = -1;
};

TEST_F(IofDaemon, ChildOutputReachesTheLibraryAndTheMasterAndInputTheChild)
{
    start_daemon("echo hello from app.0; read line; echo got: $line", false);

    // The child's first line reaches the master; the master answers on its
    // standard input, and the child's answer comes back.
    const bool hello = velk_progress_until(
        [] {
            return std::string::npos != output_of(0, VELK_IOF_STDOUT).find("hello from app.0\n");
        },
        kWait);
    if (hello) {
        velk_process_name_t app = {};
        snprintf(app.nspace, sizeof(app.nspace), "%s", "app");
        app.rank = 0;
        EXPECT_EQ(0, velk_iof_master_send_stdin(
                         1, &app, reinterpret_cast<const unsigned char *>("ping\n"), 5));
    }
    const bool answer =
        hello &&
        velk_progress_until(
            [] { return std::string::npos != output_of(0, VELK_IOF_STDOUT).find("got: ping\n"); },
            kWait);
    int status = -1;
    ASSERT_TRUE(daemon_ended(&status));
    EXPECT_TRUE(hello);
    EXPECT_TRUE(answer) << output_of(0, VELK_IOF_STDOUT);
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
    EXPECT_EQ("hello from app.0\ngot: ping\n", output_of(0, VELK_IOF_STDOUT));
    for (const auto &r : velk_iof_master_log) {
        EXPECT_EQ(1u, r.sender.rank);
        EXPECT_STREQ("app", r.source.nspace);
    }
    // The daemon's library wrote the same output (it writes what it is
    // handed when it writes forwarded output locally).
    const std::string written = duva_test::read_file(out_path());
    EXPECT_NE(std::string::npos, written.find("hello from app.0")) << written;
    EXPECT_NE(std::string::npos, written.find("got: ping")) << written;
}

// A tool connected to the daemon's library pulls the child's output: each
// stream reaches it on its own channel with the child as its source, and
// the master gets the same bytes as tag-2 messages.
TEST_F(IofDaemon, ChildOutputReachesAToolThatPulledItFromTheDaemonsLibrary)
{
    // The child writes nothing before its input comes, and that comes only
    // once the tool's pull is registered: every byte is delivered live.
    start_daemon("read line; echo got: $line; echo oops >&2", true);
    std::string uri;
    ASSERT_TRUE(read_line(control_, &uri, deadline()));
    ASSERT_FALSE(uri.empty());
    start_tool(uri, "got: ping\n", "oops\n");
    std::string line;
    ASSERT_TRUE(read_line(tool_out_, &line, deadline()));
    ASSERT_EQ(0u, line.rfind("pulled ", 0)) << line;
    ASSERT_LE(0, atoi(line.c_str() + 7)) << line;

    velk_process_name_t app = {};
    snprintf(app.nspace, sizeof(app.nspace), "%s", "app");
    app.rank = 0;
    ASSERT_EQ(0, velk_iof_master_send_stdin(1, &app,
                                            reinterpret_cast<const unsigned char *>("ping\n"), 5));
    EXPECT_TRUE(velk_progress_until(
        [] {
            return "got: ping\n" == output_of(0, VELK_IOF_STDOUT) &&
                   "oops\n" == output_of(0, VELK_IOF_STDERR);
        },
        kWait))
        << output_of(0, VELK_IOF_STDOUT) << output_of(0, VELK_IOF_STDERR);

    // The tool's report: everything on its channel, nothing else.
    std::vector<std::string> report;
    while (read_line(tool_out_, &line, deadline())) {
        report.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"out got: ping\\n", "err oops\\n", "strangers 0"}), report);
    int status = -1;
    ASSERT_TRUE(duva_test::reap_within(tool_, kWaitMs, &status));
    tool_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;

    // Released, the daemon ends once its child has.
    close(control_);
    control_ = -1;
    ASSERT_TRUE(daemon_ended(&status));
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
}

} // namespace
