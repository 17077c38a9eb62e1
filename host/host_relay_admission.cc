/*
 * Sets up the TCP connections between node 0 and the other nodes and decides which of them become
 * links. On the listening side, accept_one() puts a connection in pending_, admit() passes its
 * decoded messages to on_hello(), and the verdict keeps it waiting, hands its descriptor to the
 * caller or ends in refuse(). expire() drops those that take too long. On the joining side, join()
 * runs the matching half of the exchange in one blocking call. Entries leave pending_ by index, so
 * a reference or index into it holds only until the next removal.
 */
#include "host_relay_admission.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "host_auth.h"
#include "host_output.h"
#include "host_wire.h"

namespace duva_host
{

namespace
{

// The last colon parts host from port, so an IPv6 host keeps its own colons: "[::1]:7000" gives
// "::1" and "7000", without the brackets, which getaddrinfo() does not accept. A missing host or
// port, as in ":7000" or "node:", fails and leaves both outputs untouched.
bool split_addr(const std::string &addr, std::string *host, std::string *port)
{
    const size_t colon = addr.rfind(':');
    if (std::string::npos == colon || 0 == colon || colon + 1 == addr.size()) {
        return false;
    }
    *host = addr.substr(0, colon);
    *port = addr.substr(colon + 1);
    if ('[' == (*host)[0] && ']' == host->back()) {
        *host = host->substr(1, host->size() - 2);
    }
    return true;
}

// On success the caller owns the list and must pass it to freeaddrinfo(); nullptr means that
// *error has been set.
addrinfo *resolve(const std::string &addr, bool passive, std::string *error)
{
    std::string host;
    std::string port;
    if (!split_addr(addr, &host, &port)) {
        *error = "'" + addr + "' is no HOST:PORT address";
        return nullptr;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (0 != rc) {
        *error = "cannot resolve '" + addr + "': " + gai_strerror(rc);
        return nullptr;
    }
    return res;
}

// TCP_NODELAY sends the short messages of the handshake without waiting to fill a packet. With
// O_NONBLOCK a full socket gives EAGAIN, which write_all() turns into a poll() with a time limit.
void tune(int fd)
{
    const int one = 1;
    (void) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    (void) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The length a frame at the front of bytes (4 of them at least) announces.
uint32_t frame_length(std::string_view bytes)
{
    uint32_t len = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The first byte is the highest: 00 00 01 02 gives 258. Without the cast, a byte of 0x80
        // or more would spread its sign over the higher bits where char is signed.
        len = (len << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return len;
}

int remaining_ms(Admission::Clock::time_point until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Admission::Clock::now())
            .count();
    // A deadline that has passed gives 0, so poll() returns at once; a negative value would make
    // it wait without limit. The upper bound of one hour keeps the count within an int.
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Sends all of bytes on a blocking or non-blocking socket, waiting until
// deadline.
bool write_all(int fd, std::string_view bytes, Admission::Clock::time_point deadline)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error, where SIGPIPE would by default end
        // the process. send() may take only part of the bytes, hence the loop.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (0 < n) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n < 0 && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            pollfd p = {fd, POLLOUT, 0};
            if (0 < poll(&p, 1, remaining_ms(deadline))) {
                continue;
            }
        }
        return false;
    }
    return true;
}

} // namespace

Admission::~Admission()
{
    // Admitted connections have left pending_ by now, so their descriptors stay open for their new
    // owner.
    for (Pending &p : pending_) {
        close(p.fd);
    }
    if (0 <= listen_fd_) {
        close(listen_fd_);
    }
}

bool Admission::listen(const std::string &addr, std::string *bound, std::string *error)
{
    addrinfo *res = resolve(addr, true, error);
    if (nullptr == res) {
        return false;
    }
    int fd = -1;
    int err = 0;
    // Stops at the first address that can be both bound and listened on; err keeps the last
    // failure for the message.
    for (addrinfo *ai = res; nullptr != ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int one = 1;
        (void) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (0 != bind(fd, ai->ai_addr, ai->ai_addrlen) || 0 != ::listen(fd, 64)) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        *error = "cannot listen on " + addr + ": " + strerror(err);
        return false;
    }
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    char host[NI_MAXHOST] = {0};
    char port[NI_MAXSERV] = {0};
    // The socket itself is asked, because with port 0 the kernel picks the port and addr does not
    // tell it.
    if (0 != getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) ||
        0 != getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof(host), port,
                         sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV)) {
        *error = std::string("cannot read the listening address: ") + strerror(errno);
        close(fd);
        return false;
    }
    (void) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    listen_fd_ = fd;
    // An IPv6 host gets its brackets back, so that split_addr() on another node can take the
    // result apart again.
    const bool v6 = nullptr != strchr(host, ':');
    *bound = (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + port;
    return true;
}

