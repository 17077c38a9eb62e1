// The transport between two processes over loopback TCP, each figure beside
// a baseline measured in the same run:
//   - a 16-byte send-with-reply round trip through the engine (progress
//     thread, tag matching, reply receive) beside a plain blocking TCP
//     ping-pong of 16 bytes; counter "x_plain_tcp" is the ratio;
//   - 1 MiB messages sent with a reply (an empty acknowledgement) beside a
//     memcpy of 1 MiB; counter "x_memcpy" is the ratio of the times.
// The peers are forked children: one runs the engine and echoes small
// payloads (acknowledging large ones), the other echoes with plain sockets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <event2/event.h>

#include "include/duva_client_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"

namespace
{

// The two sizes fall on either side of the 64-byte limit in echo: 16 bytes come back whole, 1 MiB
// is answered with an empty reply.
constexpr size_t kSmall = 16;
constexpr size_t kLarge = 1048576;

// The namespace and the rank info each get their own copy of the name. The socket is left for the
// caller to set before it starts the peer.
duva_peer_t *make_peer(const char *nspace, duva_rank_t rank)
{
    duva_peer_t *p = DUVA_NEW(duva_peer_t);
    p->nptr = DUVA_NEW(duva_namespace_t);
    p->nptr->nspace = strdup(nspace);
    p->info = DUVA_NEW(duva_rank_info_t);
    p->info->pname.nspace = strdup(nspace);
    p->info->pname.rank = rank;
    return p;
}

// The address leaves the port at 0, so the kernel picks a free one and getsockname reads it back
// for the parent. Once listen has returned, a connect can complete even though the child has not
// reached accept yet.
int listen_loopback(uint16_t *port)
{
    int lsd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lsd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(lsd, 1);
    socklen_t len = sizeof(addr);
    getsockname(lsd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return lsd;
}

int connect_loopback(uint16_t port)
{
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (0 != connect(sd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr))) {
        abort();
    }
    // Turns off Nagle's algorithm, which could otherwise hold back a small message while earlier
    // data is unacknowledged and distort the round-trip time.
    int one = 1;
    setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return sd;
}

int accept_one(int lsd)
{
    int sd = accept(lsd, nullptr, nullptr);
    int one = 1;
    setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Each child serves a single connection, so the listening socket is no longer needed.
    close(lsd);
    return sd;
}

// The engine child: echoes payloads up to 64 bytes, acknowledges larger
// ones with an empty reply on the same tag.
void echo(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf, void *)
{
    duva_buffer_t *reply = DUVA_NEW(duva_buffer_t);
    // 16 bytes used gives n = 16, and 1,048,576 gives n = 0, which skips the allocation and leaves
    // the reply buffer as constructed.
    const size_t n = (buf->bytes_used <= 64) ? buf->bytes_used : 0;
    if (0 < n) {
        reply->base_ptr = static_cast<char *>(malloc(n));
        memcpy(reply->base_ptr, buf->unpack_ptr, n);
        reply->unpack_ptr = reply->base_ptr;
        reply->pack_ptr = reply->base_ptr + n;
        reply->bytes_allocated = reply->bytes_used = n;
    }
    duva_ptl_send_t *snd = DUVA_NEW(duva_ptl_send_t);
    snd->hdr.pindex = 0;
    // The received tag is used in host order here and goes back to network order for the wire.
    // Keeping the same tag is what lets the requester match the reply to its callback.
    snd->hdr.tag = htonl(hdr->tag);
    snd->hdr.nbytes = htonl(static_cast<uint32_t>(n));
    snd->data = reply;
    // Sending begins with the header; the payload waits in snd->data.
    snd->sdptr = reinterpret_cast<char *>(&snd->hdr);
    snd->sdbytes = DUVA_PTL_HDR_SIZE;
    duva_ptl_base_queue_send(peer, snd);
}

// Runs the engine on the child's only thread, with no progress thread. The globals are set before
// the framework is opened, and the receive is posted before the peer is started, so that echo is
// in place when the first request arrives. The alarm ends the child after ten minutes should the
// parent never hang up.
[[noreturn]] void run_engine_child(int lsd)
{
    alarm(600);
    int sd = accept_one(lsd);
    duva_globals.evbase = event_base_new();
    DUVA_CONSTRUCT(&duva_globals.cached_events, duva_list_t);
    duva_globals.mypeer = make_peer("bench-server", 0);
    duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
    duva_mca_base_framework_open(&duva_ptl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    duva_ptl_posted_recv_t *rcv = DUVA_NEW(duva_ptl_posted_recv_t);
    rcv->cbfunc = echo;
    duva_list_append(&duva_ptl_base.posted_recvs, &rcv->super);
    duva_peer_t *client = make_peer("bench-client", 0);
    client->sd = sd;
    if (DUVA_SUCCESS != duva_ptl_base_start_peer(client)) {
        abort(); // nothing to measure without the connection
    }
    while (0 <= client->sd) {
        // EVLOOP_ONCE waits for events, handles them and returns, so the loop condition is tested
        // again after each batch.
        event_base_loop(duva_globals.evbase, EVLOOP_ONCE);
    }
    // _exit skips the exit handlers and static destructors inherited from the parent through fork.
    _exit(0);
}

[[noreturn]] void run_plain_child(int lsd)
{
    alarm(600);
    int sd = accept_one(lsd);
    char buf[kSmall];
    for (;;) {
        size_t got = 0;
        // TCP keeps no message boundaries, so a read may bring fewer than 16 bytes; the echo goes
        // out only once all have arrived. A read of 0 means the parent closed its end, and the
        // child leaves.
        while (got < kSmall) {
            ssize_t r = read(sd, buf + got, kSmall - got);
            if (r <= 0) {
                _exit(0);
            }
            got += static_cast<size_t>(r);
        }
        if (write(sd, buf, kSmall) != static_cast<ssize_t>(kSmall)) {
            _exit(0);
        }
    }
}

// The parent's side: both children, the engine on a progress thread, and
// the server peer.
struct World {
    int plain_sd = -1;
    duva_peer_t *server = nullptr;
    std::vector<pid_t> children;

    World()
    {
        uint16_t eport = 0;
        uint16_t pport = 0;
        // Both sockets listen before the forks, so the parent knows the ports and each child
        // inherits its listener.
        int elsd = listen_loopback(&eport);
        int plsd = listen_loopback(&pport);
        // Fork before this process starts any thread.
        pid_t e = fork();
        if (0 == e) {
            close(plsd);
            run_engine_child(elsd);
        }
        pid_t p = fork();
        if (0 == p) {
            close(elsd);
            run_plain_child(plsd);
        }
        children = {e, p};
        close(elsd);
        close(plsd);

        // Connecting after both forks keeps the parent's connected sockets out of the children. A
        // child holding a copy would keep the connection open after the parent closed it, and the
        // peer would see no end of file.
        plain_sd = connect_loopback(pport);
        duva_globals.evbase = duva_progress_thread_init(nullptr);
        DUVA_CONSTRUCT(&duva_globals.cached_events, duva_list_t);
        duva_globals.mypeer = make_peer("bench-client", 0);
        duva_globals.mypeer->proc_type.type = DUVA_PROC_CLIENT;
        duva_mca_base_framework_open(&duva_ptl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
        server = make_peer("bench-server", 0);
        server->sd = connect_loopback(eport);
        if (DUVA_SUCCESS != duva_ptl_base_start_peer(server)) {
            abort(); // nothing to measure without the connection
        }
        // Started last, when the globals and the server peer are set up.
        duva_progress_thread_start(nullptr);
    }
    // The progress thread is paused before the server peer is released. The connections are
    // dropped before the wait because the children run until theirs ends; waiting first would
    // block until their alarms went off.
    ~World()
    {
        duva_progress_thread_pause(nullptr);
        close(plain_sd);
        DUVA_RELEASE(server);
        for (pid_t c : children) {
            waitpid(c, nullptr, 0);
        }
    }
};

// Built on first use, so a run filtered down to the memcpy benchmark forks no children.
World &world()
{
    static World w;
    return w;
}

// One request in flight: the reply callback wakes the caller.
struct Waiter {
    // The flag covers a reply that arrives before the caller starts waiting, as well as spurious
    // wakeups.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

void woken(duva_peer_t *, duva_ptl_hdr_t *, duva_buffer_t *, void *cbdata)
{
    auto *w = static_cast<Waiter *>(cbdata);
    // The Waiter lives on the stack of request. Notifying while the lock is held keeps that caller
    // from returning, and so destroying it, before notify_one is finished.
    std::lock_guard<std::mutex> g(w->mu);
    w->done = true;
    w->cv.notify_one();
}

// Sends one message and blocks until woken has run. The buffer's fields are set by hand: reading
// starts at the base, writing would continue after the payload, and the used size is the
// payload's. Allocating and copying it happens for each request and so is part of the measured
// time.
void request(duva_peer_t *server, const std::vector<char> &payload)
{
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->base_ptr = static_cast<char *>(malloc(payload.size()));
    memcpy(buf->base_ptr, payload.data(), payload.size());
    buf->unpack_ptr = buf->base_ptr;
    buf->pack_ptr = buf->base_ptr + payload.size();
    buf->bytes_allocated = buf->bytes_used = payload.size();
    Waiter w;
    duva_status_t rc;
    DUVA_PTL_SEND_RECV(rc, server, buf, woken, &w);
    (void) rc;
    std::unique_lock<std::mutex> g(w.mu);
    w.cv.wait(g, [&] { return w.done; });
}

// Nanoseconds per iteration, kept for the ratios. A zero means that the benchmark has not run, for
// instance because a filter left it out, and its ratio is then skipped. Each baseline is
// registered ahead of the benchmark that divides by it.
double plain_ns = 0;
double memcpy_ns = 0;
double ptl16_ns = 0;
double ptl1m_ns = 0;

// Returns the mean wall-clock time of one call in nanoseconds: 1,000 iterations in 3 ms give
// 3,000.
template <typename Fn> double timed_loop(benchmark::State &state, Fn fn)
{
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fn();
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() /
           static_cast<double>(state.iterations());
}

void BM_PlainTcpPingPong16(benchmark::State &state)
{
    int sd = world().plain_sd;
    char buf[kSmall] = {};
    plain_ns = timed_loop(state, [&] {
        if (write(sd, buf, kSmall) != static_cast<ssize_t>(kSmall)) {
            abort();
        }
        size_t got = 0;
        while (got < kSmall) {
            ssize_t r = read(sd, buf + got, kSmall - got);
            if (r <= 0) {
                abort();
            }
            got += static_cast<size_t>(r);
        }
    });
}
// Real time is used because the caller is blocked while the other process works, which its own CPU
// time would not show.
BENCHMARK(BM_PlainTcpPingPong16)->UseRealTime();

void BM_PtlSendRecv16(benchmark::State &state)
{
    std::vector<char> payload(kSmall, 'p');
    const double ns = timed_loop(state, [&] { request(world().server, payload); });
    ptl16_ns = ns;
    if (0 < plain_ns) {
        // A 30,000 ns round trip beside a 20,000 ns plain one gives 1.5.
        state.counters["x_plain_tcp"] = ns / plain_ns;
    }
}
BENCHMARK(BM_PtlSendRecv16)->UseRealTime();

void BM_Memcpy1MiB(benchmark::State &state)
{
    std::vector<char> src(kLarge, 's');
    std::vector<char> dst(kLarge);
    memcpy_ns = timed_loop(state, [&] {
        memcpy(dst.data(), src.data(), kLarge);
        // These two calls make the compiler treat the copied bytes as used, so it cannot drop the
        // memcpy.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge));
}
BENCHMARK(BM_Memcpy1MiB)->UseRealTime();

void BM_PtlSendRecv1MiB(benchmark::State &state)
{
    std::vector<char> payload(kLarge, 'L');
    const double ns = timed_loop(state, [&] { request(world().server, payload); });
    // Counts the payload in one direction; the reply carries no data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge));
    ptl1m_ns = ns;
    if (0 < memcpy_ns) {
        state.counters["x_memcpy"] = ns / memcpy_ns;
    }
}
BENCHMARK(BM_PtlSendRecv1MiB)->UseRealTime();

} // namespace

// Runs the benchmarks, then prints each transport figure as a ratio to its
// baseline from the same run (wall-clock time: the work spans two
// processes).
int main(int argc, char **argv)
{
    // Takes the library's own flags out of argv, so what the next check finds left over is an
    // unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("\nRatios of wall-clock time to a baseline measured in this run:\n");
    if (0 < plain_ns && 0 < ptl16_ns) {
        printf("%-52s %8.2fx plain TCP ping-pong\n", "16-byte send-with-reply round trip",
               ptl16_ns / plain_ns);
    }
    if (0 < memcpy_ns && 0 < ptl1m_ns) {
        printf("%-52s %8.2fx memcpy of 1 MiB\n", "1 MiB send-with-reply (empty acknowledgement)",
               ptl1m_ns / memcpy_ns);
    }
    return 0;
}
