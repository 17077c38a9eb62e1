/*
 * Carries tagged messages between daemons over loopback TCP, with one outgoing connection per peer
 * daemon, opened at the first send, and separate incoming connections for what peers send. A send
 * copies its payload into a framed message, queues it, and flush writes it as the socket allows;
 * the completion callback then runs and the buffer is freed. Incoming bytes become frames that
 * dispatch gives to the first matching receive or keeps in waiting until one is posted. A new
 * connection must begin with a hello frame naming the sender. A broken connection in either
 * direction reports the daemon lost to the state machine, once per daemon.
 */
#include "velk/core/rml.h"

#include <arpa/inet.h>
#include <deque>
#include <errno.h>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "velk/core/event.h"
#include "velk/core/frame.h"
#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/state.h"

velk_process_name_t velk_name_wildcard = {"", VELK_VPID_WILDCARD};

namespace
{

// The bytes are copied when the send is made, so buffer is kept only to be shown to the callback
// and then freed. The hello has neither buffer nor callback.
struct Send {
    std::string bytes; // header and payload
    duva_data_buffer_t *buffer;
    velk_process_name_t peer;
    velk_rml_tag_t tag;
    velk_rml_callback_fn_t cbfunc;
    void *cbdata;
};

// An outgoing connection to one daemon.
struct Out {
    velk_vpid_t vpid = 0;
    int fd = -1;
    bool connected = false;
    size_t written = 0; // of the first send's bytes
    std::deque<Send> queue;
    velk_event_t *wev = nullptr;
    velk_event_t *rev = nullptr;
};

// An incoming connection; its peer is known after the hello.
struct In {
    int fd = -1;
    bool named = false;
    velk_process_name_t peer = {};
    velk_frame_reader reader;
    velk_event_t *rev = nullptr;
};

struct Recv {
    velk_process_name_t peer;
    velk_rml_tag_t tag;
    bool persistent;
    velk_rml_callback_fn_t cbfunc;
    void *cbdata;
    bool cancelled = false;
};

// A message that arrived before any receive matched it. The payload is a copy, as the frame it
// came from is gone by the time it is delivered.
struct Waiting {
    velk_process_name_t sender;
    velk_rml_tag_t tag;
    std::string payload;
};

int listen_fd = -1;
velk_event_t *listen_ev = nullptr;
// Loopback port of each daemon, by rank. A daemon without an entry can't be connected to.
std::map<velk_vpid_t, uint16_t> contacts;
std::map<velk_vpid_t, std::unique_ptr<Out>> outs;
std::list<std::unique_ptr<In>> ins;
std::list<Recv> recvs;
std::deque<Waiting> waiting;
// Daemons already reported lost. Entries stay until velk_rml_close, which is what limits the
// report to one per daemon.
std::set<velk_vpid_t> lost;

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Without close-on-exec a program started by this process would inherit the socket and could
    // keep the connection open after it is closed here.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool is_daemon(const velk_process_name_t *name)
{
    return 0 == strcmp(name->nspace, velk_process_info.my_name.nspace);
}

bool is_me(const velk_process_name_t *name)
{
    return is_daemon(name) && name->rank == velk_process_info.my_name.rank;
}

// The daemon is gone: once per daemon, the state machine hears of it.
void declare_lost(velk_vpid_t vpid)
{
    // This process never declares itself lost, and insert returns false in second for a rank
    // already in the set.
    if (vpid == velk_process_info.my_name.rank || !lost.insert(vpid).second) {
        return;
    }
    velk_process_name_t name = velk_process_info.my_name;
    name.rank = vpid;
    velk_state.activate_proc_state(&name, VELK_PROC_STATE_COMM_FAILED);
}

duva_data_buffer_t *buffer_of(const uint8_t *bytes, size_t size)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        return nullptr;
    }
    if (0 < size) {
        buf->base_ptr = static_cast<char *>(malloc(size));
        if (nullptr == buf->base_ptr) {
            free(buf);
            return nullptr;
        }
        memcpy(buf->base_ptr, bytes, size);
    }
    // Reading starts at the first byte and packing would continue after the last. An empty payload
    // leaves the base pointer null with zero bytes used.
    buf->unpack_ptr = buf->base_ptr;
    buf->pack_ptr = buf->base_ptr + size;
    buf->bytes_allocated = size;
    buf->bytes_used = size;
    return buf;
}

bool recv_matches(const Recv &r, const velk_process_name_t *sender, velk_rml_tag_t tag)
{
    return !r.cancelled && r.tag == tag && velk_name_match(&r.peer, sender);
}