bool Admission::join(const std::string &addr, Clock::time_point deadline, Joined *joined,
                     std::string *error)
{
    int fd = -1;
    // Each round resolves the name again and tries its addresses in turn. connect() still blocks
    // here, as tune() comes only after it. A name that does not resolve ends the join at once,
    // without another try.
    while (fd < 0) {
        addrinfo *res = resolve(addr, false, error);
        if (nullptr == res) {
            return false;
        }
        int err = 0;
        for (addrinfo *ai = res; nullptr != ai && fd < 0; ai = ai->ai_next) {
            fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) {
                err = errno;
            } else if (0 != connect(fd, ai->ai_addr, ai->ai_addrlen)) {
                err = errno;
                close(fd);
                fd = -1;
            }
        }
        freeaddrinfo(res);
        if (fd < 0) {
            // Nobody listens there yet: the first node may still start.
            if (Clock::now() >= deadline || (ECONNREFUSED != err && ETIMEDOUT != err)) {
                *error = "cannot reach node 0 at " + addr + ": " + strerror(err);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    tune(fd);
    // Kept for the whole exchange: a challenge is answered with this same hello plus the proof in
    // data. The proof covers from, a and b, so they must not change between the two sends.
    Message hello;
    hello.type = MsgType::hello;
    hello.from = static_cast<uint16_t>(node_);
    hello.to = 0;
    hello.a = nodes_;
    hello.b = nprocs_;
    if (!write_all(fd, encode(hello), deadline)) {
        *error = "cannot greet node 0 at " + addr + ": " + strerror(errno);
        close(fd);
        return false;
    }
    std::string in;
    while (true) {
        Message m;
        size_t used = 0;
        // Decoding comes before waiting, since one read can bring several messages; polling first
        // could wait for bytes that are already in the buffer.
        const Decoded d = decode(in, &m, &used);
        if (Decoded::corrupt == d) {
            *error = "node 0 at " + addr + " sent a corrupt answer";
            break;
        }
        if (Decoded::message == d) {
            in.erase(0, used);
            if (MsgType::welcome == m.type) {
                joined->fd = fd;
                // Bytes that arrived behind the welcome are gone from the socket, so the caller
                // must process these before it reads on.
                joined->in = std::move(in);
                joined->nspace = std::move(m.text);
                return true;
            }
            if (MsgType::refuse == m.type) {
                *error = "node 0 at " + addr + " refused this node: " + m.text;
                break;
            }
            if (MsgType::challenge == m.type) {
                if (secret_.empty()) {
                    *error = "node 0 at " + addr +
                             " asks for the job's secret: give every node --secret-file";
                    break;
                }
                hello.data = hello_proof(secret_, m.data, hello.from, hello.a, hello.b);
                if (!write_all(fd, encode(hello), deadline)) {
                    *error = "cannot answer node 0 at " + addr + ": " + strerror(errno);
                    break;
                }
            }
            continue; // nothing else comes before the welcome
        }
        pollfd p = {fd, POLLIN, 0};
        const int n = poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            *error = "no welcome from node 0 at " + addr + " in time";
            break;
        }
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof(buf));
        // A read of 0 means the peer closed; EINTR and EAGAIN only lead back to poll().
        if (got <= 0 && !(got < 0 && (EINTR == errno || EAGAIN == errno))) {
            *error = "node 0 at " + addr + " closed the connection";
            break;
        }
        if (0 < got) {
            in.append(buf, static_cast<size_t>(got));
        }
    }
    // Each break above comes here with *error set and the descriptor still owned by this call.
    close(fd);
    return false;
}

void Admission::accept_one()
{
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC);
    // The listening socket is non-blocking, so a connection that vanished after poll() reported it
    // ends here instead of stalling the thread.
    if (fd < 0) {
        return;
    }
    tune(fd);
    char host[NI_MAXHOST] = {0};
    char port[NI_MAXSERV] = {0};
    std::string peer = "an unknown address";
    if (0 == getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof(host), port,
                         sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV)) {
        peer = std::string(host) + ":" + port;
    }
    Pending p;
    p.fd = fd;
    // Fixed at accept: neither further bytes nor a challenge extend it.
    p.deadline = Clock::now() + kHelloWait;
    p.peer = std::move(peer);
    pending_.push_back(std::move(p));
}

Admission::Clock::time_point Admission::expire(Clock::time_point now)
{
    Clock::time_point next = Clock::time_point::max();
    // Runs backwards because refuse() erases entry i and moves the later ones down; those have
    // been looked at already, while a forward loop would skip one after each removal.
    for (size_t i = pending_.size(); i-- > 0;) {
        if (pending_[i].deadline <= now) {
            refuse(i, "no hello in time", false);
        } else {
            next = std::min(next, pending_[i].deadline);
        }
    }
    return next;
}

