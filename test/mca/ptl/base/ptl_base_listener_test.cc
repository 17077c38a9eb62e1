// A real server on loopback: the library's runtime started as a server, its
// listener thread and progress thread running, and clients and tools in
// forked processes that run the connecting side of the handshake. The host
// is the stand-in of test/support/host_standin.h.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "duva_attributes.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "server/core/server_records.h"
#include "support/child_io.h"
#include "support/heap_count.h"
#include "support/host_standin.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::read_all;

using duva_test::heap_blocks;
using duva_test::heap_counted;
using duva_test::HostMode;
using duva_test::HostStandin;
using duva_test::read_file;
using duva_test::ScratchDir;

// What a forked client or tool reports back.
struct ChildResult {
    int rc = 999;
    int pindex = -1;
    char nspace[DUVA_MAX_NSLEN + 1] = "";
    uint32_t rank = 0;
    char server[DUVA_MAX_NSLEN + 1] = "";
    uint32_t server_rank = 0;
    char echo[64] = "";
};

struct Child {
    pid_t pid = -1;
    int hold = -1; // closing it lets the child exit
    ChildResult result;
};

void write_all(int fd, const void *src, size_t n)
{
    auto *p = static_cast<const char *>(src);
    while (0 < n) {
        ssize_t w = write(fd, p, n);
        if (0 >= w) {
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Write ends of the hold pipes of children still alive; a new child must
// not keep them open, or an older child would never see its pipe close.
std::vector<int> &open_holds()
{
    static std::vector<int> fds;
    return fds;
}

// Runs fn in a forked process and returns once it reported its result; the
// child then waits until hold is closed (finish()). A child that does not
// report within 25 s is killed.
Child spawn(const std::function<void(ChildResult &)> &fn)
{
    int res[2], hold[2];
    EXPECT_EQ(0, pipe(res));
    EXPECT_EQ(0, pipe(hold));
    Child c;
    c.pid = fork();
    if (0 == c.pid) {
        close(res[0]);
        close(hold[1]);
        for (int fd : open_holds()) {
            close(fd);
        }
        alarm(30);
        // The server side keeps its short handshake time; the client waits
        // longer for replies, which sanitizer builds slow down.
        duva_ptl_base.handshake_wait_time = 10;
        ChildResult r;
        fn(r);
        write_all(res[1], &r, sizeof(r));
        char b;
        (void) !read(hold[0], &b, 1);
        _exit(0);
    }
    close(res[1]);
    close(hold[0]);
    c.hold = hold[1];
    open_holds().push_back(c.hold);
    if (!read_all(res[0], &c.result, sizeof(c.result), 25000)) {
        kill(c.pid, SIGKILL);
        ADD_FAILURE() << "the child reported nothing";
    }
    close(res[0]);
    return c;
}

void finish(Child &c)
{
    if (0 <= c.hold) {
        std::erase(open_holds(), c.hold);
        close(c.hold);
        c.hold = -1;
    }
    if (0 < c.pid) {
        int status;
        waitpid(c.pid, &status, 0);
        c.pid = -1;
    }
}

ChildResult run(const std::function<void(ChildResult &)> &fn)
{
    Child c = spawn(fn);
    finish(c);
    return c.result;
}

// In a child: this process becomes a client or tool of the given identity.
void become(uint32_t type, const char *nspace, duva_rank_t rank)
{
    duva_globals.mypeer->proc_type.type = type;
    duva_globals.mypeer->protocol = DUVA_PROTOCOL_V2;
    snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", nspace);
    duva_globals.myid.rank = rank;
}

duva_peer_t *server_record()
{
    duva_peer_t *srv = DUVA_NEW(duva_peer_t);
    srv->nptr = DUVA_NEW(duva_namespace_t);
    srv->nptr->gds = duva_globals.mypeer->nptr->gds;
    return srv;
}

// In a child: connects and fills the result.
duva_peer_t *connect_as(ChildResult &r, const std::string &addr, uint32_t type, const char *nspace,
                        duva_rank_t rank)
{
    become(type, nspace, rank);
    duva_peer_t *srv = server_record();
    r.rc = duva_ptl_base_make_connection(srv, addr.c_str(), nullptr, 0);
    r.pindex = duva_globals.pindex;
    snprintf(r.nspace, sizeof(r.nspace), "%s", duva_globals.myid.nspace);
    r.rank = duva_globals.myid.rank;
    if (nullptr != srv->info && nullptr != srv->info->pname.nspace) {
        snprintf(r.server, sizeof(r.server), "%s", srv->info->pname.nspace);
        r.server_rank = srv->info->pname.rank;
    }
    return srv;
}

// In a child: one framed message out on tag 5 and the server's echo back.
void round_trip(ChildResult &r, int sd)
{
    struct timeval tv = {5, 0};
    setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const char payload[] = "ping";
    uint32_t hdr[4] = {htonl(static_cast<uint32_t>(duva_globals.pindex)), htonl(5),
                       htonl(sizeof(payload)), 0};
    write_all(sd, hdr, sizeof(hdr));
    write_all(sd, payload, sizeof(payload));
    uint32_t in[4];
    if (DUVA_SUCCESS != duva_ptl_base_recv_blocking(sd, reinterpret_cast<char *>(in), sizeof(in))) {
        return;
    }
    const uint32_t n = ntohl(in[2]);
    if (6 != ntohl(in[1]) || n >= sizeof(r.echo)) {
        return;
    }
    (void) duva_ptl_base_recv_blocking(sd, r.echo, n);
}

// The port of a socket's own end.
uint16_t local_port(int sd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (0 != getsockname(sd, reinterpret_cast<struct sockaddr *>(&ss), &len)) {
        return 0;
    }
    return ntohs(AF_INET6 == ss.ss_family ? reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port
                                          : reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port);
}

// On the progress thread: whether the loop waits to read a connection whose
// far end has the port.
bool reads_connection_from(uint16_t port)
{
    struct Find {
        uint16_t port;
        bool found;
    } f{port, false};
    event_base_foreach_event(
        duva_globals.evbase,
        [](const struct event_base *, const struct event *ev, void *arg) {
            auto *f = static_cast<Find *>(arg);
            const evutil_socket_t fd = event_get_fd(ev);
            if (0 > fd || 0 == (event_get_events(ev) & EV_READ)) {
                return 0;
            }
            struct sockaddr_storage ss;
            socklen_t len = sizeof(ss);
            if (0 != getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len)) {
                return 0;
            }
            const uint16_t p = ntohs(AF_INET6 == ss.ss_family
                                         ? reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port
                                         : reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port);
            f->found = (p == f->port);
            return f->found ? 1 : 0;
        },
        &f);
    return f.found;
}

std::string lines_of(const std::string &text, std::vector<std::string> *out)
{
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        out->push_back(line);
    }
    return text;
}

struct Info {
    duva_info_t info = {};
    Info(const char *key, const void *data, duva_data_type_t type)
    {
        snprintf(info.key, sizeof(info.key), "%s", key);
        duva_value_load(&info.value, data, type);
    }
};

class Server : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(start_runtime(dir_.path())); }

    // Starts this process as the server "srv-ns" rank 0 with its files in
    // dir and the client rank ns:3 registered, its accepted connections
    // given a second for their connect message.
    static bool start_runtime(const std::string &dir)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.c_str(), 1);
        if (DUVA_SUCCESS != duva_runtime_init(DUVA_PROC_SERVER, nullptr, 0, nullptr)) {
            return false;
        }
        duva_progress_thread_pause(nullptr);
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "srv-ns");
        duva_globals.myid.rank = 0;
        duva_namespace_t *own = duva_globals.mypeer->nptr;
        own->psec = duva_psec_base_assign_module(nullptr);
        own->bfrops = duva_bfrops_base_assign_module(nullptr);
        own->buffer_type = duva_bfrops_globals.default_type;
        own->gds = duva_gds_base_assign_module(nullptr, 0);
        duva_server_globals_construct();
        register_rank("ns", 3);
        duva_ptl_base.accept_wait_time = 1;
        duva_progress_thread_resume(nullptr);
        return nullptr != own->psec && nullptr != own->bfrops && nullptr != own->gds;
    }

    void TearDown() override
    {
        duva_ptl_base_stop_listening();
        duva_progress_thread_pause(nullptr);
        host_.reset(); // only now: the progress thread may read its table until paused
        duva_server_globals_destruct();
        duva_runtime_finalize();
        unsetenv("DUVA_SYSTEM_TMPDIR");
        unsetenv("DUVA_SERVER_TMPDIR");
    }

    // The host's operations table for this test, kept until the progress
    // thread has stopped reading it.
    HostStandin &use_host(HostMode mode, duva_status_t refusal = -5)
    {
        host_.emplace(mode, refusal);
        return *host_;
    }
    std::optional<HostStandin> host_;

    // Registers a client rank of this user (before listening starts).
    static void register_rank(const char *nspace, duva_rank_t rank)
    {
        duva_namespace_t *ns = DUVA_NEW(duva_namespace_t);
        ns->nspace = strdup(nspace);
        duva_rank_info_t *info = DUVA_NEW(duva_rank_info_t);
        info->pname.nspace = strdup(nspace);
        info->pname.rank = rank;
        info->uid = geteuid();
        info->gid = getegid();
        duva_list_append(&ns->ranks, &info->super);
        duva_list_append(&duva_globals.nspaces, &ns->super);
    }

    // Starts listening; extra attributes may be given.
    duva_status_t listen(std::vector<Info> extra = {})
    {
        std::vector<duva_info_t> info;
        for (Info &i : extra) {
            info.push_back(i.info);
        }
        duva_status_t rc = duva_ptl_base_start_listening(info.data(), info.size());
        for (duva_info_t &i : info) {
            duva_value_destruct(&i.value);
        }
        if (DUVA_SUCCESS == rc) {
            uri_ = duva_ptl_base.listener.uri;
            addr_ = uri_.substr(uri_.find(';') + 1);
        }
        return rc;
    }

    // Runs fn on the progress thread and waits for it.
    static void on_progress(const std::function<void()> &fn) { duva_test::on_progress_thread(fn); }

    static duva_peer_t *client_at(int index)
    {
        duva_peer_t *p = nullptr;
        on_progress([&] {
            p = static_cast<duva_peer_t *>(
                duva_pointer_array_get_item(&duva_server_globals.clients, index));
        });
        return p;
    }

    static int rank_connections(const char *nspace, duva_rank_t rank)
    {
        int n = -1;
        on_progress([&] {
            duva_namespace_t *ns;
            DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
            {
                if (0 != strcmp(ns->nspace, nspace)) {
                    continue;
                }
                duva_rank_info_t *info;
                DUVA_LIST_FOREACH(info, &ns->ranks, duva_rank_info_t)
                {
                    if (info->pname.rank == rank) {
                        n = info->proc_cnt;
                    }
                }
            }
        });
        return n;
    }

    std::string host_file(const char *fmt)
    {
        char name[512];
        snprintf(name, sizeof(name), fmt, dir_.path().c_str(), duva_globals.hostname);
        return name;
    }

    ScratchDir dir_;
    std::string uri_;
    std::string addr_;
};