// Hands a message to the first matching receive; false when none matches.
bool deliver(const velk_process_name_t *sender, velk_rml_tag_t tag, const uint8_t *payload,
             size_t size)
{
    for (auto it = recvs.begin(); it != recvs.end(); ++it) {
        if (!recv_matches(*it, sender, tag)) {
            continue;
        }
        // The callback and its data are copied out first, because erasing a one-time receive
        // destroys the entry. It is erased before the callback runs, so the callback can post a
        // new receive without the old one matching again.
        velk_rml_callback_fn_t cb = it->cbfunc;
        void *cbdata = it->cbdata;
        if (!it->persistent) {
            recvs.erase(it);
        }
        duva_data_buffer_t *buf = buffer_of(payload, size);
        if (nullptr == buf) {
            VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
            // The message is dropped but counts as handled; returning false would make dispatch
            // store it as if no receive had matched.
            return true;
        }
        velk_process_name_t from = *sender;
        cb(VELK_SUCCESS, &from, buf, tag, cbdata);
        // The buffer lives only as long as the callback, which must copy or detach what it needs
        // later.
        velk_buffer_free(buf);
        return true;
    }
    return false;
}

void dispatch(const velk_process_name_t *sender, velk_rml_tag_t tag, const uint8_t *payload,
              size_t size)
{
    if (!deliver(sender, tag, payload, size)) {
        waiting.push_back(
            {*sender, tag, std::string(reinterpret_cast<const char *>(payload), size)});
    }
}

// Ends a send with its final status. The buffer is freed after the callback, so the callback may
// read it but must not free it.
void complete(Send &s, int status)
{
    if (nullptr != s.cbfunc) {
        s.cbfunc(status, &s.peer, s.buffer, s.tag, s.cbdata);
    }
    velk_buffer_free(s.buffer);
    s.buffer = nullptr;
}

void close_out(velk_vpid_t vpid, int status)
{
    auto it = outs.find(vpid);
    if (outs.end() == it) {
        return;
    }
    // The connection leaves the map before the callbacks run, so one that sends to the same daemon
    // doesn't queue onto the connection being closed.
    std::unique_ptr<Out> out = std::move(it->second);
    outs.erase(it);
    velk_event_free(out->wev);
    velk_event_free(out->rev);
    if (0 <= out->fd) {
        close(out->fd);
    }
    for (auto &s : out->queue) {
        complete(s, status);
    }
    declare_lost(vpid);
}

void write_cb(int, short, void *arg);

// Writes what the socket takes; waits for it to take more.
void flush(Out *out)
{
    while (!out->queue.empty()) {
        Send &s = out->queue.front();
        // Continues where the last partial write stopped: if 60 of 100 bytes were taken, written
        // is 60 and the next call offers the remaining 40. MSG_NOSIGNAL turns a closed peer into
        // an error return instead of a SIGPIPE that could end the process.
        ssize_t n = send(out->fd, s.bytes.data() + out->written, s.bytes.size() - out->written,
                         MSG_NOSIGNAL);
        if (n < 0) {
            if (EAGAIN == errno || EWOULDBLOCK == errno || EINTR == errno) {
                // The write event is assigned without VELK_EV_PERSIST, so it is added again each
                // time the socket takes no more.
                velk_event_add(out->wev, nullptr);
                return;
            }
            close_out(out->vpid, VELK_ERR_COMM_FAILURE);
            return;
        }
        out->written += static_cast<size_t>(n);
        if (out->written == s.bytes.size()) {
            // The message is moved out and written reset before the callback runs, so a callback
            // that sends again finds the queue starting with the next unsent message.
            Send done = std::move(s);
            out->queue.pop_front();
            out->written = 0;
            complete(done, VELK_SUCCESS);
        }
    }
}

void write_cb(int fd, short, void *arg)
{
    // The event carries the rank rather than a pointer to the connection, so an event for a
    // connection already removed finds no entry and does nothing.
    auto vpid = static_cast<velk_vpid_t>(reinterpret_cast<uintptr_t>(arg));
    auto it = outs.find(vpid);
    if (outs.end() == it) {
        return;
    }
    Out *out = it->second.get();
    if (!out->connected) {
        int err = 0;
        socklen_t len = sizeof(err);
        // A non-blocking connect reports its result here: writable only means that the attempt
        // ended, and SO_ERROR tells whether it succeeded.
        if (0 != getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) || 0 != err) {
            close_out(vpid, VELK_ERR_UNREACH);
            return;
        }
        out->connected = true;
        velk_event_add(out->rev, nullptr);
    }
    flush(out);
}

