#include "transport_floor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_host.h"
#include "round_trip.h"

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
    bench_no_delay(link->client.get());
    bench_no_delay(link->server.get());
    return true;
}

// One round trip: a request written, its reply read.
bool round_trip(int fd)
{
    char request[kRequestBytes];
    char reply[kReplyBytes];
    memset(request, 'q', sizeof(request));
    return bench_write_full(fd, request, sizeof(request)) &&
           bench_read_full(fd, reply, sizeof(reply));
}

// One round trip through the hand-off thread, which owns the connection;
// false when the connection failed.
bool handed_trip(bench_handoff *h)
{
    bench_handoff_once(h);
    return 0 == __atomic_load_n(&h->failed, __ATOMIC_ACQUIRE);
}

// A process's part: waits for the start, makes its round trips and reports
// how long they took. With handoff each goes through a thread of the
// process's own (round_trip.h), as a client's requests go through its
// progress thread: the caller wakes it through an eventfd in epoll, it
// writes the request, is woken by the reply and wakes the caller, which
// sleeps on a futex meanwhile; nothing spins. Never returns.
[[noreturn]] void run_process(int fd, int go, int results, unsigned trips, bool handoff)
{
    bench_handoff thread;
    const uint32_t sizes[2] = {kRequestBytes, kReplyBytes};
    if (handoff && (!bench_handoff_start(&thread) || !bench_handoff_lend(&thread, fd, sizes))) {
        _exit(1);
    }
    const auto trip = [&] { return handoff ? handed_trip(&thread) : round_trip(fd); };
    // One round trip before the start: the copies of this process's pages
    // that the fork left shared, and the connection's first use, would
    // otherwise count as the transport's time, and a job's processes have
    // been through theirs before they get.
    char start;
    if (!trip() || !bench_read_full(go, &start, 1)) {
        _exit(1);
    }
    const double t0 = monotonic_ms();
    for (unsigned i = 0; i < trips; ++i) {
        if (!trip()) {
            _exit(1);
        }
    }
    const double us = (monotonic_ms() - t0) * 1e3;
    _exit(bench_write_full(results, &us, sizeof(us)) ? 0 : 1);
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
                if (!bench_write_full(links[i].server.get(), reply, sizeof(reply))) {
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
        listener.reset(bench_listen_loopback(&addr, SOMAXCONN));
        if (0 > listener.get()) {
            fail("listen on 127.0.0.1");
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
             bench_write_full(go_write.get(), start.data(), start.size()) &&
             serve(links, trips, deadline_ms);
    }
    if (ok) {
        for (unsigned i = 0; i < n && ok; ++i) {
            double v = 0;
            ok = bench_read_full(results_read.get(), &v, sizeof(v));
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