// The descriptors this process has open.
int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (nullptr == d) {
        return -1;
    }
    while (nullptr != readdir(d)) {
        ++n;
    }
    closedir(d);
    return n - 3; // ".", ".." and the directory's own
}

// A server in a forked process of its own with a small descriptor table
// (kRoom descriptors above those it holds once listening) and 30 s for a
// connect message, which tells how many passes its listener has made when
// asked. This process then starts as Server does, without listening, to
// fork the clients.
class LimitedServer : public Server
{
  protected:
    static constexpr int kRoom = 64;

    void SetUp() override
    {
        int res[2], cmd[2];
        ASSERT_EQ(0, pipe(res));
        ASSERT_EQ(0, pipe(cmd));
        child_ = fork();
        if (0 == child_) {
            close(res[0]);
            close(cmd[1]);
            alarm(90);
            serve(res[1], cmd[0]);
            _exit(0);
        }
        close(res[1]);
        close(cmd[0]);
        res_ = res[0];
        cmd_ = cmd[1];
        char uri[512] = "";
        ASSERT_TRUE(read_all(res_, uri, sizeof(uri), 30000)) << "the server reported nothing";
        const std::string text = uri;
        ASSERT_NE(std::string::npos, text.find(';')) << "the server did not listen";
        server_addr_ = text.substr(text.find(';') + 1);
        Server::SetUp();
    }

    void TearDown() override
    {
        Server::TearDown();
        close(cmd_); // the server ends
        close(res_);
        int status;
        waitpid(child_, &status, 0);
    }

    // The server's listener passes so far.
    uint64_t passes()
    {
        uint64_t n = 0;
        EXPECT_EQ(1, write(cmd_, "p", 1));
        EXPECT_TRUE(read_all(res_, &n, sizeof(n), 10000));
        return n;
    }

    // In the child: the server's life.
    void serve(int res, int cmd)
    {
        char uri[512] = "";
        if (!start_runtime(dir_.path())) {
            (void) !write(res, uri, sizeof(uri));
            return;
        }
        HostStandin host(HostMode::inline_done);
        duva_ptl_base.accept_wait_time = 30;
        struct rlimit rl;
        if (DUVA_SUCCESS == duva_ptl_base_start_listening(nullptr, 0) &&
            0 == getrlimit(RLIMIT_NOFILE, &rl)) {
            rl.rlim_cur = static_cast<rlim_t>(open_descriptors() + kRoom);
            if (0 == setrlimit(RLIMIT_NOFILE, &rl)) {
                snprintf(uri, sizeof(uri), "%s", duva_ptl_base.listener.uri);
            }
        }
        (void) !write(res, uri, sizeof(uri));
        for (char c; 1 == read(cmd, &c, 1);) {
            const uint64_t n = duva_ptl_base_listener_passes();
            (void) !write(res, &n, sizeof(n));
        }
        duva_ptl_base_stop_listening();
        duva_progress_thread_pause(nullptr);
    }

    pid_t child_ = -1;
    int res_ = -1;
    int cmd_ = -1;
    std::string server_addr_;
};

// Receives tag 5 and answers the sender on tag 6 with the same payload.
void echo_cb(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *)
{
    duva_buffer_t *out = DUVA_NEW(duva_buffer_t);
    out->base_ptr = static_cast<char *>(malloc(buf->bytes_used));
    memcpy(out->base_ptr, buf->unpack_ptr, buf->bytes_used);
    out->unpack_ptr = out->base_ptr;
    out->pack_ptr = out->base_ptr + buf->bytes_used;
    out->bytes_allocated = out->bytes_used = buf->bytes_used;
    duva_status_t rc;
    DUVA_PTL_SEND_ONEWAY(rc, peer, out, 6);
    (void) rc;
}

TEST_F(Server, SystemRendezvousFileHasFiveLinesAndMode0640)
{
    bool yes = true;
    ASSERT_EQ(DUVA_SUCCESS, listen({{DUVA_SERVER_SYSTEM_SUPPORT, &yes, DUVA_BOOL},
                                    {DUVA_SYSTEM_TMPDIR, dir_.path().c_str(), DUVA_STRING}}));
    // Port 0 was asked for; the contact text carries the port bound.
    struct sockaddr_in bound;
    socklen_t len = sizeof(bound);
    ASSERT_EQ(0, getsockname(duva_ptl_base.listener.socket,
                             reinterpret_cast<struct sockaddr *>(&bound), &len));
    EXPECT_NE(0, ntohs(bound.sin_port));
    EXPECT_EQ("srv-ns.0;tcp4://127.0.0.1:" + std::to_string(ntohs(bound.sin_port)), uri_);

    const std::string file = host_file("%s/duva.sys.%s");
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    std::vector<std::string> lines;
    const std::string text = lines_of(read_file(file), &lines);
    ASSERT_EQ(6u, lines.size()) << text;
    EXPECT_EQ(uri_, lines[0]);
    EXPECT_EQ("5.1.0a1", lines[1]);
    EXPECT_EQ(std::to_string(getpid()), lines[2]);
    EXPECT_EQ(std::to_string(geteuid()) + ":" + std::to_string(getegid()), lines[3]);
    EXPECT_FALSE(lines[4].empty());
    EXPECT_TRUE(lines[5].empty());
    EXPECT_EQ("\n\n", text.substr(text.size() - 2));
}

