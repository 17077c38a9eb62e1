#include "transport_floor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_host.h"

namespace duva_bench
{
namespace
{

// A get of a 128-byte value on the wire: the request (header and body) and
// the reply that carries the value back.
constexpr size_t kRequestBytes = 54;
constexpr size_t kReplyBytes = 185;

// Closes a descriptor when it goes out of scope.
class Fd
{
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (0 <= fd_) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// The two ends of one process's connection: the server's and the process's.
struct Link {
    Fd server;
    Fd client;
};

bool fail(const char *what)
{
    fprintf(stderr, "transport floor: %s: %s\n", what, strerror(errno));
    return false;
}

// Moves exactly len bytes through io (read or write), going on after
// interrupted and partial calls; false on an error or an early end.
template <typename Byte, typename Io> bool all_bytes(Io io, int fd, Byte *p, size_t len)
{
    while (0 < len) {
        const ssize_t r = io(fd, p, len);
        if (0 > r && EINTR == errno) {
            continue;
        }
        if (0 >= r) {
            return false;
        }
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const char *p, size_t len)
{
    return all_bytes([](int to, const char *q, size_t n) { return write(to, q, n); }, fd, p, len);
}

bool read_all(int fd, char *p, size_t len)
{
    return all_bytes([](int from, char *q, size_t n) { return read(from, q, n); }, fd, p, len);
}

void no_delay(int fd)
{
    const int one = 1;
    (void) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A listener on 127.0.0.1 and an ephemeral port, whose address goes to addr.
Fd listen_loopback(sockaddr_in *addr)
{
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    *addr = {};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*addr);
    if (0 > fd.get() || 0 != bind(fd.get(), reinterpret_cast<sockaddr *>(addr), len) ||
        0 != listen(fd.get(), SOMAXCONN) ||
        0 != getsockname(fd.get(), reinterpret_cast<sockaddr *>(addr), &len)) {
        fail("listen on 127.0.0.1");
        return Fd();
    }
    return fd;
}

bool connect_pair(FloorTransport transport, int listener, const sockaddr_in &addr, Link *link)
{
    if (FloorTransport::kSocketPair == transport) {
        int sv[2];
        if (0 != socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)) {
            return fail("socketpair");
        }
        link->server.reset(sv[0]);
        link->client.reset(sv[1]);
        return true;
    }
    link->client.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (0 > link->client.get() ||
        0 != connect(link->client.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr))) {
        return fail("connect to 127.0.0.1");
    }
    link->server.reset(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (0 > link->server.get()) {
        return fail("accept");
    }
    no_delay(link->client.get());
    no_delay(link->server.get());
    return true;
}

bool send_request(int fd)
{
    char request[kRequestBytes];
    memset(request, 'q', sizeof(request));
    return write_all(fd, request, sizeof(request));
}

bool take_reply(int fd)
{
    char reply[kReplyBytes];
    return read_all(fd, reply, sizeof(reply));
}

// One round trip: a request written, its reply read.
bool round_trip(int fd)
{
    return send_request(fd) && take_reply(fd);
}

// Round trips made the way a process with a progress thread makes them: the
// caller hands each request to a thread of its own that owns the
// connection and sleeps in epoll until either the caller's eventfd or the
// connection has something; that thread writes the request, reads the
// reply and wakes the caller, which sleeps on a futex meanwhile. Nothing
// spins. The thread lives until the process ends.
class HandOff
{
  public:
    explicit HandOff(int fd) : fd_(fd) {}

    bool start()
    {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.fd = wake_;
        if (0 > wake_ || 0 > ep_ || 0 != epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev)) {
            return false;
        }
        ev.events = EPOLLIN;
        ev.data.fd = fd_;
        if (0 != epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &ev)) {
            return false;
        }
        pthread_t thread;
        return 0 == pthread_create(&thread, nullptr, &HandOff::run, this);
    }