void Admission::refuse(size_t i, const std::string &why, bool tell)
{
    // p dies with the erase() below, so its peer and descriptor are used first. Pending does not
    // close its descriptor itself.
    Pending &p = pending_[i];
    if (tell) {
        // The peer gets at most about 200 ms to take the reason, since the link's thread waits
        // meanwhile; a failed send changes nothing about the refusal.
        Message no;
        no.type = MsgType::refuse;
        no.text = why;
        (void) write_all(p.fd, encode(no), Clock::now() + std::chrono::milliseconds(200));
    }
    report("node 0: refused a host at " + p.peer + ": " + why);
    close(p.fd);
    pending_.erase(pending_.begin() + static_cast<long>(i));
}

// Runs for both hellos of a connection, and an empty p.challenge marks the first. Job size and
// node are checked each time, so a node taken by another connection between the two hellos is
// still refused. With 3 nodes, only 1 and 2 can be claimed. *why must be empty on entry, because
// any text in it means refusal.
Admission::Verdict Admission::on_hello(Pending &p, const Message &m,
                                       const std::function<bool(unsigned)> &open, std::string *why)
{
    bool challenged = false;
    if (MsgType::hello != m.type) {
        *why = "no hello";
    } else if (m.a != nodes_ || m.b != nprocs_) {
        *why = "this job has " + std::to_string(nodes_) + " nodes and " + std::to_string(nprocs_) +
               " processes";
    } else if (0 == m.from || nodes_ <= m.from || !open(m.from)) {
        *why = "node " + std::to_string(m.from) + " is taken or out of range";
    } else if (!p.challenge.empty()) {
        // The answer to the challenge: the same claim, proved.
        if (m.from != p.from ||
            !same_bytes(m.data, hello_proof(secret_, p.challenge, m.from, m.a, m.b))) {
            *why = "wrong proof of the job's secret";
        }
    } else if (!secret_.empty()) {
        // Remembered together with the claimed node, so the second hello must prove this very
        // challenge for the same node. An empty result is refused below, as it would make the next
        // hello look like a first one.
        p.challenge = random_bytes(32);
        p.from = m.from;
        challenged = true;
        Message c;
        c.type = MsgType::challenge;
        c.to = m.from;
        c.data = p.challenge;
        if (p.challenge.empty() ||
            !write_all(p.fd, encode(c), Clock::now() + std::chrono::milliseconds(200))) {
            *why = "cannot challenge it";
        }
    } else if (const std::optional<uid_t> uid = loopback_peer_uid(p.fd); !uid) {
        *why = "no secret was given and it is not on this machine's loopback";
    } else if (*uid != geteuid()) {
        *why = "no secret was given and it belongs to another user";
    }
    if (!why->empty()) {
        return Verdict::refuse;
    }
    return challenged ? Verdict::wait : Verdict::admit;
}

std::optional<Admission::Admitted> Admission::admit(size_t i,
                                                    const std::function<bool(unsigned node)> &open,
                                                    const std::string &nspace)
{
    Pending &p = pending_[i];
    // Nothing beyond a hello is read before the connection is admitted.
    char buf[kMaxHelloFrame];
    // Asks only for the room left up to kMaxHelloFrame, counting what is already buffered, so the
    // total cannot pass that limit.
    const ssize_t got = read(p.fd, buf, kMaxHelloFrame - p.in.size());
    if (got < 0 && (EINTR == errno || EAGAIN == errno)) {
        return std::nullopt;
    }
    if (got <= 0) {
        refuse(i, got < 0 ? std::string("read: ") + strerror(errno) : "closed before its hello",
               false);
        return std::nullopt;
    }
    p.in.append(buf, static_cast<size_t>(got));
    // Goes round again after a challenge, because the same read may already hold the next message;
    // it ends when decode() needs more bytes or the connection is settled.
    while (true) {
        // Judged by the announced length as soon as 4 bytes are there, so an oversized message is
        // refused without waiting for its body.
        if (4 <= p.in.size() && kMaxHelloFrame < 4 + static_cast<size_t>(frame_length(p.in))) {
            refuse(i, "its first message is longer than a hello", true);
            return std::nullopt;
        }
        Message m;
        size_t used = 0;
        const Decoded d = decode(p.in, &m, &used);
        if (Decoded::incomplete == d) {
            return std::nullopt;
        }
        std::string why = (Decoded::corrupt == d) ? "no hello" : "";
        const Verdict v = why.empty() ? on_hello(p, m, open, &why) : Verdict::refuse;
        if (Verdict::refuse == v) {
            refuse(i, why, true);
            return std::nullopt;
        }
        p.in.erase(0, used);
        if (Verdict::admit == v) {
            Message welcome;
            welcome.type = MsgType::welcome;
            welcome.to = m.from;
            welcome.text = nspace;
            // The descriptor passes to the caller and stays open when the entry is erased. p.in is
            // moved out before that, and the welcome is only encoded here; sending it is left to
            // the caller.
            Admitted admitted{m.from, p.fd, std::move(p.in), encode(welcome)};
            pending_.erase(pending_.begin() + static_cast<long>(i));
            return admitted;
        }
    }
}

} // namespace duva_host