// A link planted under the rendezvous file's name in a shared directory
// must not make the server write through it.
TEST_F(Server, PlantedLinkInsteadOfRendezvousFileIsRefused)
{
    const std::string victim = dir_.join("victim");
    dir_.write_file("victim", "keep\n", 0644);
    const std::string file = host_file("%s/duva.sys.%s");
    ASSERT_EQ(0, symlink(victim.c_str(), file.c_str()));
    bool yes = true;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_NE(DUVA_SUCCESS, listen({{DUVA_SERVER_SYSTEM_SUPPORT, &yes, DUVA_BOOL},
                                    {DUVA_SYSTEM_TMPDIR, dir_.path().c_str(), DUVA_STRING}}));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("keep\n", read_file(victim));
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(-1, duva_ptl_base.listener.socket) << "a failed set-up closes its socket";
}

TEST_F(Server, RendezvousFileRefusesNonRegularFilesAndCreatesItsDirectory)
{
    bool created = false;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const std::string fifo = dir_.join("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    // The scratch directory exists with mode 0700: it is neither widened
    // nor taken for one this server created (which it would remove).
    struct stat before;
    ASSERT_EQ(0, stat(dir_.path().c_str(), &before));
    EXPECT_EQ(DUVA_ERR_FILE_OPEN_FAILURE,
              duva_ptl_base_write_rendezvous_file(fifo.c_str(), "u", &created));
    EXPECT_EQ(DUVA_ERR_FILE_OPEN_FAILURE,
              duva_ptl_base_write_rendezvous_file(dir_.path().c_str(), "u", &created));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(created);
    struct stat after;
    ASSERT_EQ(0, stat(dir_.path().c_str(), &after));
    EXPECT_EQ(before.st_mode, after.st_mode);

    // An existing file with wider rights ends with 0640.
    dir_.write_file("old", "old contents that are longer than the new ones\n", 0666);
    EXPECT_EQ(DUVA_SUCCESS,
              duva_ptl_base_write_rendezvous_file(dir_.join("old").c_str(), "u", &created));
    struct stat st;
    ASSERT_EQ(0, stat(dir_.join("old").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(0u, read_file(dir_.join("old")).find("u\n5.1.0a1\n"));
    EXPECT_FALSE(created);

    EXPECT_EQ(DUVA_SUCCESS,
              duva_ptl_base_write_rendezvous_file(dir_.join("a/b/file").c_str(), "u", &created));
    EXPECT_TRUE(created);
    ASSERT_EQ(0, stat(dir_.join("a/b").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 0777);
}

// A temporary directory this server created goes at its end with what is
// left in it, unless another server that still runs has its rendezvous file
// there: files of servers that have ended, files naming no server and this
// process's own do not keep it.
TEST_F(Server, CreatedTmpdirKeepsOnlyTheFilesOfOtherServersThatStillRun)
{
    // A server that still runs: a child held until the end; one that has
    // ended: a child already reaped.
    Child live = spawn([](ChildResult &r) { r.rc = 0; });
    const pid_t dead = fork();
    ASSERT_LE(0, dead);
    if (0 == dead) {
        _exit(0);
    }
    int status;
    ASSERT_EQ(dead, waitpid(dead, &status, 0));
    const auto rendezvous = [](const std::string &uri, pid_t pid) {
        return uri + "\n5.1.0a1\n" + std::to_string(pid) + "\n" + std::to_string(geteuid()) + ":" +
               std::to_string(getegid()) + "\nThu Dec 17 12:00:00 2026\n\n";
    };
    const std::string own = "srv-ns.0;tcp4://127.0.0.1:1";

    struct Case {
        const char *name;
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"this server's own", rendezvous(own, getpid()), false},
        {"a server that has ended", rendezvous("other.0;tcp4://127.0.0.1:2", dead), false},
        {"no server named", "left over\n", false},
        {"this process under another contact", rendezvous("old.0;tcp4://127.0.0.1:3", getpid()),
         false},
        {"a server that still runs", rendezvous("other.0;tcp4://127.0.0.1:2", live.pid), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "tmp" + std::to_string(n++);
        dir_.make_dir(name);
        dir_.write_file(name + "/duva.sys.host", c.text, 0640);
        const std::string dir = dir_.join(name);
        const std::string file = dir + "/duva.sys.host";
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        duva_ptl_base_destroy_tmpdir(dir.c_str(), own.c_str());
        const std::string said =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.kept, duva_test::path_exists(dir));
        EXPECT_EQ(c.kept ? c.text : std::string(), read_file(file));
        EXPECT_EQ(c.kept, std::string::npos != said.find(file)) << said;
    }

    // All of them together, one left in a subdirectory: only the file of the
    // server that still runs stays, with the directories above it.
    dir_.make_dir("all");
    dir_.make_dir("all/sub");
    std::vector<std::string> stays;
    for (size_t i = 0; i < std::size(cases); ++i) {
        dir_.write_file("all/f" + std::to_string(i), cases[i].text, 0640);
        if (cases[i].kept) {
            stays.push_back("f" + std::to_string(i));
        }
    }
    dir_.write_file("all/sub/ended", cases[1].text, 0640);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    duva_ptl_base_destroy_tmpdir(dir_.join("all").c_str(), own.c_str());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    std::vector<std::string> left;
    if (DIR *d = opendir(dir_.join("all").c_str())) {
        while (const struct dirent *e = readdir(d)) {
            if ('.' != e->d_name[0]) {
                left.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    EXPECT_EQ(stays, left);
    finish(live);
}

TEST_F(Server, ReportFileHoldsContactTextAndVersion)
{
    const std::string report = dir_.join("x.txt");
    ASSERT_EQ(DUVA_SUCCESS, listen({{DUVA_TCP_REPORT_URI, report.c_str(), DUVA_STRING}}));
    EXPECT_EQ(uri_ + "\nv5.1.0a1\n", read_file(report));
    EXPECT_TRUE(duva_ptl_base.created_urifile);
}

TEST_F(Server, ReportDescriptorGetsVariablesContactTextAndNul)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const std::string fd = std::to_string(fds[1]);
    ASSERT_EQ(DUVA_SUCCESS, listen({{DUVA_TCP_REPORT_URI, fd.c_str(), DUVA_STRING}}));
    std::string got;
    char buf[512];
    ssize_t n;
    while (0 < (n = read(fds[0], buf, sizeof(buf)))) {
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    EXPECT_EQ(std::string(DUVA_PTL_URI_VARNAMES) + ";" + uri_ + std::string(1, '\0'), got)
        << "the descriptor is closed after the write";
}

TEST_F(Server, BothInterfaceListsAreRefused)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_SILENT, listen({{DUVA_TCP_IF_INCLUDE, "lo", DUVA_STRING},
                                       {DUVA_TCP_IF_EXCLUDE, "eth0", DUVA_STRING}}));
    testing::internal::GetCapturedStderr();
}

TEST_F(Server, StopEndsTheListenerPromptlyAndClosesTheSocket)
{
    ASSERT_EQ(DUVA_SUCCESS, listen());
    auto t0 = std::chrono::steady_clock::now();
    duva_ptl_base_stop_listening();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(-1, duva_ptl_base.listener.socket);
    EXPECT_FALSE(duva_ptl_base.listen_thread_active);
}

TEST_F(Server, RegisteredClientGetsItsIndexAndTalks)
{
    HostStandin &host = use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    duva_status_t rc;
    DUVA_PTL_POST_RECV(rc, 5, echo_cb, nullptr);
    ASSERT_EQ(DUVA_SUCCESS, rc);

    const std::string addr = addr_;
    Child first = spawn([&](ChildResult &r) {
        duva_peer_t *srv = connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3);
        if (DUVA_SUCCESS == r.rc) {
            round_trip(r, srv->sd);
        }
    });
    EXPECT_EQ(DUVA_SUCCESS, first.result.rc);
    EXPECT_LE(0, first.result.pindex);
    EXPECT_STREQ("ping", first.result.echo);
    duva_peer_t *peer = client_at(first.result.pindex);
    ASSERT_NE(nullptr, peer);
    auto calls = host.calls("client_connected2");
    ASSERT_EQ(1u, calls.size());
    EXPECT_STREQ("ns", calls[0].proc.nspace);
    EXPECT_EQ(3u, calls[0].proc.rank);

    // A second client of the same rank, while the first is still there.
    Child second = spawn([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3); });
    EXPECT_EQ(DUVA_SUCCESS, second.result.rc);
    EXPECT_NE(first.result.pindex, second.result.pindex);
    EXPECT_EQ(2, rank_connections("ns", 3));
    finish(first);
    finish(second);
}

// The connect message of a client of nspace and rank with this process's
// native credential, as the client library sends it.
std::string client_connect_message(const char *nspace, duva_rank_t rank)
{
    auto u32 = [](uint32_t v) {
        const uint32_t net = htonl(v);
        return std::string(reinterpret_cast<const char *>(&net), sizeof(net));
    };
    auto nul = [](const char *text) { return std::string(text, strlen(text) + 1); };
    const duva_namespace_t *own = duva_globals.mypeer->nptr;
    const uint32_t ids[2] = {static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid())};
    std::string body = nul(own->psec->name) + u32(sizeof(ids)) +
                       std::string(reinterpret_cast<const char *>(ids), sizeof(ids)) +
                       std::string(1, '\0') + nul(nspace) + u32(rank) + nul("5.0.0") +
                       nul(own->bfrops->version) +
                       std::string(1, static_cast<char>(own->buffer_type)) + nul(own->gds->name) +
                       std::string(1, '\0');
    std::string msg(8, '\0');
    const auto len = static_cast<uint32_t>(body.size());
    msg.append(reinterpret_cast<const char *>(&len), sizeof(len)); // host order
    msg.append(4, '\0');
    return msg + body;
}

// One client session against the listener at addr ("tcp4://ip:port"),
// from this process: the connect message of a client of nspace and rank,
// the server's status and index read back, and the socket closed. The
// server's status, or -1 when the exchange failed.
int32_t raw_client_session(const std::string &addr, const char *nspace, duva_rank_t rank)
{
    const std::string hostport = addr.substr(addr.find("://") + 3);
    const size_t colon = hostport.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(hostport.substr(colon + 1))));
    if (1 != inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &sa.sin_addr)) {
        return -1;
    }
    const int sd = socket(AF_INET, SOCK_STREAM, 0);
    if (0 > sd) {
        return -1;
    }
    const std::string msg = client_connect_message(nspace, rank);
    int32_t status = -1;
    uint32_t reply[2];
    if (0 == connect(sd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa))) {
        write_all(sd, msg.data(), msg.size());
        if (read_all(sd, reply, sizeof(reply), 10000)) {
            status = static_cast<int32_t>(ntohl(reply[0]));
        }
    }
    close(sd);
    return status;
}