// The peer never writes on our outgoing connection: readable means it
// closed or failed.
void out_read_cb(int fd, short, void *arg)
{
    char byte;
    ssize_t n = recv(fd, &byte, 1, 0);
    // A stray byte is discarded and a temporary error ignored. What remains is 0, the peer's
    // orderly close, or a real error.
    if (0 < n || (n < 0 && (EAGAIN == errno || EINTR == errno))) {
        return;
    }
    close_out(static_cast<velk_vpid_t>(reinterpret_cast<uintptr_t>(arg)), VELK_ERR_COMM_FAILURE);
}

// Returns null when the daemon has no contact or the connection fails at once. Otherwise the
// connection is in outs, possibly still being established.
Out *open_out(velk_vpid_t vpid)
{
    auto c = contacts.find(vpid);
    if (contacts.end() == c) {
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return nullptr;
    }
    set_nonblocking(fd);
    int one = 1;
    // Small frames go out at once instead of being held back to be merged with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(c->second);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto out = std::make_unique<Out>();
    out->vpid = vpid;
    out->fd = fd;
    void *key = reinterpret_cast<void *>(static_cast<uintptr_t>(vpid));
    out->wev = velk_event_new();
    out->rev = velk_event_new();
    if (nullptr == out->wev || nullptr == out->rev ||
        0 != velk_event_assign(out->wev, velk_event_base, fd, VELK_EV_WRITE, write_cb, key) ||
        0 != velk_event_assign(out->rev, velk_event_base, fd, VELK_EV_READ | VELK_EV_PERSIST,
                               out_read_cb, key)) {
        velk_event_free(out->wev);
        velk_event_free(out->rev);
        close(fd);
        return nullptr;
    }
    int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
    if (0 == rc) {
        out->connected = true;
        velk_event_add(out->rev, nullptr);
    } else if (EINPROGRESS != errno) {
        // Any error but EINPROGRESS is final. The connection isn't in outs yet, so its events and
        // socket are released here.
        velk_event_free(out->wev);
        velk_event_free(out->rev);
        close(fd);
        return nullptr;
    }
    // The hello is queued before the caller can add its message, since the receiving side rejects
    // a connection whose first frame is anything else.
    Send hello = {velk_frame_hello(&velk_process_info.my_name), nullptr, {}, 0, nullptr, nullptr};
    out->queue.push_back(std::move(hello));
    Out *raw = out.get();
    outs[vpid] = std::move(out);
    // While connecting, write_cb starts the writing. If connect succeeded at once,
    // velk_rml_send_buffer_nb flushes after queuing its message.
    if (!raw->connected) {
        velk_event_add(raw->wev, nullptr);
    }
    return raw;
}

void close_in(In *in)
{
    velk_event_free(in->rev);
    close(in->fd);
    bool named = in->named;
    // The name is copied because remove_if destroys the connection object, and declare_lost needs
    // the rank after that.
    velk_process_name_t peer = in->peer;
    ins.remove_if([in](const std::unique_ptr<In> &p) { return p.get() == in; });
    if (named && is_daemon(&peer)) {
        declare_lost(peer.rank);
    }
}

void in_read_cb(int fd, short, void *arg)
{
    auto *in = static_cast<In *>(arg);
    uint8_t bytes[65536];
    ssize_t n = recv(fd, bytes, sizeof(bytes), 0);
    if (n < 0 && (EAGAIN == errno || EINTR == errno)) {
        return;
    }
    if (n <= 0) {
        close_in(in);
        return;
    }
    bool bad = false;
    // Frames are collected first and handed on after the reader is done:
    // a receive callback may close this very connection.
    std::vector<std::pair<uint32_t, std::string>> frames;
    // The reader belongs to the connection, so a frame split over several reads is completed by
    // later calls.
    bool ok = in->reader.feed(
        bytes, static_cast<size_t>(n), [&](uint32_t tag, const uint8_t *payload, size_t size) {
            frames.emplace_back(tag, std::string(reinterpret_cast<const char *>(payload), size));
        });
    // The loop works on copies, since a callback run by dispatch may destroy the connection. It
    // writes to in only while handling the hello, which comes before the first dispatch.
    velk_process_name_t peer = in->peer;
    bool named = in->named;
    for (auto &f : frames) {
        const auto *p = reinterpret_cast<const uint8_t *>(f.second.data());
        if (!named) {
            if (VELK_FRAME_TAG_HELLO != f.first ||
                !velk_frame_parse_hello(p, f.second.size(), &peer)) {
                bad = true;
                break;
            }
            named = true;
            in->named = true;
            in->peer = peer;
            continue;
        }
        if (VELK_FRAME_TAG_HELLO == f.first) {
            bad = true;
            break;
        }
        dispatch(&peer, f.first, p, f.second.size());
    }
    // Frames completed ahead of the malformed part have been delivered by now; only what follows
    // is lost with the connection.
    if (!ok || bad) {
        velk_output(0, "velk messaging: malformed stream from %s, connection closed",
                    named ? velk_util_print_name_args(&peer) : "an unnamed peer");
        // Still here only when no callback closed it: look it up.
        for (auto &p : ins) {
            if (p.get() == in) {
                close_in(in);
                break;
            }
        }
    }
}