    bool trip()
    {
        __atomic_store_n(&done_, 0, __ATOMIC_RELAXED);
        const uint64_t one = 1;
        if (sizeof(one) != write(wake_, &one, sizeof(one))) {
            return false;
        }
        uint32_t how;
        while (0 == (how = __atomic_load_n(&done_, __ATOMIC_ACQUIRE))) {
            (void) syscall(SYS_futex, &done_, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        }
        return 1 == how;
    }

  private:
    static void *run(void *arg)
    {
        auto *self = static_cast<HandOff *>(arg);
        epoll_event events[2];
        for (;;) {
            const int n = epoll_wait(self->ep_, events, 2, -1);
            for (int k = 0; k < n; ++k) {
                if (self->wake_ == events[k].data.fd) {
                    if (!send_request(self->fd_)) {
                        self->finish(2);
                    }
                } else {
                    self->finish(take_reply(self->fd_) ? 1 : 2);
                }
            }
        }
        return nullptr;
    }

    // 1: the reply came; 2: the connection failed.
    void finish(uint32_t how)
    {
        __atomic_store_n(&done_, how, __ATOMIC_RELEASE);
        (void) syscall(SYS_futex, &done_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    int fd_;
    int wake_ = -1;
    int ep_ = -1;
    uint32_t done_ = 0;
};

// A process's part: waits for the start, makes its round trips (handed to
// a thread of its own with handoff) and reports how long they took. Never
// returns.
[[noreturn]] void run_process(int fd, int go, int results, unsigned trips, bool handoff)
{
    HandOff thread(fd);
    if (handoff && !thread.start()) {
        _exit(1);
    }
    const auto trip = [&] { return handoff ? thread.trip() : round_trip(fd); };
    // One round trip before the start: the copies of this process's pages
    // that the fork left shared, and the connection's first use, would
    // otherwise count as the transport's time, and a job's processes have
    // been through theirs before they get.
    char start;
    if (!trip() || !read_all(go, &start, 1)) {
        _exit(1);
    }
    const double t0 = monotonic_ms();
    for (unsigned i = 0; i < trips; ++i) {
        if (!trip()) {
            _exit(1);
        }
    }
    const double us = (monotonic_ms() - t0) * 1e3;
    _exit(write_all(results, reinterpret_cast<const char *>(&us), sizeof(us)) ? 0 : 1);
}

// Answers every request on links until each process has made its trips;
// false when one failed or the time ran out.
bool serve(std::vector<Link> &links, unsigned trips, double deadline_ms)
{
    Fd ep(epoll_create1(EPOLL_CLOEXEC));
    if (0 > ep.get()) {
        return fail("epoll_create1");
    }
    for (size_t i = 0; i < links.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        if (0 != epoll_ctl(ep.get(), EPOLL_CTL_ADD, links[i].server.get(), &ev)) {
            return fail("epoll_ctl");
        }
    }
    // Bytes of the current request each link has delivered so far, and the
    // requests it has left to make; a link whose process is through leaves
    // the set, as that process's end of it closes.
    std::vector<size_t> have(links.size(), 0);
    std::vector<unsigned> owed(links.size(), trips);
    size_t left = links.size() * trips;
    char buf[kRequestBytes];
    char reply[kReplyBytes];
    memset(reply, 'r', sizeof(reply));
    epoll_event events[64];
    while (0 < left) {
        const double now = monotonic_ms();
        if (now >= deadline_ms) {
            fprintf(stderr, "transport floor: the processes did not finish in time\n");
            return false;
        }
        const int n = epoll_wait(ep.get(), events, 64, static_cast<int>(deadline_ms - now) + 1);
        if (0 > n && EINTR != errno) {
            return fail("epoll_wait");
        }
        for (int k = 0; k < n; ++k) {
            const size_t i = events[k].data.u64;
            const ssize_t r = read(links[i].server.get(), buf, kRequestBytes - have[i]);
            if (0 >= r) {
                fprintf(stderr, "transport floor: a process left early\n");
                return false;
            }
            have[i] += static_cast<size_t>(r);
            if (kRequestBytes == have[i]) {
                have[i] = 0;
                --left;
                if (!write_all(links[i].server.get(), reply, sizeof(reply))) {
                    return fail("reply");
                }
                if (0 == --owed[i]) {
                    (void) epoll_ctl(ep.get(), EPOLL_CTL_DEL, links[i].server.get(), nullptr);
                }
            }
        }
    }
    return true;
}

} // namespace

double transport_floor_us(unsigned n, FloorTransport transport, bool handoff, unsigned limit_s)
{
    const unsigned trips = (1 < n) ? n - 1 : 1;
    sockaddr_in addr{};
    Fd listener;
    if (FloorTransport::kTcp == transport) {
        listener = listen_loopback(&addr);
        if (0 > listener.get()) {
            return -1;
        }
    }
    int go_fds[2];
    int result_fds[2];
    if (0 != pipe2(go_fds, O_CLOEXEC)) {
        fail("pipe");
        return -1;
    }
    Fd go_read(go_fds[0]);
    Fd go_write(go_fds[1]);
    if (0 != pipe2(result_fds, O_CLOEXEC)) {
        fail("pipe");
        return -1;
    }
    Fd results_read(result_fds[0]);
    Fd results_write(result_fds[1]);

    std::vector<Link> links(n);
    std::vector<pid_t> pids;
    bool ok = true;
    const pid_t parent = getpid();
    // What this process has buffered must not go out once more from each
    // copy of it.
    fflush(nullptr);
    for (unsigned i = 0; i < n && ok; ++i) {
        ok = connect_pair(transport, listener.get(), addr, &links[i]);
        if (!ok) {
            break;
        }
        const pid_t pid = fork();
        if (0 == pid) {
            (void) prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(1);
            }
            run_process(links[i].client.get(), go_read.get(), results_write.get(), trips, handoff);
        }
        if (0 > pid) {
            ok = fail("fork");
            break;
        }
        pids.push_back(pid);
        links[i].client.reset();
    }
    listener.reset();
    go_read.reset();
    results_write.reset();

    std::vector<double> us;
    if (ok) {
        // After its first round trip, every process starts at once, as a
        // job's do when its fence ends.
        const double deadline_ms = monotonic_ms() + 1e3 * limit_s;
        const std::vector<char> start(n, 'g');
        ok = serve(links, 1, deadline_ms) &&
             write_all(go_write.get(), start.data(), start.size()) &&
             serve(links, trips, deadline_ms);
    }
    if (ok) {
        for (unsigned i = 0; i < n && ok; ++i) {
            double v = 0;
            ok = read_all(results_read.get(), reinterpret_cast<char *>(&v), sizeof(v));
            us.push_back(v);
        }
        if (!ok) {
            fprintf(stderr, "transport floor: a process did not report\n");
        }
    }
    for (pid_t pid : pids) {
        if (!ok) {
            (void) kill(pid, SIGKILL);
        }
        int status = 0;
        while (0 > waitpid(pid, &status, 0) && EINTR == errno) {
        }
    }
    return ok ? median(us) : -1;
}

} // namespace duva_bench