// Sessions that come and go leave nothing behind in a long-lived server:
// each lost connection's peer record leaves the client array, its slot is
// used again, and the server's heap ends where it began.
TEST_F(Server, ThousandSessionsLeaveTheClientArrayAndMemoryWhereTheyStarted)
{
    // No host: its stand-in would keep a record of every connection.
    ASSERT_EQ(DUVA_SUCCESS, listen());
    struct ArrayState {
        int slots = 0;
        int used = 0;
        size_t cached_events = 0;
    };
    auto array_state = [] {
        ArrayState a;
        on_progress([&] {
            a.slots = duva_server_globals.clients.size;
            for (int n = 0; n < a.slots; ++n) {
                a.used += nullptr != duva_pointer_array_get_item(&duva_server_globals.clients, n);
            }
            a.cached_events = duva_list_get_size(&duva_globals.cached_events);
        });
        return a;
    };
    // Sessions one after the other; then every loss is handled and every
    // lost-connection event delivered.
    auto sessions = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(DUVA_SUCCESS, raw_client_session(addr_, "ns", 3)) << "session " << i;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ArrayState a = array_state();
        while ((0 != a.used || 0 != a.cached_events) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            a = array_state();
        }
        ASSERT_EQ(0, a.used) << "every lost client left the array";
        ASSERT_EQ(0u, a.cached_events);
        // The lost-connection events delivered meanwhile stay cached for
        // peers yet to come until their eviction time: evicted here, as
        // time would.
        on_progress([] {
            duva_hotel_t *hotel = &duva_globals.notifications;
            for (int room = 0; room < hotel->num_rooms; ++room) {
                void *occupant = nullptr;
                duva_hotel_knock(hotel, room, &occupant);
                if (nullptr != occupant) {
                    duva_hotel_checkout(hotel, room);
                    auto *ncd = static_cast<duva_notify_caddy_t *>(occupant);
                    ncd->room = -1;
                    DUVA_RELEASE(ncd);
                }
            }
        });
    };
    sessions(20); // settles what the first sessions set up once
    const long blocks = heap_blocks();
    sessions(1000);
    const ArrayState after = array_state();
    // At most a few sessions overlap, so the table never outgrows the first
    // block of slots it grows by.
    EXPECT_GE(64, after.slots) << "slots are used again";
    if (heap_counted()) {
        EXPECT_LT(heap_blocks() - blocks, 100) << "nothing is kept per session";
    }
}

// The job data cached for a connecting client's namespace names the wire
// version of that namespace as the module the data calls assign for it,
// not as the peer's version text, which names no module.
TEST_F(Server, JobDataNamesTheNamespacesModule)
{
    (void) use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    Child c = spawn([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3); });
    ASSERT_EQ(DUVA_SUCCESS, c.result.rc);
    duva_peer_t *peer = client_at(c.result.pindex);
    ASSERT_NE(nullptr, peer);
    std::string stored;
    duva_bfrops_module_t *named = nullptr;
    duva_bfrops_module_t *assigned = nullptr;
    on_progress([&] {
        duva_proc_t wild;
        memset(&wild, 0, sizeof(wild));
        snprintf(wild.nspace, sizeof(wild.nspace), "%s", "ns");
        wild.rank = DUVA_RANK_WILDCARD;
        duva_list_t kvs;
        DUVA_CONSTRUCT(&kvs, duva_list_t);
        duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
        if (DUVA_SUCCESS ==
            gds->fetch(&wild, DUVA_INTERNAL, false, "duva.bfrops.mod", nullptr, 0, &kvs)) {
            auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&kvs));
            if (&kv->super != duva_list_get_end(&kvs) && nullptr != kv->value &&
                DUVA_STRING == kv->value->type) {
                stored = kv->value->data.string;
                named = duva_bfrops_base_assign_module(stored.c_str());
            }
        }
        duva_list_release_and_destruct(&kvs);
        assigned = peer->nptr->bfrops;
    });
    EXPECT_NE(nullptr, named) << "stored text \"" << stored << "\" names no module";
    EXPECT_EQ(assigned, named);
    finish(c);
}

// A connect message with an information block (what a client of a system
// server sends): the block is packed between the data-store name and the
// closing zero byte, and the server reads past it.
TEST_F(Server, ClientSendingInformationIsAccepted)
{
    HostStandin &host = use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    ChildResult r = run([&](ChildResult &r) {
        become(DUVA_PROC_CLIENT | DUVA_PROC_CLIENT_SYSTEM, "ns", 3);
        duva_peer_t *srv = server_record();
        const uint32_t pid = static_cast<uint32_t>(getpid());
        Info item("duva.pid", &pid, DUVA_UINT32);
        // The message as built: longer than without, ending in zero.
        size_t sz = 1;
        srv->proc_type.flag = duva_ptl_base_set_flag(&sz);
        char *msg = nullptr;
        if (DUVA_SUCCESS == duva_ptl_base_construct_message(srv, &msg, &sz, &item.info, 1)) {
            uint32_t body;
            memcpy(&body, msg + 8, 4);
            r.pindex = (sz == 16 + body && '\0' == msg[sz - 1]) ? static_cast<int>(body) : -2;
            free(msg);
        }
        r.rank = static_cast<uint32_t>(r.pindex);
        r.rc = duva_ptl_base_make_connection(srv, addr.c_str(), &item.info, 1);
        snprintf(r.echo, sizeof(r.echo), "%d", duva_globals.pindex);
    });
    // Identity block 15, fixed part 18, names, and the packed block.
    const size_t names = strlen(duva_globals.mypeer->nptr->psec->name) +
                         strlen(duva_globals.mypeer->nptr->bfrops->version) +
                         strlen(duva_globals.mypeer->nptr->gds->name);
    EXPECT_LT(15 + 18 + names, r.rank) << "the block is in the message";
    // Flag 9 takes the tool road; a host answering inline accepts it.
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ(1u, host.calls("tool_connected").size());
}