void accept_cb(int fd, short, void *)
{
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) {
        return;
    }
    set_nonblocking(c);
    auto in = std::make_unique<In>();
    in->fd = c;
    in->rev = velk_event_new();
    if (nullptr == in->rev ||
        0 != velk_event_assign(in->rev, velk_event_base, c, VELK_EV_READ | VELK_EV_PERSIST,
                               in_read_cb, in.get())) {
        velk_event_free(in->rev);
        close(c);
        return;
    }
    // The peer is still unnamed here; in_read_cb learns the name from the hello.
    velk_event_add(in->rev, nullptr);
    ins.push_back(std::move(in));
}

struct SelfMsg {
    Send send;
};

void self_cb(void *arg)
{
    std::unique_ptr<SelfMsg> m(static_cast<SelfMsg *>(arg));
    const auto *p =
        reinterpret_cast<const uint8_t *>(m->send.bytes.data()) + VELK_FRAME_HEADER_SIZE;
    size_t size = m->send.bytes.size() - VELK_FRAME_HEADER_SIZE;
    // The sender's buffer is freed by this call, but the payload stays readable because p points
    // into the message's own copy, which lives until m goes out of scope.
    complete(m->send, VELK_SUCCESS);
    dispatch(&velk_process_info.my_name, m->send.tag, p, size);
}

} // namespace

duva_data_buffer_t *velk_buffer_new()
{
    return static_cast<duva_data_buffer_t *>(calloc(1, sizeof(duva_data_buffer_t)));
}

void velk_buffer_free(duva_data_buffer_t *buffer)
{
    if (nullptr != buffer) {
        free(buffer->base_ptr);
        free(buffer);
    }
}

// Takes over fd when it is not negative, and closes it on failure. Otherwise it binds a new
// loopback socket with port 0, which lets the system pick a free port.
int velk_rml_listen(int fd, uint16_t *port)
{
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return VELK_ERR_COMM_FAILURE;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (0 != bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr))) {
            close(fd);
            return VELK_ERR_COMM_FAILURE;
        }
    }
    if (0 != listen(fd, 64)) {
        close(fd);
        return VELK_ERR_COMM_FAILURE;
    }
    struct sockaddr_in addr = {};
    socklen_t len = sizeof(addr);
    // Reads back the actual port, which is not known beforehand when the system chose it.
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    if (nullptr != port) {
        *port = ntohs(addr.sin_port);
    }
    set_nonblocking(fd);
    listen_fd = fd;
    listen_ev = velk_event_new();
    if (nullptr == listen_ev ||
        0 != velk_event_assign(listen_ev, velk_event_base, fd, VELK_EV_READ | VELK_EV_PERSIST,
                               accept_cb, nullptr)) {
        velk_event_free(listen_ev);
        listen_ev = nullptr;
        close(fd);
        listen_fd = -1;
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    velk_event_add(listen_ev, nullptr);
    return VELK_SUCCESS;
}

// The port is read only when a connection is opened, so a change doesn't affect an existing one.
void velk_rml_set_contact(velk_vpid_t vpid, uint16_t port)
{
    contacts[vpid] = port;
}

// Unfinished sends complete with VELK_ERR_COMM_FAILURE, but no daemon is declared lost, as this
// side does the closing. Waiting messages are discarded.
void velk_rml_close()
{
    // Testing for empty on each round also covers a connection opened by a completion callback,
    // which an iterator over the map might miss.
    while (!outs.empty()) {
        auto it = outs.begin();
        std::unique_ptr<Out> out = std::move(it->second);
        outs.erase(it);
        velk_event_free(out->wev);
        velk_event_free(out->rev);
        close(out->fd);
        for (auto &s : out->queue) {
            complete(s, VELK_ERR_COMM_FAILURE);
        }
    }
    for (auto &in : ins) {
        velk_event_free(in->rev);
        close(in->fd);
    }
    ins.clear();
    velk_event_free(listen_ev);
    listen_ev = nullptr;
    if (0 <= listen_fd) {
        close(listen_fd);
        listen_fd = -1;
    }
    waiting.clear();
    recvs.clear();
    contacts.clear();
    lost.clear();
}

