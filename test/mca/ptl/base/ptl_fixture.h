/*
 * A running transport for tests: the ptl framework opened, a real progress
 * thread, this process's own peer, and peers whose sockets are one end of a
 * socketpair or of a loopback TCP connection. The test drives the other end
 * with plain blocking socket calls, so every byte the engine sees crossed a
 * real socket.
 */
#ifndef DUVA_TEST_MCA_PTL_BASE_PTL_FIXTURE_H
#define DUVA_TEST_MCA_PTL_BASE_PTL_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/duva_client_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "runtime/progress_threads.h"
#include "server/core/server_records.h"
#include "support/progress_shift.h"

namespace duva_test
{

// Builds peers whose sockets end in the test, and records what the engine delivers. A test makes a
// peer with new_peer() and joins it with connect_peer(), then exchanges raw messages over the
// returned descriptor using write_all() and read_msg(). Callbacks run on the progress thread and
// store copies under a lock, which the test reads back, often through eventually(). Engine state
// is touched through on_progress() while that thread runs; SetUp fills it before the start, and
// TearDown pauses the thread before taking it apart.
enum class Wire { socketpair, tcp };

inline const char *wire_name(Wire w)
{
    return Wire::socketpair == w ? "socketpair" : "tcp";
}

// Two connected stream sockets: [0] for the engine, [1] for the test.
inline void connected_pair(Wire wire, int fds[2])
{
    if (Wire::socketpair == wire) {
        // A failed ASSERT returns from this helper alone, so the caller goes on with whatever fds
        // held before.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        return;
    }
    int lsd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, lsd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, and getsockname below tells which one to connect
    // to.
    addr.sin_port = 0;
    ASSERT_EQ(0, bind(lsd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(lsd, 1));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(lsd, reinterpret_cast<sockaddr *>(&addr), &len));
    fds[1] = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both sides, because the kernel completes the connection in the listen
    // queue before accept is called.
    ASSERT_EQ(0, connect(fds[1], reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    fds[0] = accept(lsd, nullptr, nullptr);
    ASSERT_LE(0, fds[0]);
    close(lsd);
    // The test's end only: the engine sets up its own end when it starts it.
    int one = 1;
    // Sends small writes at once, so a message the test splits into pieces is not held back to be
    // merged.
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A 16-byte header in wire order.
inline std::string wire_header(uint32_t pindex, uint32_t tag, uint32_t nbytes)
{
    // Three words in network byte order and a zero word: wire_header(1, 100, 5) ends up as
    // 00000001 00000064 00000005 00000000 in hex.
    uint32_t words[4] = {htonl(pindex), htonl(tag), htonl(nbytes), 0};
    return std::string(reinterpret_cast<const char *>(words), sizeof(words));
}

inline void write_all(int fd, const std::string &bytes)
{
    // A stream socket may take just part of the bytes, so the loop goes on from where the last
    // write stopped.
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        ASSERT_LT(0, n) << strerror(errno);
        off += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes; fewer when the engine closed its end.
inline std::string read_exact(int fd, size_t n)
{
    std::string out(n, '\0');
    size_t off = 0;
    while (off < n) {
        ssize_t r = read(fd, &out[off], n - off);
        // An error ends the read like end of file does, so callers compare the size to notice a
        // short result.
        if (r <= 0) {
            out.resize(off);
            break;
        }
        off += static_cast<size_t>(r);
    }
    return out;
}

struct WireMsg {
    uint32_t pindex = 0;
    uint32_t tag = 0;
    std::string payload;
    // Stays false when the header or the payload was cut short, so check it before using the other
    // fields.
    bool ok = false;
};

inline WireMsg read_msg(int fd)
{
    WireMsg m;
    std::string hdr = read_exact(fd, DUVA_PTL_HDR_SIZE);
    if (hdr.size() != DUVA_PTL_HDR_SIZE) {
        return m;
    }
    uint32_t words[4];
    memcpy(words, hdr.data(), sizeof(words));
    m.pindex = ntohl(words[0]);
    m.tag = ntohl(words[1]);
    // The length comes from the header just read. A header announcing 5 bytes followed by 3 and a
    // close leaves a payload of 3 and ok false.
    m.payload = read_exact(fd, ntohl(words[2]));
    m.ok = m.payload.size() == ntohl(words[2]);
    return m;
}

// True once the engine has closed its end: a read returns end of file.
inline bool sees_eof(int fd)
{
    char c;
    for (;;) {
        ssize_t r = read(fd, &c, 1);
        if (0 == r) {
            return true;
        }
        if (r < 0 && EINTR != errno) {
            // A reset also means that the other side has gone; other errors count as a failure.
            return ECONNRESET == errno;
        }
    }
}

// What a receive callback saw. Written on the progress thread, read by the
// test under the lock.
struct Delivery {
    duva_peer_t *peer;
    uint32_t tag;
    std::string payload;
};

class Recorder
{
  public:
    // Gets its Recorder back through cbdata, so the Recorder must outlive the receive it was
    // posted for. The payload is copied out, which keeps the record independent of the buffer; an
    // empty buffer gives an empty string.
    static void cb(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf, void *cbdata)
    {
        auto *self = static_cast<Recorder *>(cbdata);
        std::string bytes;
        if (nullptr != buf->unpack_ptr && 0 < buf->bytes_used) {
            bytes.assign(buf->unpack_ptr, buf->bytes_used);
        }
        std::lock_guard<std::mutex> g(self->mu_);
        self->seen_.push_back({peer, hdr->tag, bytes});
    }
    std::vector<Delivery> seen()
    {
        // Returns a copy, so the test can walk through it while further messages arrive.
        std::lock_guard<std::mutex> g(mu_);
        return seen_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu_);
        return seen_.size();
    }

  private:
    std::mutex mu_;
    std::vector<Delivery> seen_;
};

// Events delivered when their window elapsed.
struct DeliveredEvent {
    duva_status_t status;
    duva_data_range_t range;
    duva_proc_t source;
    std::vector<std::string> keys;
    // Holds entries for DUVA_PROC values alone, so it can be shorter than keys and its positions
    // need not match.
    std::vector<duva_proc_t> procids;
};

inline std::mutex &event_mu()
{
    static std::mutex mu;
    return mu;
}
inline std::vector<DeliveredEvent> &delivered_events()
{
    // One list serves the whole process, because the hook has no argument to carry a recorder.
    // Hold event_mu() when touching it directly.
    static std::vector<DeliveredEvent> events;
    return events;
}

inline void record_event(duva_ptl_cached_event_t *e)
{
    DeliveredEvent d{e->status, e->range, e->source, {}, {}};
    for (size_t n = 0; n < e->ninfo; ++n) {
        d.keys.emplace_back(e->info[n].key);
        if (DUVA_PROC == e->info[n].value.type) {
            d.procids.push_back(*e->info[n].value.data.proc);
        }
    }
    // The lock is taken after the record is built, so it covers just the append.
    std::lock_guard<std::mutex> g(event_mu());
    delivered_events().push_back(d);
}

inline std::vector<DeliveredEvent> events_seen()
{
    std::lock_guard<std::mutex> g(event_mu());
    return delivered_events();
}

// Polls until pred holds or the time is up.
template <typename Pred> bool eventually(Pred pred, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline catches a change made during the final sleep, and gives a
    // single check when ms is 0.
    return pred();
}

class PtlFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        evbase_ = duva_progress_thread_init(nullptr);
        ASSERT_NE(nullptr, evbase_);
        duva_globals.evbase = evbase_;
        DUVA_CONSTRUCT(&duva_globals.cached_events, duva_list_t);
        duva_globals.event_window = {0, 150000};
        duva_globals.connected = true;
        duva_globals.pindex = 7;
        strcpy(duva_globals.myid.nspace, "self-ns");
        duva_globals.myid.rank = 0;
        duva_globals.mypeer = make_peer("self-ns", 0, DUVA_PROC_CLIENT);
        duva_ptl_hooks.event_delivered = record_event;
        duva_server_globals_construct();
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_ptl_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        // Started last, so the globals and the framework above were set up with no other thread
        // reading them.
        ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_start(nullptr));
    }

    void TearDown() override
    {
        // Must come first: the peers, lists and records below are then released with no event
        // handler running on them.
        duva_progress_thread_pause(nullptr);
        for (int fd : test_fds_) {
            close(fd);
        }
        for (duva_peer_t *p : peers_) {
            DUVA_RELEASE(p);
        }
        // This drops the extra reference taken by set_server(); the one held in peers_ was dropped
        // in the loop above.
        if (nullptr != duva_globals.myserver) {
            DUVA_RELEASE(duva_globals.myserver);
            duva_globals.myserver = nullptr;
        }
        duva_mca_base_framework_close(&duva_ptl_base_framework);
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&duva_globals.cached_events))) {
            DUVA_RELEASE(item);
        }
        duva_server_globals_destruct();
        DUVA_RELEASE(duva_globals.mypeer);
        duva_globals.mypeer = nullptr;
        duva_progress_thread_stop(nullptr);
    }

    static duva_peer_t *make_peer(const char *nspace, duva_rank_t rank, uint32_t type)
    {
        duva_peer_t *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        // The namespace and rank records each get their own copy of the name, so neither depends
        // on the caller's string or on the other.
        p->nptr->nspace = strdup(nspace);
        p->nptr->buffer_type = DUVA_BFROP_BUFFER_NON_DESC;
        p->info = DUVA_NEW(duva_rank_info_t);
        p->info->pname.nspace = strdup(nspace);
        p->info->pname.rank = rank;
        p->proc_type.type = type;
        return p;
    }

    // Runs fn on the progress thread and waits for it.
    void on_progress(const std::function<void()> &fn) { on_progress_thread(fn); }

    // Events raised and still waiting for their window to run out.
    size_t cached_event_count()
    {
        size_t n = 0;
        on_progress([&] { n = duva_list_get_size(&duva_globals.cached_events); });
        return n;
    }

    // A peer connected over the wire; returns the test's end.
    int connect_peer(duva_peer_t *peer, Wire wire)
    {
        int fds[2] = {-1, -1};
        connected_pair(wire, fds);
        // Just the test's end is noted for closing in TearDown; the engine's end now belongs to
        // the peer.
        test_fds_.push_back(fds[1]);
        // The socket is handed over on the progress thread, and waiting for that makes it fine to
        // capture locals by reference and to use the peer on return.
        on_progress([&] {
            peer->sd = fds[0];
            EXPECT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer));
        });
        return fds[1];
    }

    duva_peer_t *new_peer(const char *nspace, duva_rank_t rank, uint32_t type)
    {
        duva_peer_t *p = make_peer(nspace, rank, type);
        peers_.push_back(p);
        return p;
    }

    // Makes peer this process's own server (the fixture keeps the reference).
    void set_server(duva_peer_t *peer)
    {
        DUVA_RETAIN(peer);
        duva_globals.myserver = peer;
    }

    void post_recv(duva_ptl_tag_t tag, Recorder *rec)
    {
        duva_status_t rc;
        DUVA_PTL_POST_RECV(rc, tag, Recorder::cb, rec);
        ASSERT_EQ(DUVA_SUCCESS, rc);
        // An empty step that must run on the progress thread after the post, so the caller does
        // not get ahead of it.
        on_progress([] {});
    }

    void send_recv(duva_peer_t *peer, const std::string &payload, Recorder *rec)
    {
        // The buffer is not released here; it goes along with the send.
        duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
        if (!payload.empty()) {
            buf->base_ptr = static_cast<char *>(malloc(payload.size()));
            memcpy(buf->base_ptr, payload.data(), payload.size());
            buf->unpack_ptr = buf->base_ptr;
            // The buffer is filled by hand to look already packed: for "hello" reading starts at
            // the base, packing would go on at base + 5, and 5 bytes are in use.
            buf->pack_ptr = buf->base_ptr + payload.size();
            buf->bytes_allocated = buf->bytes_used = payload.size();
        }
        duva_status_t rc;
        // A null rec sends the message without a reply callback.
        DUVA_PTL_SEND_RECV(rc, peer, buf, (nullptr == rec) ? nullptr : Recorder::cb, rec);
        ASSERT_EQ(DUVA_SUCCESS, rc);
    }

    size_t posted_count()
    {
        size_t n = 0;
        // The list is read on the progress thread, so the count is not taken in the middle of a
        // change made there.
        on_progress([&] { n = duva_list_get_size(&duva_ptl_base.posted_recvs); });
        return n;
    }

    size_t unexpected_count()
    {
        size_t n = 0;
        on_progress([&] { n = duva_list_get_size(&duva_ptl_base.unexpected_msgs); });
        return n;
    }

    bool peer_closed(duva_peer_t *peer)
    {
        bool closed = false;
        // A negative descriptor is the sign that the engine has given up the socket.
        on_progress([&] { closed = 0 > peer->sd; });
        return closed;
    }

    duva_event_base_t *evbase_ = nullptr;
    std::vector<int> test_fds_;
    // One reference for each peer from new_peer(), released in TearDown.
    std::vector<duva_peer_t *> peers_;
};

} // namespace duva_test

#endif /* DUVA_TEST_MCA_PTL_BASE_PTL_FIXTURE_H */