TEST_F(Server, UnregisteredRankIsRefusedWithoutReply)
{
    HostStandin &host = use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    ChildResult r = run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 4); });
    EXPECT_EQ(DUVA_ERR_UNREACH, r.rc);
    EXPECT_TRUE(host.calls().empty());
}

// The host is asked before the client hears it is accepted; a refusal
// closes the connection instead of keeping a client the host refused.
TEST_F(Server, HostRefusalOfClientClosesTheConnection)
{
    HostStandin &host = use_host(HostMode::refuse, -5);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    testing::internal::CaptureStderr();
    ChildResult r = run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DUVA_ERR_UNREACH, r.rc);
    EXPECT_EQ(1u, host.calls("client_connected2").size());
    EXPECT_EQ(0, rank_connections("ns", 3)) << "the count raised for the client goes back";
}

TEST_F(Server, OlderHostSlotIsUsedWhenTheNewerIsEmpty)
{
    HostStandin &host = use_host(HostMode::inline_done);
    host.without_client_connected2();
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    ChildResult r = run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3); });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ(1u, host.calls("client_connected").size());
    EXPECT_TRUE(host.calls("client_connected2").empty());
}

// A tool without an identity gets one from the host, which answers from
// a thread of its own; the host hears the ids the kernel confirmed.
TEST_F(Server, ToolGetsItsIdentityFromAHostAnsweringLater)
{
    HostStandin &host = use_host(HostMode::later);
    host.tool_identity("tool-ns", 7);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    ChildResult r = run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_TOOL, "", 0); });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_STREQ("tool-ns", r.nspace);
    EXPECT_EQ(7u, r.rank);
    EXPECT_STREQ("srv-ns", r.server);
    EXPECT_EQ(0u, r.server_rank);
    auto calls = host.calls("tool_connected");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(3u, calls[0].info.size());
    EXPECT_EQ(std::to_string(geteuid()), calls[0].info["duva.euid"]);
    EXPECT_EQ(std::to_string(getegid()), calls[0].info["duva.egid"]);
    EXPECT_EQ("5.0.0a1", calls[0].info["duva.version"]);
    EXPECT_EQ(0, rank_connections("tool-ns", 7)) << "the tool's rank is registered";
}

TEST_F(Server, ToolRefusalsReachTheTool)
{
    struct Case {
        const char *what;
        HostMode mode;
        const char *nspace; // "" asks for an identity
        duva_status_t expect;
    };
    const Case cases[] = {
        {"host refuses", HostMode::refuse, "mytool", -5},
        {"no host and no identity", HostMode::absent, "", DUVA_ERR_UNREACH},
        {"no host, declared identity", HostMode::absent, "mytool", DUVA_SUCCESS},
        {"host answers inline", HostMode::inline_done, "mytool", DUVA_SUCCESS},
    };
    ASSERT_EQ(DUVA_SUCCESS, listen());
    const std::string addr = addr_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The server is running: its table changes on its progress thread.
        std::optional<HostStandin> host;
        on_progress([&] { host.emplace(c.mode, -5); });
        testing::internal::CaptureStderr();
        ChildResult r =
            run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_TOOL, c.nspace, 2); });
        testing::internal::GetCapturedStderr();
        on_progress([&] { host.reset(); });
        EXPECT_EQ(c.expect, r.rc);
        if (DUVA_SUCCESS == c.expect) {
            EXPECT_STREQ("mytool", r.nspace);
            EXPECT_STREQ("srv-ns", r.server);
        }
    }
}

// A peer that does not send its whole connect message within the
// handshake time is dropped, and holds nobody up meanwhile: one that says
// nothing, one that stops within the header or within the body, and one
// that trickles its bytes so slowly that no single wait for more of them
// runs out.
TEST_F(Server, PeerWithoutItsWholeConnectMessageIsDroppedWhileOthersConnect)
{
    use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection(addr_.c_str(), &addr, &len));
    // A header announcing a body of 64 bytes.
    char header[DUVA_PTL_HDR_SIZE] = {};
    const uint32_t body = 64;
    memcpy(header + 8, &body, sizeof(body));
    const std::string head(header, sizeof(header));
    const struct {
        const char *name;
        std::string sent; // at once
        bool trickle;     // then one byte each 300 ms
    } cases[] = {
        {"silent", "", false},
        {"half a header", head.substr(0, 8), false},
        {"a header and part of its body", head + std::string(10, 'x'), false},
        {"trickling", head.substr(0, 1), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int peer = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, connect(peer, reinterpret_cast<struct sockaddr *>(&addr),
                             static_cast<socklen_t>(len)));
        ASSERT_EQ(static_cast<ssize_t>(c.sent.size()), write(peer, c.sent.data(), c.sent.size()));
        const std::string a = addr_;
        ChildResult r = run([&](ChildResult &r) { connect_as(r, a, DUVA_PROC_CLIENT, "ns", 3); });
        EXPECT_EQ(DUVA_SUCCESS, r.rc) << "a client connecting meanwhile";

        // The trickle goes on until the server closes the connection; the
        // whole message would take 24 s at its pace.
        size_t sent = c.sent.size();
        struct pollfd pfd = {peer, POLLIN, 0};
        bool closed = false;
        for (int round = 0; !closed && round < (c.trickle ? 40 : 1); ++round) {
            closed = 1 == poll(&pfd, 1, c.trickle ? 300 : 10000);
            if (!closed && c.trickle && 1 == write(peer, &header[sent % sizeof(header)], 1)) {
                ++sent;
            }
        }
        ASSERT_TRUE(closed) << "the peer was never dropped; it sent " << sent << " bytes";
        char b;
        EXPECT_GE(0, read(peer, &b, 1));
        close(peer);
    }
}