// On VELK_SUCCESS the buffer belongs to this code and the outcome comes through cbfunc, even if
// the connection breaks during the call. On an error return the callback isn't run and the caller
// still owns the buffer.
int velk_rml_send_buffer_nb(const velk_process_name_t *peer, duva_data_buffer_t *buffer,
                            velk_rml_tag_t tag, velk_rml_callback_fn_t cbfunc, void *cbdata)
{
    if (nullptr == peer || nullptr == buffer || VELK_FRAME_TAG_HELLO == tag) {
        return VELK_ERR_BAD_PARAM;
    }
    size_t size = 0;
    const char *start = buffer->unpack_ptr;
    if (nullptr != buffer->base_ptr && nullptr != start) {
        // Only the part not yet unpacked is sent: with 100 bytes used and 30 already read, the
        // payload is 70 bytes.
        size = buffer->bytes_used - static_cast<size_t>(start - buffer->base_ptr);
    }
    if (size > VELK_FRAME_MAX_PAYLOAD) {
        return VELK_ERR_BAD_PARAM;
    }
    Send s;
    s.bytes = velk_frame_header(tag, static_cast<uint32_t>(size));
    if (0 < size) {
        s.bytes.append(start, size);
    }
    s.buffer = buffer;
    s.peer = *peer;
    s.tag = tag;
    s.cbfunc = cbfunc;
    s.cbdata = cbdata;
    // A message to this process uses no socket. It still has a frame header, which self_cb skips.
    if (is_me(peer)) {
        auto *m = new SelfMsg{std::move(s)};
        velk_threadshift(self_cb, m);
        return VELK_SUCCESS;
    }
    if (!is_daemon(peer) || VELK_VPID_WILDCARD == peer->rank) {
        return VELK_ERR_UNREACH;
    }
    auto it = outs.find(peer->rank);
    Out *out = (outs.end() == it) ? open_out(peer->rank) : it->second.get();
    if (nullptr == out) {
        // Failing to connect to a known contact counts as losing the daemon; a rank without a
        // contact only gives the error.
        if (contacts.end() != contacts.find(peer->rank)) {
            declare_lost(peer->rank);
        }
        return VELK_ERR_UNREACH;
    }
    out->queue.push_back(std::move(s));
    if (out->connected) {
        flush(out);
    }
    return VELK_SUCCESS;
}

void velk_rml_send_callback(int, velk_process_name_t *, duva_data_buffer_t *, velk_rml_tag_t,
                            void *)
{
}

void velk_rml_recv_buffer_nb(const velk_process_name_t *peer, velk_rml_tag_t tag, bool persistent,
                             velk_rml_callback_fn_t cbfunc, void *cbdata)
{
    recvs.push_back({*peer, tag, persistent, cbfunc, cbdata});
    // Messages that came before the receive are handed to it now, in order.
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (tag != it->tag || !velk_name_match(peer, &it->sender)) {
            ++it;
            continue;
        }
        Waiting w = std::move(*it);
        it = waiting.erase(it);
        // The message is taken out of waiting first, as the callback may post receives and change
        // the queue. deliver fails if an earlier callback in this loop cancelled the receive, and
        // the message then goes back to wait.
        if (!deliver(&w.sender, w.tag, reinterpret_cast<const uint8_t *>(w.payload.data()),
                     w.payload.size())) {
            waiting.push_front(std::move(w));
            break;
        }
        // A one-time receive is used up by its first message, so the others keep waiting.
        if (!persistent) {
            break;
        }
        // The callback may have changed waiting and invalidated the iterator, so the scan starts
        // over.
        it = waiting.begin();
    }
}

// Compares names exactly, without wildcard matching: a receive posted for the wildcard is
// cancelled only by passing the wildcard, and cancelling one peer leaves it in place. Every
// receive with that name and tag goes.
void velk_rml_recv_cancel(const velk_process_name_t *peer, velk_rml_tag_t tag)
{
    recvs.remove_if([&](const Recv &r) {
        return r.tag == tag && r.peer.rank == peer->rank &&
               0 == strcmp(r.peer.nspace, peer->nspace);
    });
}

bool velk_rml_peer_lost(velk_vpid_t vpid)
{
    return lost.end() != lost.find(vpid);
}
