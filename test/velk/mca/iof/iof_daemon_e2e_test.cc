// A daemon process of a two-daemon runtime and this test as its master:
// the daemon's child writes to a pipe, and its output reaches the library
// in the daemon (which writes it out) and the master as tag-2 messages; the
// master's standard input reaches the child. The library's progress_thread
// runs beside the core's event base in both processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <duva_attributes.h>
#include <duva_server.h>

#include "support/scratch_dir.h"
#include "velk/core/event.h"
#include "velk/core/iof_master.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"

namespace
{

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

std::string output_of(velk_vpid_t rank)
{
    std::string out;
    for (const auto &r : velk_iof_master_log) {
        if (VELK_IOF_STDOUT == r.stream && r.source.rank == rank) {
            out += r.bytes;
        }
    }
    return out;
}

TEST(IofDaemon, ChildOutputReachesTheLibraryAndTheMasterAndInputTheChild)
{
    duva_test::ScratchDir dir;
    setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
    duva_info_t quiet;
    memset(&quiet, 0, sizeof(quiet));
    snprintf(quiet.key, sizeof(quiet.key), "%s", DUVA_IOF_LOCAL_OUTPUT);
    quiet.value.type = DUVA_BOOL;
    quiet.value.data.flag = false;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, &quiet, 1));

    uint16_t master_port = 0;
    uint16_t daemon_port = 0;
    const int master_fd = listening_socket(&master_port);
    const int daemon_fd = listening_socket(&daemon_port);
    ASSERT_LE(0, master_fd);
    ASSERT_LE(0, daemon_fd);
    ASSERT_EQ(0, velk_core_init("daemons", 2, 0, master_fd, &master_port));
    velk_rml_set_contact(1, daemon_port);
    ASSERT_EQ(0, velk_iof_master_module.init());

    const std::string out_path = dir.join("daemon.out");
    const pid_t daemon = fork();
    if (0 == daemon) {
        FILE *f = freopen(out_path.c_str(), "w", stdout);
        (void) f;
        const std::string mport = std::to_string(master_port);
        const std::string dfd = std::to_string(daemon_fd);
        execl(VELK_IOF_DAEMON, "velk_iof_daemon", mport.c_str(), dfd.c_str(),
              "echo hello from app.0; read line; echo got: $line", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(daemon_fd);
    ASSERT_LT(0, daemon);

    // The child's first line reaches the master; the master answers on its
    // standard input, and the child's answer comes back.
    const bool hello = velk_progress_until(
        [] { return std::string::npos != output_of(0).find("hello from app.0\n"); }, 30.0);
    if (hello) {
        velk_process_name_t app = {};
        snprintf(app.nspace, sizeof(app.nspace), "%s", "app");
        app.rank = 0;
        EXPECT_EQ(0, velk_iof_master_send_stdin(
                         1, &app, reinterpret_cast<const unsigned char *>("ping\n"), 5));
    }
    const bool answer =
        hello && velk_progress_until(
                     [] { return std::string::npos != output_of(0).find("got: ping\n"); }, 30.0);
    int status = -1;
    const bool ended =
        velk_progress_until([&] { return daemon == waitpid(daemon, &status, WNOHANG); }, 30.0);
    if (!ended) {
        kill(daemon, SIGKILL);
        waitpid(daemon, &status, 0);
    }
    EXPECT_TRUE(hello);
    EXPECT_TRUE(answer) << output_of(0);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
    EXPECT_EQ("hello from app.0\ngot: ping\n", output_of(0));
    for (const auto &r : velk_iof_master_log) {
        EXPECT_EQ(1u, r.sender.rank);
        EXPECT_STREQ("app", r.source.nspace);
    }
    // The daemon's library wrote the same output (it writes what it is
    // handed when it writes forwarded output locally).
    const std::string written = duva_test::read_file(out_path);
    EXPECT_NE(std::string::npos, written.find("hello from app.0")) << written;
    EXPECT_NE(std::string::npos, written.find("got: ping")) << written;

    (void) velk_iof_master_module.finalize();
    velk_core_finalize();
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
}

} // namespace