// A connection's handshake time ends at its deadline whatever the peer
// sends: peers trickling their connect message at three paces, each byte
// well within a handshake time of the one before, are closed together with
// a silent peer accepted just before them, neither when their next byte
// comes nor a handshake time after their last one. The silent peer marks
// the deadline as the server's own loop sees it, so a loop held up on a
// loaded machine delays all the closes alike; no peer is closed before its
// handshake time has passed.
TEST_F(Server, TricklingPeersAreClosedWhenTheirHandshakeTimeIsUp)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    constexpr int kLimitMs = 2000;
    duva_ptl_base.accept_wait_time = kLimitMs / 1000;
    ASSERT_EQ(DUVA_SUCCESS, listen());
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection(addr_.c_str(), &addr, &len));
    // A header announcing a body of 64 bytes, and the body: at its fastest
    // pace below the whole message would take 23 s.
    std::string msg(DUVA_PTL_HDR_SIZE + 64, 'x');
    const uint32_t body = 64;
    memset(msg.data(), 0, DUVA_PTL_HDR_SIZE);
    memcpy(msg.data() + 8, &body, sizeof(body));

    struct Peer {
        milliseconds pace; // 0: silent
        int sd = -1;
        Clock::time_point before_connect;
        Clock::time_point next_byte;
        size_t sent = 0;
        std::optional<Clock::time_point> closed;
        bool answered = false;
    };
    // No pace divides the handshake time, so that no byte is due just when
    // the silent peer is closed.
    std::vector<Peer> peers = {
        {milliseconds(0)}, {milliseconds(300)}, {milliseconds(700)}, {milliseconds(1500)}};
    for (Peer &p : peers) {
        p.sd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_LE(0, p.sd);
        p.before_connect = Clock::now();
        ASSERT_EQ(0, connect(p.sd, reinterpret_cast<struct sockaddr *>(&addr),
                             static_cast<socklen_t>(len)));
        if (0 < p.pace.count()) {
            ASSERT_EQ(1, write(p.sd, msg.data(), 1));
            p.sent = 1;
            p.next_byte = p.before_connect + p.pace;
        }
    }
    Peer &silent = peers[0];

    // Each trickling peer sends its next byte when due until the silent
    // peer is closed, and nothing after it; every peer is then waited for.
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
    for (Clock::time_point now = Clock::now(); now < give_up; now = Clock::now()) {
        std::vector<struct pollfd> fds;
        std::vector<Peer *> open;
        Clock::time_point wake = give_up;
        for (Peer &p : peers) {
            if (p.closed) {
                continue;
            }
            fds.push_back({p.sd, POLLIN, 0});
            open.push_back(&p);
            if (!silent.closed && 0 < p.pace.count()) {
                wake = std::min(wake, p.next_byte);
            }
        }
        if (open.empty()) {
            break;
        }
        const auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count();
        const int n = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
        now = Clock::now();
        for (size_t i = 0; 0 < n && i < fds.size(); ++i) {
            if (0 != fds[i].revents) {
                char b;
                open[i]->answered = 0 < read(open[i]->sd, &b, 1);
                open[i]->closed = now;
            }
        }
        for (Peer *p : open) {
            if (!silent.closed && !p->closed && 0 < p->pace.count() && p->next_byte <= now &&
                p->sent < msg.size() && 1 == write(p->sd, &msg[p->sent], 1)) {
                ++p->sent;
                p->next_byte += p->pace;
            }
        }
    }

    ASSERT_TRUE(silent.closed) << "the silent peer was never closed";
    for (Peer &p : peers) {
        SCOPED_TRACE("a byte every " + std::to_string(p.pace.count()) + " ms");
        close(p.sd);
        ASSERT_TRUE(p.closed) << "never closed; it sent " << p.sent << " bytes";
        EXPECT_FALSE(p.answered) << "the server answered an incomplete connect message";
        const auto after_connect =
            std::chrono::duration_cast<milliseconds>(*p.closed - p.before_connect).count();
        const auto after_silent =
            std::chrono::duration_cast<milliseconds>(*p.closed - *silent.closed).count();
        EXPECT_LE(kLimitMs, after_connect) << "closed before its handshake time was up";
        // Its own deadline follows the silent peer's by the few moments
        // between their connections; a peer judged only as its bytes came,
        // or given a handshake time after its last byte, comes 1.4 s or more
        // after it.
        EXPECT_GT(kLimitMs / 2, after_silent)
            << "ms after the silent peer; it sent " << p.sent << " bytes";
    }
}

// A whole connect message sent in pieces, each read by the server before
// the next is written, is taken when its last piece comes within the
// handshake time: a partial message leaves the connection waiting for the
// rest, under the deadline it was given when accepted.
TEST_F(Server, ConnectMessageSentInPiecesWithinTheHandshakeTimeConnects)
{
    use_host(HostMode::inline_done);
    duva_ptl_base.accept_wait_time = 4;
    ASSERT_EQ(DUVA_SUCCESS, listen());
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection(addr_.c_str(), &addr, &len));
    const std::string msg = client_connect_message("ns", 3);
    const int sd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, sd);
    ASSERT_EQ(0,
              connect(sd, reinterpret_cast<struct sockaddr *>(&addr), static_cast<socklen_t>(len)));
    // Six pieces; the server's loop has handled each (the bytes were in the
    // socket before the drain's handler was posted) before the next comes.
    const size_t piece = (msg.size() + 5) / 6;
    for (size_t at = 0; at < msg.size(); at += piece) {
        if (0 < at) {
            duva_test::drain_progress_thread();
        }
        const size_t n = std::min(piece, msg.size() - at);
        ASSERT_EQ(static_cast<ssize_t>(n), write(sd, msg.data() + at, n));
    }
    uint32_t reply[2] = {};
    ASSERT_TRUE(read_all(sd, reply, sizeof(reply), 10000)) << "no answer";
    EXPECT_EQ(DUVA_SUCCESS, static_cast<int32_t>(ntohl(reply[0])));
    EXPECT_LE(0, static_cast<int32_t>(ntohl(reply[1])));
    close(sd);
}

// The progress thread is held up past the handshake time right after it
// armed the read of a new connection, and the client's connect message
// arrives meanwhile: once the thread is free the message is there and the
// client is taken. Only a message that did not arrive counts as late.
TEST_F(Server, ConnectMessageSentWhileTheServerWasBusyIsTaken)
{
    use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    int connected[2], go[2], sent[2];
    ASSERT_EQ(0, pipe(connected));
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(sent));

    // Once the read of the child's socket is armed, a job holds the
    // progress thread: it lets the child send, waits until the message has
    // been sent, and keeps the thread until the handshake time has passed.
    // Holding past that time is what this test is about; no step waits for
    // time to order the two processes.
    struct Hold {
        duva_event_t ev;
        int go;
        int sent;
        std::chrono::steady_clock::time_point until;
        bool message_sent = false;
    } hold;
    hold.go = go[1];
    hold.sent = sent[0];
    std::thread holder([&] {
        uint16_t port = 0;
        if (sizeof(port) != read(connected[0], &port, sizeof(port))) {
            return;
        }
        // The server's end of the child's connection, waiting for its
        // message with the handshake time running. The listener hands the
        // accepted socket to the progress thread, which arms its read; the
        // test sees no event of that hand-over, so it passes through the
        // progress loop until the read is there: each pass handles what
        // the listener has handed over by then.
        bool armed = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!armed && std::chrono::steady_clock::now() < give_up) {
            on_progress([&] { armed = reads_connection_from(port); });
        }
        // The handshake time started before the read was seen armed.
        hold.until = std::chrono::steady_clock::now() +
                     std::chrono::seconds(duva_ptl_base.accept_wait_time) +
                     std::chrono::milliseconds(100);
        duva_threadshift(
            &hold.ev, nullptr,
            [](int, short, void *arg) {
                auto *h = static_cast<Hold *>(arg);
                write_all(h->go, "g", 1);
                struct pollfd pfd = {h->sent, POLLIN, 0};
                char b;
                h->message_sent = 1 == poll(&pfd, 1, 20000) && 1 == read(h->sent, &b, 1);
                std::this_thread::sleep_until(h->until);
            },
            &hold);
    });

    const std::string a = addr_;
    Child c = spawn([&](ChildResult &r) {
        become(DUVA_PROC_CLIENT, "ns", 3);
        duva_peer_t *srv = server_record();
        struct sockaddr_storage addr;
        size_t len = 0;
        r.rc = duva_ptl_base_setup_connection(a.c_str(), &addr, &len);
        if (DUVA_SUCCESS != r.rc) {
            return;
        }
        r.rc = duva_ptl_base_connect(&addr, static_cast<socklen_t>(len), &srv->sd);
        if (DUVA_SUCCESS != r.rc) {
            return;
        }
        const uint16_t port = local_port(srv->sd);
        write_all(connected[1], &port, sizeof(port));
        char b;
        if (1 != read(go[0], &b, 1)) {
            r.rc = DUVA_ERR_UNREACH;
            return;
        }
        size_t sz = 1;
        srv->proc_type.flag = duva_ptl_base_set_flag(&sz);
        char *msg = nullptr;
        r.rc = duva_ptl_base_construct_message(srv, &msg, &sz, nullptr, 0);
        if (DUVA_SUCCESS != r.rc) {
            return;
        }
        r.rc = duva_ptl_base_send_blocking(srv->sd, msg, sz);
        free(msg);
        if (DUVA_SUCCESS != r.rc) {
            return;
        }
        write_all(sent[1], "s", 1);
        uint32_t status;
        r.rc =
            duva_ptl_base_recv_blocking(srv->sd, reinterpret_cast<char *>(&status), sizeof(status));
        if (DUVA_SUCCESS == r.rc) {
            r.rc = duva_ptl_base_client_handshake(srv, static_cast<duva_status_t>(ntohl(status)));
        }
        r.pindex = duva_globals.pindex;
    });
    holder.join();
    on_progress([] {}); // the holding job is done with its pipes
    for (int fd : {connected[0], connected[1], go[0], go[1], sent[0], sent[1]}) {
        close(fd);
    }
    EXPECT_TRUE(hold.message_sent) << "the message did not go out while the server was busy";
    EXPECT_EQ(DUVA_SUCCESS, c.result.rc) << "the server dropped a connect message that had arrived";
    EXPECT_LE(0, c.result.pindex);
    EXPECT_EQ(1, rank_connections("ns", 3));
    finish(c);
}

// Out of descriptors, the listener reports it and waits, serving what it
// holds, without spinning: here the one connection it holds stays silent,
// and once that one is closed (after its handshake time, or to make room)
// the listener accepts the connection that waited meanwhile. Between the
// two it makes a few passes, each after a wait.
TEST_F(Server, ListenerKeepsAcceptingAfterRunningOutOfDescriptors)
{
    ASSERT_EQ(DUVA_SUCCESS, listen());
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection(addr_.c_str(), &addr, &len));
    const int early = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(
        0, connect(early, reinterpret_cast<struct sockaddr *>(&addr), static_cast<socklen_t>(len)));
    // The listener hands the accepted socket to the progress thread, which
    // arms its read; each pass through the loop handles what was handed.
    bool held = false;
    for (int pass = 0; !held && pass < 100000; ++pass) {
        on_progress([&] { held = reads_connection_from(local_port(early)); });
    }
    ASSERT_TRUE(held);
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, sd);
    // Standard error goes to a file the test reads while the listener
    // writes to it.
    const std::string log = dir_.join("stderr.log");
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_LE(0, log_fd);
    const int saved_stderr = dup(STDERR_FILENO);
    ASSERT_LE(0, dup2(log_fd, STDERR_FILENO));
    close(log_fd);
    // Opened now: no descriptor is left to open them with later. The
    // watch wakes the test whenever the listener writes to the log.
    const int log_in = open(log.c_str(), O_RDONLY);
    ASSERT_LE(0, log_in);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, inotify_add_watch(watch, log.c_str(), IN_MODIFY));
    auto logged = [log_in] {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while (0 < (n = pread(log_in, chunk, sizeof(chunk), static_cast<off_t>(text.size())))) {
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    };
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    struct rlimit low = old;
    low.rlim_cur = 512;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    std::vector<int> fillers;
    for (int fd; 0 <= (fd = dup(sd));) {
        fillers.push_back(fd);
    }
    ASSERT_EQ(EMFILE, errno);
    const uint64_t before = duva_ptl_base_listener_passes();
    // The connection completes in the kernel; the listener cannot take it.
    ASSERT_EQ(0,
              connect(sd, reinterpret_cast<struct sockaddr *>(&addr), static_cast<socklen_t>(len)));
    // The listener has met the limit once it says so: each write to the
    // log wakes the test to read it again.
    bool refused = std::string::npos != logged().find("accept() failed");
    struct pollfd wake = {watch, POLLIN, 0};
    while (!refused && 1 == poll(&wake, 1, 10000)) {
        char events[4096];
        if (0 >= read(watch, events, sizeof(events))) {
            break;
        }
        refused = std::string::npos != logged().find("accept() failed");
    }
    // The silent connection goes, and with its descriptor the waiting one
    // is accepted; until then no descriptor frees.
    struct pollfd gone = {early, POLLIN, 0};
    EXPECT_EQ(1, poll(&gone, 1, 10000)) << "the silent connection was never closed";
    struct pollfd pfd = {sd, POLLIN, 0};
    const bool accepted = 1 == poll(&pfd, 1, 10000);
    const uint64_t passes = duva_ptl_base_listener_passes() - before;
    close(watch);
    for (int fd : fillers) {
        close(fd);
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
    // Accepted at last, it says nothing and is dropped after the handshake
    // time: the end of file shows the listener took it.
    EXPECT_TRUE(accepted) << "the connection was never accepted";
    char c;
    EXPECT_GE(0, read(sd, &c, 1));
    close(sd);
    close(early);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    EXPECT_TRUE(refused) << "the listener never met the descriptor limit: " << logged();
    EXPECT_LE(passes, 20u) << "the listener spins";
    close(log_in);
}

// Silent connections may hold only a share of the server's descriptors;
// once they hold it, the oldest one that has had a second for its connect
// message is closed whenever the listener needs room. An honest client
// gets in although silent peers keep the share full, reopening every
// connection the server closes, and their handshake time (30 s) is far
// from over. The listener meanwhile waits for room: each of its passes
// ends a wait for a connection or for room, never a spin.
TEST_F(LimitedServer, SilentPeersKeepingTheirShareFullLetAnHonestClientIn)
{
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection(server_addr_.c_str(), &addr, &len));
    auto open_silent = [&] {
        const int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (0 <= sd && 0 != connect(sd, reinterpret_cast<struct sockaddr *>(&addr),
                                    static_cast<socklen_t>(len))) {
            close(sd);
            return -1;
        }
        return sd;
    };
    // More than the share and the room together; the kernel queues those
    // the server has not accepted.
    constexpr int kSilent = 80;
    std::vector<struct pollfd> silent;
    for (int n = 0; n < kSilent; ++n) {
        const int sd = open_silent();
        ASSERT_LE(0, sd) << strerror(errno);
        silent.push_back({sd, POLLIN, 0});
    }
    const uint64_t before = passes();

    std::atomic<bool> done{false};
    std::atomic<int> reopened{0};
    std::thread reopener([&] {
        while (!done.load()) {
            // Wakes for each connection the server closes, and every
            // 100 ms to see whether the test is done.
            if (0 >= poll(silent.data(), silent.size(), 100)) {
                continue;
            }
            for (struct pollfd &p : silent) {
                if (0 != p.revents) {
                    close(p.fd);
                    p.fd = open_silent();
                    p.revents = 0;
                    ++reopened;
                }
            }
        }
    });
    const std::string a = server_addr_;
    ChildResult r = run([&](ChildResult &r) { connect_as(r, a, DUVA_PROC_CLIENT, "ns", 3); });
    done.store(true);
    reopener.join();
    const uint64_t during = passes() - before;
    for (struct pollfd &p : silent) {
        if (0 <= p.fd) {
            close(p.fd);
        }
    }
    EXPECT_EQ(DUVA_SUCCESS, r.rc) << "the honest client was shut out";
    EXPECT_LE(0, r.pindex);
    EXPECT_LT(0, reopened.load()) << "no silent peer was closed to make room";
    // A connection to accept takes a pass, room made for it one or two.
    const uint64_t connections = kSilent + static_cast<uint64_t>(reopened.load()) + 1;
    EXPECT_LE(during, 4 * connections + 20) << "the listener spins";
}

// A host that holds many descriptors already: the listening socket and the
// stop pipe get numbers past what a select set can hold, and the listener
// still accepts a client and stops promptly.
TEST_F(Server, ListenerServesDescriptorsNumberedPastTheSelectSetSize)
{
    use_host(HostMode::inline_done);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    const rlim_t need = FD_SETSIZE + 64;
    if (old.rlim_max < need) {
        GTEST_SKIP() << "the descriptor limit cannot reach " << need;
    }
    struct rlimit high = old;
    high.rlim_cur = (old.rlim_cur < need) ? need : old.rlim_cur;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &high));
    std::vector<int> fillers;
    while (fillers.empty() || fillers.back() < FD_SETSIZE + 8) {
        const int fd = dup(STDERR_FILENO);
        ASSERT_LE(0, fd) << strerror(errno);
        fillers.push_back(fd);
    }
    ASSERT_EQ(DUVA_SUCCESS, listen());
    EXPECT_LE(FD_SETSIZE, duva_ptl_base.listener.socket);

    const std::string addr = addr_;
    ChildResult r = run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3); });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_LE(0, r.pindex);

    auto t0 = std::chrono::steady_clock::now();
    duva_ptl_base_stop_listening();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    for (int fd : fillers) {
        close(fd);
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
}

// A notification cached before a client connects reaches it right after
// its handshake; one addressed to that client alone then leaves the cache.
TEST_F(Server, CachedNotificationReachesTheNewClientAndLeavesTheCache)
{
    use_host(HostMode::inline_done);
    ASSERT_EQ(DUVA_SUCCESS, listen());
    int room = -1;
    on_progress([&] {
        auto *cd = DUVA_NEW(duva_notify_caddy_t);
        cd->status = -1234;
        cd->range = DUVA_RANGE_NAMESPACE;
        snprintf(cd->source.nspace, sizeof(cd->source.nspace), "%s", "ns");
        cd->source.rank = 0;
        cd->targets = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
        snprintf(cd->targets[0].nspace, sizeof(cd->targets[0].nspace), "%s", "ns");
        cd->targets[0].rank = 3;
        cd->ntargets = 1;
        cd->nleft = 1;
        ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&duva_globals.notifications, cd, &room));
        cd->room = room;
    });
    const std::string addr = addr_;
    ChildResult r = run([&](ChildResult &r) {
        duva_peer_t *srv = connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3);
        if (DUVA_SUCCESS != r.rc) {
            return;
        }
        struct timeval tv = {5, 0};
        setsockopt(srv->sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        uint32_t hdr[4];
        if (DUVA_SUCCESS ==
            duva_ptl_base_recv_blocking(srv->sd, reinterpret_cast<char *>(hdr), sizeof(hdr))) {
            snprintf(r.echo, sizeof(r.echo), "tag %u bytes %u", ntohl(hdr[1]), ntohl(hdr[2]));
        }
    });
    ASSERT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_EQ(0u, std::string(r.echo).find("tag 0 bytes ")) << r.echo;
    EXPECT_NE("tag 0 bytes 0", std::string(r.echo));
    void *occupant = &room;
    on_progress([&] { duva_hotel_knock(&duva_globals.notifications, room, &occupant); });
    EXPECT_EQ(nullptr, occupant) << "its last target was reached";
}

// The body length is checked before anything is read or allocated: one
// byte over the limit ends the connection at once, the limit itself is read.
TEST_F(Server, ConnectMessageAboveTheLimitIsDroppedUnread)
{
    duva_ptl_base.accept_wait_time = 20; // only the size check may close
    ASSERT_EQ(DUVA_SUCCESS, listen());
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection(addr_.c_str(), &addr, &len));
    testing::internal::CaptureStderr();
    // A connection that has sent the header of a body of the given size.
    auto connect_with = [&](uint32_t size) {
        int sd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(sd, reinterpret_cast<struct sockaddr *>(&addr),
                             static_cast<socklen_t>(len)));
        uint32_t hdr[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, size, 0}; // length in host order
        write_all(sd, hdr, sizeof(hdr));
        return sd;
    };
    auto closed_by_server = [](int sd) {
        struct pollfd pfd = {sd, POLLIN, 0};
        char c;
        return 1 == poll(&pfd, 1, 10000) && 0 >= read(sd, &c, 1);
    };
    const int at_limit = connect_with(131072u);
    const int over = connect_with(131073u);
    // The server takes connections in order: once it has dropped the later
    // one, and its loop has handled what was ready, it has read the first
    // one's header too, and waits for the body.
    EXPECT_TRUE(closed_by_server(over)) << "one byte over the limit";
    close(over);
    duva_test::drain_progress_thread();
    struct pollfd pfd = {at_limit, POLLIN, 0};
    EXPECT_EQ(0, poll(&pfd, 1, 0)) << "a body of the limit is waited for";
    // Its bytes are read; they are no connect message.
    std::vector<char> body(131072u, 'x');
    write_all(at_limit, body.data(), body.size());
    EXPECT_TRUE(closed_by_server(at_limit));
    close(at_limit);
    testing::internal::GetCapturedStderr();
}

// A server that takes the connection and never answers.
TEST(Handshake, ClientGivesUpAfterTheRetriesWithTemporarilyUnavailable)
{
    int lsd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(lsd, reinterpret_cast<struct sockaddr *>(&sin), sizeof(sin)));
    ASSERT_EQ(0, listen(lsd, 8));
    socklen_t len = sizeof(sin);
    getsockname(lsd, reinterpret_cast<struct sockaddr *>(&sin), &len);
    const std::string addr = "tcp4://127.0.0.1:" + std::to_string(ntohs(sin.sin_port));

    duva_psec_module_t psec = {};
    psec.name = "none";
    psec.create_cred = [](duva_peer_t *, const duva_info_t[], size_t, duva_info_t **, size_t *,
                          duva_byte_object_t *cred) -> duva_status_t {
        cred->bytes = nullptr;
        cred->size = 0;
        return DUVA_SUCCESS;
    };
    duva_globals.mypeer = DUVA_NEW(duva_peer_t);
    duva_globals.mypeer->nptr = DUVA_NEW(duva_namespace_t);
    duva_globals.mypeer->nptr->psec = &psec;
    // 0 and 1 both mean one attempt; every attempt reaches the listener.
    ChildResult r;
    fcntl(lsd, F_SETFL, O_NONBLOCK);
    for (const auto &[retries, attempts] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{2, 2}}) {
        SCOPED_TRACE(retries);
        r = run([&, retries = retries](ChildResult &r) {
            duva_ptl_base.handshake_wait_time = 1;
            duva_ptl_base.handshake_max_retries = retries;
            connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3);
        });
        EXPECT_EQ(DUVA_ERR_TEMP_UNAVAILABLE, r.rc);
        int accepted = 0;
        for (int fd; 0 <= (fd = accept(lsd, nullptr, nullptr)); ++accepted) {
            close(fd);
        }
        EXPECT_EQ(attempts, accepted);
    }

    // A server that asks for a security handshake: no module performs one.
    std::thread fake([lsd] {
        fcntl(lsd, F_SETFL, 0);
        int fd = accept(lsd, nullptr, nullptr);
        uint32_t hdr[4];
        if (sizeof(hdr) == read(fd, hdr, sizeof(hdr))) {
            std::vector<char> body(hdr[2]);
            (void) duva_ptl_base_recv_blocking(fd, body.data(), body.size());
            uint32_t reply[2] = {htonl(static_cast<uint32_t>(DUVA_ERR_READY_FOR_HANDSHAKE)),
                                 htonl(5)};
            write_all(fd, reply, sizeof(reply));
        }
        char c;
        (void) !read(fd, &c, 1);
        close(fd);
    });
    r = run([&](ChildResult &r) { connect_as(r, addr, DUVA_PROC_CLIENT, "ns", 3); });
    fake.join();
    EXPECT_EQ(DUVA_ERR_READY_FOR_HANDSHAKE, r.rc);
    EXPECT_EQ(-1, r.pindex);
    close(lsd);
    DUVA_RELEASE(duva_globals.mypeer);
    duva_globals.mypeer = nullptr;
}

TEST_F(Server, IPv6ClientConnectsWhereAvailable)
{
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    struct sockaddr_in6 s6 = {};
    s6.sin6_family = AF_INET6;
    s6.sin6_addr = in6addr_loopback;
    const bool have = 0 <= probe && 0 == bind(probe, reinterpret_cast<sockaddr *>(&s6), sizeof(s6));
    if (0 <= probe) {
        close(probe);
    }
    if (!have) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    use_host(HostMode::inline_done);
    bool yes = true, no = false;
    testing::internal::CaptureStdout();
    duva_status_t rc =
        listen({{DUVA_TCP_DISABLE_IPV4, &yes, DUVA_BOOL}, {DUVA_TCP_DISABLE_IPV6, &no, DUVA_BOOL}});
    testing::internal::GetCapturedStdout();
    if (DUVA_ERR_NOT_AVAILABLE == rc) {
        GTEST_SKIP() << "no IPv6 interface in the interface list";
    }
    ASSERT_EQ(DUVA_SUCCESS, rc);
    ASSERT_EQ(0u, addr_.find("tcp6://")) << uri_;
    // The contact text names the address without brackets; the bracketed
    // form reaches the same listener.
    const size_t colon = addr_.rfind(':');
    const std::string bracketed =
        "tcp6://[" + addr_.substr(7, colon - 7) + "]:" + addr_.substr(colon + 1);
    ChildResult r =
        run([&](ChildResult &r) { connect_as(r, bracketed, DUVA_PROC_CLIENT, "ns", 3); });
    EXPECT_EQ(DUVA_SUCCESS, r.rc);
    EXPECT_LE(0, r.pindex);
}

} // namespace
