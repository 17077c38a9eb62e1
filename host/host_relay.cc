/*
 * Links the hosts of a job's nodes over TCP in a star: node 0 listens, the others join it, and
 * messages between nodes travel through node 0. Requests of the local server are noted in maps
 * under mu_, sent as a Message and completed once the answers are in or the node they need is
 * lost. Completions become Actions that run from ready_ without mu_, as they may call back in
 * here. Output waits in its own queue under out_mu_, taken after mu_ where both are held. listen
 * or join comes before start; finish and stop end the relay.
 */
#include "host_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_job.h"
#include "host_output.h"
#include "host_payload.h"
#include "server/data/server_dmodex.h"

namespace duva_host
{

namespace
{

// How long a stopping relay goes on sending what is queued.
constexpr auto kFlushGrace = std::chrono::seconds(1);
// Another node's output waiting to be sent, from which on its processes'
// output is not read until less waits.
constexpr size_t kOutputBacklog = 8u * 1024 * 1024;
// Queued output joins the first node's link while the link holds less
// than this, so that other messages do not wait long behind it.
constexpr size_t kLinkSlice = 1024 * 1024;

// Goes out as the release function with each copy that complete hands over, so that memory from
// malloc returns through free.
void free_data(void *data)
{
    free(data);
}

// A malloc'ed copy of bytes, which the server frees through free_data;
// nullptr for none (or no memory).
char *copy_of(const std::string &bytes)
{
    // No malloc for an empty string: complete can then tell "nothing to hand over" from "no
    // memory" by looking at bytes as well as at the pointer.
    if (bytes.empty()) {
        return nullptr;
    }
    auto *p = static_cast<char *>(malloc(bytes.size()));
    if (nullptr != p) {
        memcpy(p, bytes.data(), bytes.size());
    }
    return p;
}

// Completes a server request with status and a copy of bytes.
void complete(duva_modex_cbfunc_t cbfunc, void *cbdata, duva_status_t status,
              const std::string &bytes)
{
    // Without a copy the callback gets size 0 and no release function, whatever bytes held. The
    // caller's status gives way to DUVA_ERR_NOMEM only when there were bytes to copy.
    char *copy = copy_of(bytes);
    if (!bytes.empty() && nullptr == copy) {
        status = DUVA_ERR_NOMEM;
    }
    cbfunc(status, copy, nullptr == copy ? 0 : bytes.size(), cbdata,
           nullptr == copy ? nullptr : free_data, copy);
}

// Cuts at the last colon, so that the colons of an IPv6 host stay with the host: "[::1]:5000"
// gives "::1" and "5000". With no colon, an empty host or an empty port it returns false and
// leaves both results untouched.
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

// The list returned belongs to the caller, who frees it with freeaddrinfo; on nullptr *error says
// why. Both address families are asked for, so callers must try the entries in turn.
addrinfo *resolve(const std::string &addr, bool passive, std::string *error)
{
    std::string host;
    std::string port;
    if (!split_addr(addr, &host, &port)) {
        *error = "'" + addr + "' is no HOST:PORT address";
        return nullptr;
    }
    addrinfo hints;
    // getaddrinfo requires the hints fields that are not set below to be zero or null.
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

// Small frames leave at once instead of waiting to be joined with later ones, and reads and sends
// return EAGAIN instead of blocking. The second matters because the relay's thread uses these
// sockets while it holds mu_.
void tune(int fd)
{
    const int one = 1;
    (void) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    (void) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The wait until the given time in the form poll takes. A time already past gives 0, as a negative
// value would make poll wait without end; the upper bound of one hour (3,600,000 ms) keeps the
// cast within int.
int remaining_ms(Relay::Clock::time_point until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Relay::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Sends all of bytes on a blocking or non-blocking socket, waiting until
// deadline.
bool write_all(int fd, std::string_view bytes, Relay::Clock::time_point deadline)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the other end into an EPIPE error here;
        // otherwise SIGPIPE could end the whole host.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (0 < n) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n < 0 && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            // The socket's buffer is full: wait for room, but no longer than the deadline allows.
            // When the time is up poll returns 0 and the write fails, possibly with part of bytes
            // already sent.
            pollfd p = {fd, POLLOUT, 0};
            if (0 < poll(&p, 1, remaining_ms(deadline))) {
                continue;
            }
        }
        return false;
    }
    return true;
}

// The length of the frame at the front of bytes, which begin with a
// whole frame.
size_t frame_size(std::string_view bytes)
{
    // The first four bytes hold the length of what follows them, highest byte first, and do not
    // count themselves: 00 00 01 02 is 258, so the frame takes 262 bytes. The cast to uint8_t
    // keeps a byte above 127 from being extended with its sign.
    size_t len = 0;
    for (size_t i = 0; i < 4; ++i) {
        len = (len << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return 4 + len;
}

// The relay the server's word that nobody waits for a direct-modex request
// goes to: one a process.
std::atomic<Relay *> dmodex_relay{nullptr};

// A plain function, as the server's hook takes no object; it finds the relay through dmodex_relay,
// which is null once the relay that started last has been destroyed.
void dmodex_abandoned(void *cbdata)
{
    if (Relay *r = dmodex_relay.load(); nullptr != r) {
        r->direct_modex_abandoned(cbdata);
    }
}

// Gives "job:3" for a rank and "job:*" for the wildcard. Fence builds the name of a round from
// these texts, so every node must form them alike or their parts would not meet.
std::string proc_text(const duva_proc_t &p)
{
    return std::string(p.nspace) + ":" +
           (DUVA_RANK_WILDCARD == p.rank ? std::string("*") : std::to_string(p.rank));
}

} // namespace

Relay::Relay(Options options) : opt_(options)
{
    // One entry a node, indexed by node number, in all five vectors. Node 0 uses a link for each
    // other node; the other nodes use links_[0] alone.
    links_.resize(opt_.nodes);
    state_.assign(opt_.nodes, State::waiting);
    status_.assign(opt_.nodes, 0);
    absent_.assign(opt_.nodes, false);
    served_count_.assign(opt_.nodes, 0);
    // A node needs no connection to itself, so it never counts among those still waited for.
    state_[opt_.node] = State::up;
    wake_ev_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Relay::~Relay()
{
    // The thread has to be over before the descriptors below are closed, as it polls them.
    stop();
    // compare_exchange_strong overwrites its first argument when it fails, hence the local copy of
    // this. The hook is cleared only while it still belongs to this relay, not when a later one
    // has put itself there.
    Relay *self = this;
    if (dmodex_relay.compare_exchange_strong(self, nullptr)) {
        duva_server_dmodex_abandoned = nullptr;
    }
    for (Link &l : links_) {
        if (0 <= l.fd) {
            close(l.fd);
        }
    }
    for (Link &l : unknown_) {
        if (0 <= l.fd) {
            close(l.fd);
        }
    }
    if (0 <= listen_fd_) {
        close(listen_fd_);
    }
    if (0 <= wake_ev_) {
        close(wake_ev_);
    }
}

// Splits the ranks into consecutive blocks that differ by at most one in size. With 10 ranks on 4
// nodes the blocks start at 0, 2, 5 and 7. The product is formed in 64 bits so that it does not
// overflow before the division.
uint32_t Relay::first_rank(unsigned node) const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(node) * opt_.nprocs / opt_.nodes);
}

// The last node whose block starts at or before rank: with blocks starting at 0, 2, 5 and 7, rank
// 6 is on node 2. Nodes with empty blocks are passed over, as the next one starts at the same
// rank. A rank beyond the job would give the last node, so callers check the range first.
unsigned Relay::owner(uint32_t rank) const
{
    unsigned node = 0;
    while (node + 1 < opt_.nodes && first_rank(node + 1) <= rank) {
        ++node;
    }
    return node;
}

void Relay::log(const std::string &line) const
{
    if (opt_.verbose) {
        report("node " + std::to_string(opt_.node) + ": " + line);
    }
}

// Binds the first address of addr that works. *bound gets the address the socket really has, which
// with port 0 is where the port chosen by the system shows up.
bool Relay::listen(const std::string &addr, std::string *bound, std::string *error)
{
    addrinfo *res = resolve(addr, true, error);
    if (nullptr == res) {
        return false;
    }
    int fd = -1;
    int err = 0;
    for (addrinfo *ai = res; nullptr != ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // Lets a host listen again on a port whose earlier connections are still in TIME_WAIT.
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
    if (0 != getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) ||
        0 != getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof(host), port,
                         sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV)) {
        *error = std::string("cannot read the listening address: ") + strerror(errno);
        close(fd);
        return false;
    }
    (void) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    listen_fd_ = fd;
    // An IPv6 host gets its brackets back, so that *bound has the form split_addr takes apart
    // again.
    const bool v6 = nullptr != strchr(host, ':');
    *bound = (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + port;
    return true;
}

// Connects to node 0, sends hello and waits for welcome, all on the caller's thread. It changes
// links_ and state_ without mu_, so it has to be over before start lets the relay's thread loose
// on them.
bool Relay::join(const std::string &addr, Clock::time_point deadline, std::string *nspace,
                 std::string *error)
{
    int fd = -1;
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
        // Only a refused or timed-out connection is tried again, 50 ms later and with the name
        // resolved afresh. Other errors, and these two once the deadline has passed, end the join.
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
    // The hello carries this host's idea of the job's size. Node 0 compares it with its own,
    // because both must cut the ranks into the same blocks.
    Message hello;
    hello.type = MsgType::hello;
    hello.from = static_cast<uint16_t>(opt_.node);
    hello.to = 0;
    hello.a = opt_.nodes;
    hello.b = opt_.nprocs;
    if (!write_all(fd, encode(hello), deadline)) {
        *error = "cannot greet node 0 at " + addr + ": " + strerror(errno);
        close(fd);
        return false;
    }
    std::string in;
    while (true) {
        Message m;
        size_t used = 0;
        // What has been read is decoded before more is waited for: one read can bring several
        // messages, and poll would not report bytes that are already in the buffer.
        const Decoded d = decode(in, &m, &used);
        if (Decoded::corrupt == d) {
            *error = "node 0 at " + addr + " sent a corrupt answer";
            break;
        }
        if (Decoded::message == d) {
            in.erase(0, used);
            if (MsgType::welcome == m.type) {
                *nspace = m.text;
                // From here on the link owns the descriptor. Bytes that came behind the welcome
                // are the start of the link's input, as node 0 sends what it had queued for this
                // node right after it.
                links_[0].fd = fd;
                links_[0].in = std::move(in);
                state_[0] = State::up;
                return true;
            }
            if (MsgType::refuse == m.type) {
                *error = "node 0 at " + addr + " refused this node: " + m.text;
                break;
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
        // Zero bytes mean that node 0 closed its end. An interrupted read or one without data only
        // goes round again.
        if (got <= 0 && !(got < 0 && (EINTR == errno || EAGAIN == errno))) {
            *error = "node 0 at " + addr + " closed the connection";
            break;
        }
        if (0 < got) {
            in.append(buf, static_cast<size_t>(got));
        }
    }
    // Every break above arrives here with *error set and the descriptor still owned by this
    // function.
    close(fd);
    return false;
}

void Relay::start()
{
    // Node 0 prints its output itself; the other nodes' sinks pass theirs to this relay.
    if (0 != opt_.node) {
        OutputSink::route(this);
    }
    // The relay is stored before the hook is set, so that the hook finds it from its first call.
    // The thread starts last, when everything it uses is in place.
    dmodex_relay = this;
    duva_server_dmodex_abandoned = dmodex_abandoned;
    thread_ = std::thread([this] { run(); });
}

// ---- Another node's output ----

bool Relay::send_lines(int fd, std::string_view text, const LineSource *source)
{
    // The word starts as the bare descriptor and the namespace as empty. Lines that stay so are
    // printed by node 0 but kept from its server, since runs_source refuses an empty namespace.
    Lines lines{fd, std::string(text), std::string(), 0, static_cast<uint32_t>(fd)};
    OutputWord w;
    w.fd = fd;
    if (nullptr != source) {
        w.tag_len = source->tag_len;
        w.host_ended = source->host_ended;
    }
    // Lines whose tag cannot be told go as the host's own: printed, not
    // handed to a server.
    if (nullptr != source && pack_output_word(w, &lines.word)) {
        lines.nspace = std::string(source->nspace);
        lines.rank = source->rank;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> g(out_mu_);
        // Tested under the same lock under which print_here closes and empties the queue: a line
        // either gets in before that and is taken back, or is refused here and left to the caller.
        if (!out_open_.load()) {
            return false;
        }
        first = out_q_.empty();
        out_q_.push_back(std::move(lines));
        out_bytes_.fetch_add(text.size());
    }
    // Lines joining others that wait are taken with them: the relay's
    // thread looks at the queue again each time the link takes more.
    if (first) {
        wake();
    }
    return true;
}

bool Relay::backlogged() const
{
    // Text still queued and bytes already in the link count together: 5 MiB in the queue and 3 MiB
    // in the link reach the 8 MiB limit. Both are atomics, so the question needs neither lock.
    // Once output is printed here nothing holds it up.
    return out_open_.load() && kOutputBacklog <= out_bytes_.load() + link_bytes_.load();
}

// Turns queued lines into frames on the link to node 0, oldest first. The caller holds mu_ for the
// link; out_mu_ is taken inside it. With all set the size of the link is ignored.
void Relay::take_output(bool all)
{
    if (0 == opt_.node || State::gone == state_[0]) {
        // With node 0 gone the lines stay in the queue, where print_here finds them.
        return;
    }
    Link &link = links_[0];
    std::lock_guard<std::mutex> g(out_mu_);
    // The limit is tested before a frame is added, not after: a link just below 1 MiB still takes
    // the next lines whole, however long they are.
    while (!out_q_.empty() && (all || link.out.size() < kLinkSlice)) {
        Lines &l = out_q_.front();
        Message m;
        m.type = MsgType::output;
        m.from = static_cast<uint16_t>(opt_.node);
        m.to = 0;
        m.a = l.word;
        m.b = l.rank;
        m.text = std::move(l.nspace);
        m.data = std::move(l.text);
        // The text was moved into the message, so its size is taken from there; the amount must
        // equal what send_lines added.
        out_bytes_.fetch_sub(m.data.size());
        out_q_.pop_front();
        link.out += encode(m);
    }
    count_link();
}

// Copies the size of the link's buffer into an atomic that backlogged can read without mu_. It has
// to be called after each change of links_[0].out, or the reading of output would stop or go on
// wrongly.
void Relay::count_link()
{
    if (0 != opt_.node) {
        link_bytes_.store(links_[0].out.size());
    }
}

// Ends the sending of output for good. Callers let go of mu_ first. A second call is harmless: the
// queue is then closed and empty, or holds only what reclaim_output has put back since, which is
// handed to the sinks.
void Relay::print_here()
{
    if (0 == opt_.node) {
        return;
    }
    // What waits is printed before anything the processes write from now
    // on, which the sinks then print themselves.
    OutputSink::take_back([this] {
        OutputSink::Pending left;
        std::lock_guard<std::mutex> g(out_mu_);
        out_open_.store(false);
        for (Lines &l : out_q_) {
            left.emplace_back(l.fd, std::move(l.text));
        }
        out_q_.clear();
        out_bytes_.store(0);
        return left;
    });
}

// Makes the thread's poll return so that it looks at the queues again. The eventfd adds up the
// writes, so several calls before the thread gets there cost it one round.
void Relay::wake()
{
    const uint64_t one = 1;
    (void) !write(wake_ev_, &one, sizeof(one));
}

// ---- Sending (under mu_) ----

void Relay::enqueue(unsigned node, const std::string &frame)
{
    // Frames for a node that has not joined yet gather in its link, and read_unknown puts them
    // behind the welcome. Those for a node that is gone are dropped.
    if (node < links_.size() && State::gone != state_[node]) {
        links_[node].out += frame;
    }
}

// Routes a message; the caller holds mu_. Nodes other than 0 have a single link, so everything
// goes there. Node 0 spreads a message for every node to all but its sender: one from node 2 of 4
// goes to 1 and 3. Nothing is delivered to the sending node itself, so whoever needs that does it
// apart.
void Relay::send(Message m)
{
    if (MsgType::done == m.type) {
        // The output queued before this message goes before it: a node's
        // lines reach the first node before the node says its job has
        // ended.
        take_output(true);
    }
    // Encoded once, as every receiver gets the same bytes.
    const std::string frame = encode(m);
    if (0 != opt_.node) {
        enqueue(0, frame);
    } else if (kEveryNode == m.to) {
        for (unsigned j = 1; j < opt_.nodes; ++j) {
            if (j != m.from) {
                enqueue(j, frame);
            }
        }
    } else if (0 != m.to) {
        enqueue(m.to, frame);
    }
    count_link();
    wake();
}

// ---- Requests of this node's server ----

std::vector<bool> Relay::nodes_of(const duva_proc_t procs[], size_t nprocs) const
{
    std::vector<bool> needed(opt_.nodes, false);
    // A null procs marks no node. The callers add their own node afterwards.
    for (size_t i = 0; i < nprocs && nullptr != procs; ++i) {
        // An empty namespace stands for this job. The comparison takes names as they are, without
        // regard to jobs spawned from this one.
        if ('\0' != procs[i].nspace[0] && nspace_ != procs[i].nspace) {
            continue; // a job of no node's: this node answers for itself
        }
        if (DUVA_RANK_WILDCARD == procs[i].rank) {
            std::fill(needed.begin(), needed.end(), true);
        } else if (procs[i].rank < opt_.nprocs) {
            // Ranks the job does not have are passed over here, since owner would put them on the
            // last node.
            needed[owner(procs[i].rank)] = true;
        }
    }
    return needed;
}

// Sends this node's part to the other nodes of the participants and completes once theirs are in.
// DUVA_SUCCESS means that cbfunc is called later; with an error it is not called. data is taken
// over in either case.
duva_status_t Relay::fence(const duva_proc_t procs[], size_t nprocs, duva_status_t status,
                           char *data, size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    // Copied and freed before the first return, so that no failure below leaves data behind.
    std::string blob(nullptr == data ? "" : data, nullptr == data ? 0 : ndata);
    free(data);
    std::lock_guard<std::mutex> g(mu_);
    // The participant set names the round; its nodes are the owners of its
    // ranks (every node for the whole job).
    std::vector<std::string> names;
    for (size_t i = 0; i < nprocs; ++i) {
        names.push_back(proc_text(procs[i]));
    }
    std::vector<bool> needed = nodes_of(procs, nprocs);
    needed[opt_.node] = true;
    // Nodes may list the same participants in different orders. Sorted, they give the same text
    // everywhere, and so the same round.
    std::sort(names.begin(), names.end());
    std::string set;
    for (const std::string &n : names) {
        set += n + ",";
    }
    // Checked before a round number is taken, so a call refused here does not use one up.
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (needed[j] && State::gone == state_[j]) {
            log("fence of " + set + " fails: node " + std::to_string(j) + " is gone");
            return DUVA_ERR_LOST_CONNECTION;
        }
    }
    if (stopping_) {
        return DUVA_ERR_LOST_CONNECTION;
    }
    // The number tells repeated fences of one set apart: "job:*,#0", then "job:*,#1". Each node
    // counts its own calls, so the numbers agree as long as the nodes make the fences of a set in
    // the same order.
    const uint32_t seq = next_round_[set]++;
    const std::string key = set + "#" + std::to_string(seq);
    // The round may exist already, made by deliver_fence for a part that was faster than this
    // call. resize keeps such parts, and the callback set below is what marks the round as joined.
    Round &r = rounds_[key];
    r.parts.resize(opt_.nodes);
    r.status.resize(opt_.nodes, DUVA_SUCCESS);
    r.needed = needed;
    r.parts[opt_.node] = blob;
    r.status[opt_.node] = status;
    r.cbfunc = cbfunc;
    r.cbdata = cbdata;
    log("fence of " + set + " round " + std::to_string(seq) + ": " + std::to_string(blob.size()) +
        " bytes from this node" +
        (DUVA_SUCCESS == status ? "" : ", status " + std::to_string(status)));
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (needed[j] && j != opt_.node) {
            Message m;
            m.type = MsgType::fence;
            m.from = static_cast<uint16_t>(opt_.node);
            m.to = static_cast<uint16_t>(j);
            m.a = seq;
            m.b = static_cast<uint32_t>(status);
            m.text = set;
            m.data = blob;
            send(std::move(m));
        }
    }
    // With the other parts already here, or no other node needed, the round completes at once. Its
    // action still goes to the thread, as mu_ is held and cbfunc may call back.
    std::vector<Action> actions;
    check_round(key, &actions);
    for (Action &a : actions) {
        ready_.push_back(std::move(a));
    }
    wake();
    return DUVA_SUCCESS;
}

// Asks the node that runs proc for its data. cbfunc is called only after a return of DUVA_SUCCESS;
// the other results leave the request to the caller.
duva_status_t Relay::direct_modex(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                                  duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    if (nullptr == proc) {
        return DUVA_ERR_NOT_FOUND;
    }
    // The get's attributes go along: its key and time-out decide how long
    // the node that runs the process holds the request.
    std::string attributes = pack_attributes(info, ninfo);
    if (attributes.empty()) {
        return DUVA_ERR_NOMEM;
    }
    std::lock_guard<std::mutex> g(mu_);
    // The range is checked before owner is asked, which would otherwise name the last node for a
    // rank out of range.
    if (nspace_ != proc->nspace || opt_.nprocs <= proc->rank) {
        return DUVA_ERR_NOT_FOUND; // no node runs it
    }
    const unsigned node = owner(proc->rank);
    if (node == opt_.node) {
        return DUVA_ERR_NOT_FOUND; // this node's server holds what there is
    }
    if (State::gone == state_[node] || stopping_) {
        log("direct_modex for " + proc_text(*proc) + " fails: node " + std::to_string(node) +
            " is gone");
        return DUVA_ERR_LOST_CONNECTION;
    }
    // The id comes back in the answer and finds the entry again. It is unique on this node only,
    // which is why the owner keeps it together with the asker.
    const uint32_t id = next_id_++;
    asked_[id] = Asked{node, cbfunc, cbdata, proc_text(*proc)};
    log("direct_modex for " + proc_text(*proc) + " asked of node " + std::to_string(node));
    Message m;
    m.type = MsgType::dmodex_req;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = static_cast<uint16_t>(node);
    m.a = id;
    m.b = proc->rank;
    m.text = proc->nspace;
    m.data = std::move(attributes);
    send(std::move(m));
    return DUVA_SUCCESS;
}

void Relay::direct_modex_abandoned(void *cbdata)
{
    std::lock_guard<std::mutex> g(mu_);
    bool any = false;
    for (auto it = asked_.begin(); it != asked_.end();) {
        if (it->second.cbdata != cbdata) {
            ++it;
            continue;
        }
        // A copy, since the entry is erased below while the action still needs its callback. An
        // answer that comes after the erasure finds no entry and is dropped in deliver.
        const Asked a = it->second;
        log("direct_modex for " + a.what + " withdrawn: no requester waits");
        Message m;
        m.type = MsgType::dmodex_end;
        m.from = static_cast<uint16_t>(opt_.node);
        m.to = static_cast<uint16_t>(a.owner);
        m.a = it->first;
        send(std::move(m));
        // The server still hears once, to let go of what it kept for the
        // answer.
        ready_.push_back([a] { complete(a.cbfunc, a.cbdata, DUVA_ERR_NOT_FOUND, std::string()); });
        it = asked_.erase(it);
        any = true;
    }
    if (any) {
        wake();
    }
}

// Another node's request: this node's server holds it as it holds a get of
// one of its processes, with the get's attributes that came along.
void Relay::serve_dmodex(const Message &m, std::vector<Action> *actions)
{
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", m.text.c_str());
    proc.rank = m.b;
    // Another node asks for each process at most once or twice at a time:
    // one that asks for far more is refused rather than held.
    if (4u * opt_.nprocs + 64 <= served_count_[m.from]) {
        log("refusing direct_modex for " + proc_text(proc) + " of node " + std::to_string(m.from) +
            ": " + std::to_string(served_count_[m.from]) + " of its requests wait");
        Message rep;
        rep.type = MsgType::dmodex_rep;
        rep.from = static_cast<uint16_t>(opt_.node);
        rep.to = m.from;
        rep.a = m.a;
        rep.b = static_cast<uint32_t>(DUVA_ERR_OUT_OF_RESOURCE);
        send(std::move(rep));
        return;
    }
    ++served_count_[m.from];
    log("answering direct_modex for " + proc_text(proc) + " of node " + std::to_string(m.from));
    // Two nodes may use the same id, so the server knows the request by a tag that is unique here.
    const uint64_t tag = next_tag_++;
    // served_ owns the entry, and the server gets a plain pointer to it. It stays valid until
    // served_cbfunc erases the entry, the only place that does.
    auto owned = std::make_unique<Served>(Served{this, m.from, m.a, tag, proc_text(proc)});
    Served *s = owned.get();
    served_[tag] = std::move(owned);
    // Run without mu_, because the server may answer within the call and served_cbfunc takes mu_
    // itself.
    actions->push_back([s, proc, data = m.data] {
        NodeAttributes attrs;
        // Attributes that cannot be read leave the get's defaults: all of
        // the process's data, and the default wait.
        const bool read = data.empty() || unpack_attributes(data, &attrs);
        const duva_status_t rc =
            duva_server_dmodex_hold(&proc, read ? attrs.info.data() : nullptr,
                                    read ? attrs.info.size() : 0, s->tag, served_cbfunc, s);
        // A request the server did not take is answered through the same callback, so that the
        // asker hears the status and the entry is removed. s is gone after this.
        if (DUVA_SUCCESS != rc) {
            served_cbfunc(rc, nullptr, 0, s);
        }
    });
}

// The server holds s for a node that no longer waits for the answer.
void Relay::end_served(const Served &s, std::vector<Action> *actions)
{
    log("withdrawing direct_modex for " + s.what + " of node " + std::to_string(s.asker));
    // Only the server's hold is withdrawn. The entry stays in served_ until served_cbfunc is
    // called for it, so this may be used while going through the map. The tag is copied because
    // the entry may be gone when the action runs.
    actions->push_back([tag = s.tag] { duva_server_dmodex_cancel(tag); });
}

// Takes the server's answer, from whichever thread brings it, and sends it to the asker. It locks
// mu_, so it must not be reached with that lock held.
void Relay::served_cbfunc(duva_status_t status, char *data, size_t ndata, void *cbdata)
{
    auto *s = static_cast<Served *>(cbdata);
    Relay *relay = s->relay;
    Message m;
    m.type = MsgType::dmodex_rep;
    m.from = static_cast<uint16_t>(relay->opt_.node);
    m.to = s->asker;
    m.a = s->id;
    m.b = static_cast<uint32_t>(status);
    if (nullptr != data && 0 < ndata) {
        m.data.assign(data, ndata);
    }
    // Copied first: erasing the entry destroys s, and the key must not be read from it meanwhile.
    const uint64_t tag = s->tag;
    std::lock_guard<std::mutex> g(relay->mu_);
    relay->log("answered direct_modex for " + s->what + " of node " + std::to_string(s->asker) +
               ": " + std::to_string(status));
    relay->send(std::move(m));
    --relay->served_count_[s->asker];
    relay->served_.erase(tag); // s with it
}

// ---- Arrivals (under mu_) ----

void Relay::check_round(const std::string &key, std::vector<Action> *actions)
{
    auto it = rounds_.find(key);
    // Without a callback this node has not made its own call yet. Parts gather, but the nodes the
    // round needs are not known, so it cannot complete.
    if (rounds_.end() == it || nullptr == it->second.cbfunc) {
        return;
    }
    Round &r = it->second;
    std::string all;
    // A node that left a participant out, or whose processes are all gone,
    // makes the fence a partial one everywhere, as one node's server makes
    // it when a participant of its own left.
    bool partial = false;
    // Parts are joined in the order of the nodes, not of arrival, so that every node hands its
    // server the same bytes. If nodes 0, 1 and 2 are needed and 1 is absent without a part, the
    // result is the parts of 0 and 2 with DUVA_ERR_PARTIAL_SUCCESS.
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (!r.needed[j]) {
            continue;
        }
        if (r.parts[j]) {
            all += *r.parts[j];
            partial = partial || DUVA_SUCCESS != r.status[j];
        } else if (absent_[j]) {
            partial = true;
        } else {
            // A needed node has neither sent its part nor left: a later arrival brings the round
            // here again.
            return;
        }
    }
    const duva_status_t status = partial ? DUVA_ERR_PARTIAL_SUCCESS : DUVA_SUCCESS;
    log("fence " + key + " complete: " + std::to_string(all.size()) + " bytes" +
        (partial ? ", partial" : ""));
    actions->push_back([cbfunc = r.cbfunc, cbdata = r.cbdata, status, all = std::move(all)] {
        complete(cbfunc, cbdata, status, all);
    });
    // The action holds all it needs by value; r is no longer valid after this.
    rounds_.erase(it);
}

// ---- Group operations ----

bool Relay::group(const std::string &key, const duva_proc_t procs[], size_t nprocs, bool want_ctxid,
                  duva_status_t status, std::string endpoints, GroupFn done)
{
    // Node 0 gathers the parts of a group operation, and the others send theirs there. When false
    // is returned, done is never called.
    std::lock_guard<std::mutex> g(mu_);
    std::vector<bool> needed = nodes_of(procs, nprocs);
    needed[opt_.node] = true;
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        // Node 0 has to be there even when no member runs on it, as it completes the operation.
        if ((needed[j] || 0 == j) && State::gone == state_[j]) {
            log("group " + key + " fails: node " + std::to_string(j) + " is gone");
            return false;
        }
    }
    if (stopping_) {
        return false;
    }
    const uint32_t seq = next_group_[key]++;
    const std::string round = key + "#" + std::to_string(seq);
    log("group " + round + ": " + std::to_string(endpoints.size()) + " bytes from this node");
    // Node 0 adds its own part directly. done is stored before that, because the part may complete
    // the round at once.
    if (0 == opt_.node) {
        GroupRound &r = groups_[round];
        r.needed = needed;
        r.done = std::move(done);
        std::vector<Action> actions;
        group_part(round, 0, want_ctxid, status, std::move(endpoints), &actions);
        for (Action &a : actions) {
            ready_.push_back(std::move(a));
        }
        wake();
        return true;
    }
    // Kept under the same name the round has on node 0, so that deliver_grouped finds it when the
    // result comes.
    group_calls_[round] = std::move(done);
    // One bit for each node with members: nodes 0 and 2 give 1 + 4 = 5. The bound of 64 keeps the
    // shift within the type.
    uint64_t mask = 0;
    for (unsigned j = 0; j < opt_.nodes && j < 64; ++j) {
        mask |= needed[j] ? (uint64_t{1} << j) : 0;
    }
    Message m;
    m.type = MsgType::group;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = 0;
    m.a = seq;
    m.b = static_cast<uint32_t>(status);
    m.text = key;
    // The data is one byte for the wish for a context id, eight bytes of the mask with the highest
    // first, then the endpoints. deliver_group reads it in this order.
    m.data.push_back(want_ctxid ? 1 : 0);
    for (int shift = 56; shift >= 0; shift -= 8) {
        m.data.push_back(static_cast<char>((mask >> shift) & 0xFF));
    }
    m.data += endpoints;
    send(std::move(m));
    return true;
}

// Adds one node's part to a round on node 0, making the round if it is the first. A second part of
// the same node does not replace the first, the first status other than success stays, and one
// node's wish for a context id is enough. The round may be gone on return.
void Relay::group_part(const std::string &round, unsigned node, bool want_ctxid,
                       duva_status_t status, std::string endpoints, std::vector<Action> *actions)
{
    GroupRound &r = groups_[round];
    r.parts.resize(opt_.nodes);
    if (r.needed.size() != opt_.nodes) {
        r.needed.assign(opt_.nodes, false);
    }
    r.needed[node] = true;
    if (!r.parts[node]) {
        r.parts[node] = std::move(endpoints);
    }
    r.want_ctxid = r.want_ctxid || want_ctxid;
    if (DUVA_SUCCESS == r.status) {
        r.status = status;
    }
    check_group(round, actions);
}

// Completes a round on node 0 once each node it needs has sent its part, is gone or is absent. A
// part that came before its node was lost still counts.
void Relay::check_group(const std::string &round, std::vector<Action> *actions)
{
    auto it = groups_.find(round);
    if (groups_.end() == it) {
        return;
    }
    GroupRound &r = it->second;
    bool lost_one = false;
    bool partial = false;
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (!r.needed[j] || r.parts[j]) {
            continue;
        }
        if (State::gone == state_[j]) {
            lost_one = true;
        } else if (absent_[j]) {
            partial = true;
        } else {
            return;
        }
    }
    // A lost node outweighs every other status, then comes the first failure a node reported, and
    // only an otherwise successful round becomes a partial one.
    duva_status_t status = r.status;
    if (lost_one) {
        status = DUVA_ERR_LOST_CONNECTION;
    } else if (DUVA_SUCCESS == status && partial) {
        status = DUVA_ERR_PARTIAL_SUCCESS;
    }
    // A context id is used up only for a full success that asked for one; in all other cases the
    // nodes get 0.
    const uint64_t ctxid = (DUVA_SUCCESS == status && r.want_ctxid) ? next_ctxid_++ : 0;
    std::string all;
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (r.parts[j]) {
            all += *r.parts[j];
        }
    }
    log("group " + round + " complete: status " + std::to_string(status) + ", context " +
        std::to_string(ctxid) + ", " + std::to_string(all.size()) + " bytes");
    // The last '#' is the one group added before the number, and the key may hold others: "a#b#3"
    // is sent as key "a#b" and number 3.
    const size_t hash = round.rfind('#');
    // Only nodes that sent a part have a call waiting. Node 0 is not among them; its own call is
    // completed through done below.
    for (unsigned j = 1; j < opt_.nodes; ++j) {
        if (!r.parts[j] || State::gone == state_[j]) {
            continue;
        }
        Message m;
        m.type = MsgType::grouped;
        m.from = 0;
        m.to = static_cast<uint16_t>(j);
        m.a = static_cast<uint32_t>(strtoul(round.c_str() + hash + 1, nullptr, 10));
        m.b = static_cast<uint32_t>(status);
        m.text = round.substr(0, hash);
        for (int shift = 56; shift >= 0; shift -= 8) {
            m.data.push_back(static_cast<char>((ctxid >> shift) & 0xFF));
        }
        m.data += all;
        send(std::move(m));
    }
    // Empty when node 0 itself has not called the operation.
    if (r.done) {
        actions->push_back([done = std::move(r.done), status, ctxid, all = std::move(all)] {
            done(status, ctxid, all);
        });
    }
    groups_.erase(it);
}

// ---- Requests the first node answers ----

void Relay::ask_first(uint32_t op, std::string data, ReplyFn done)
{
    std::lock_guard<std::mutex> g(mu_);
    // A request that cannot be sent is answered from the ready queue as well, not from here: mu_
    // is held, and done may call back into the relay.
    if (State::gone == state_[0] || stopping_) {
        ready_.push_back(
            [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string()); });
        wake();
        return;
    }
    const uint32_t id = next_id_++;
    // Stored before the request goes out; the reply finds it by this id, and the loss of node 0
    // completes it with an error.
    waiting_replies_[id] = std::move(done);
    Message m;
    m.type = MsgType::request;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = 0;
    m.a = id;
    m.b = op;
    m.data = std::move(data);
    send(std::move(m));
}

void Relay::serve_request(const Message &m, std::vector<Action> *actions)
{
    if (0 != opt_.node || !request_handler_) {
        return;
    }
    // Copied because the handler may answer long after m is gone.
    const uint16_t asker = m.from;
    const uint32_t id = m.a;
    // Takes mu_ itself, so the handler may call it from any thread that does not hold that lock,
    // at once or later. The relay has to exist for as long as it may be called.
    Respond respond = [this, asker, id](duva_status_t status, std::string data) {
        Message rep;
        rep.type = MsgType::reply;
        rep.from = 0;
        rep.to = asker;
        rep.a = id;
        rep.b = static_cast<uint32_t>(status);
        rep.data = std::move(data);
        std::lock_guard<std::mutex> g(mu_);
        send(std::move(rep));
    };
    actions->push_back([this, op = m.b, data = m.data, respond = std::move(respond)] {
        request_handler_(op, data, respond);
    });
}

// Goes to the other nodes only: this node's own event handler is not called, as send delivers
// nothing locally.
void Relay::send_event(std::string packed)
{
    std::lock_guard<std::mutex> g(mu_);
    Message m;
    m.type = MsgType::event;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = kEveryNode;
    m.data = std::move(packed);
    send(std::move(m));
}

// ---- Ranks that are gone ----

void Relay::rank_gone(uint32_t rank)
{
    std::lock_guard<std::mutex> g(mu_);
    // The ranks of this node run from first up to, but not including, last. With 10 ranks on 4
    // nodes, node 1 has 2, 3 and 4, and is absent once each of them has been reported.
    const uint32_t first = first_rank(opt_.node);
    const uint32_t last = (opt_.node + 1 < opt_.nodes) ? first_rank(opt_.node + 1) : opt_.nprocs;
    // Ranks of other nodes and repeated reports must not be counted, or the size of gone_ would
    // reach the number of ranks too early.
    if (rank < first || last <= rank || absent_[opt_.node] ||
        gone_.end() != std::find(gone_.begin(), gone_.end(), rank)) {
        return;
    }
    gone_.push_back(rank);
    if (gone_.size() == last - first) {
        now_absent();
    }
}

// The flag makes rank_gone return early from now on, so the others are told once.
void Relay::now_absent()
{
    absent_[opt_.node] = true;
    log("every process of this node has ended or finalized");
    Message m;
    m.type = MsgType::absent;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = kEveryNode;
    send(std::move(m));
}

// A fence part of another node: the round completes once every node it
// needs has sent one.
void Relay::deliver_fence(Message &m, std::vector<Action> *actions)
{
    // Must be formed exactly as in fence, or the part would wait in a round nobody joins.
    const std::string key = m.text + "#" + std::to_string(m.a);
    if (absent_[m.from] && rounds_.end() == rounds_.find(key)) {
        // A part that came after its node said it was gone: the round
        // went on without it.
        return;
    }
    // May make the round before this node's server calls the fence. needed then stays all false
    // until fence fills it in.
    Round &r = rounds_[key];
    r.parts.resize(opt_.nodes);
    r.status.resize(opt_.nodes, DUVA_SUCCESS);
    r.needed.resize(opt_.nodes, false);
    // The first part of a node counts; another one for the same round changes nothing.
    if (!r.parts[m.from]) {
        r.parts[m.from] = std::move(m.data);
        r.status[m.from] = static_cast<duva_status_t>(m.b);
    }
    check_round(key, actions);
}

// A node says it is gone: the fence and group rounds waiting for it go on
// without it.
void Relay::deliver_absent(const Message &m, std::vector<Action> *actions)
{
    absent_[m.from] = true;
    // The names are collected first because check_round and check_group erase completed rounds,
    // which would upset a loop over the map itself.
    std::vector<std::string> keys;
    for (const auto &[key, r] : rounds_) {
        keys.push_back(key);
    }
    for (const std::string &key : keys) {
        check_round(key, actions);
    }
    keys.clear();
    for (const auto &[key, r] : groups_) {
        keys.push_back(key);
    }
    for (const std::string &key : keys) {
        check_group(key, actions);
    }
}

// On node 0, a node's part of a group construct or destruct, with the
// nodes the group has members on.
void Relay::deliver_group(const Message &m, std::vector<Action> *actions)
{
    // Nine bytes are the least a part can have: the wish for a context id and the mask, with no
    // endpoints.
    if (0 != opt_.node || m.data.size() < 9) {
        return;
    }
    uint64_t mask = 0;
    for (size_t i = 1; i < 9; ++i) {
        mask = (mask << 8) | static_cast<uint8_t>(m.data[i]);
    }
    const std::string round = m.text + "#" + std::to_string(m.a);
    GroupRound &r = groups_[round];
    if (r.needed.size() != opt_.nodes) {
        r.needed.assign(opt_.nodes, false);
    }
    // Nodes are only added, never taken away, so the order in which the parts arrive does not
    // matter.
    for (unsigned j = 0; j < opt_.nodes && j < 64; ++j) {
        r.needed[j] = r.needed[j] || 0 != ((mask >> j) & 1);
    }
    group_part(round, m.from, 1 == m.data[0], static_cast<duva_status_t>(m.b), m.data.substr(9),
               actions);
}

// From node 0, a group operation this node called has completed.
void Relay::deliver_grouped(const Message &m, std::vector<Action> *actions)
{
    const std::string round = m.text + "#" + std::to_string(m.a);
    auto it = group_calls_.find(round);
    // A result for a round this node does not wait for, from a node other than 0 or too short for
    // its context id is ignored.
    if (group_calls_.end() == it || 0 != m.from || m.data.size() < 8) {
        return;
    }
    uint64_t ctxid = 0;
    for (size_t i = 0; i < 8; ++i) {
        ctxid = (ctxid << 8) | static_cast<uint8_t>(m.data[i]);
    }
    GroupFn done = std::move(it->second);
    group_calls_.erase(it);
    actions->push_back([done = std::move(done), status = static_cast<duva_status_t>(m.b), ctxid,
                        data = m.data.substr(8)] { done(status, ctxid, data); });
}

// Handles a message meant for this node, with mu_ held. Callbacks and handlers are only added to
// actions, to be run once the lock is free.
void Relay::deliver(Message m, std::vector<Action> *actions)
{
    // Checked once for all cases: the handlers below use m.from as an index without looking again.
    if (opt_.nodes <= m.from) {
        return;
    }
    switch (m.type) {
    case MsgType::fence:
        deliver_fence(m, actions);
        break;
    case MsgType::absent:
        deliver_absent(m, actions);
        break;
    case MsgType::event:
        if (event_handler_) {
            actions->push_back([this, data = std::move(m.data)] { event_handler_(data); });
        }
        break;
    case MsgType::request:
        serve_request(m, actions);
        break;
    case MsgType::reply: {
        auto it = waiting_replies_.find(m.a);
        // Only node 0 answers requests. A reply whose entry is gone is dropped, so done is not
        // called twice.
        if (waiting_replies_.end() == it || 0 != m.from) {
            break;
        }
        ReplyFn done = std::move(it->second);
        waiting_replies_.erase(it);
        actions->push_back([done = std::move(done), status = static_cast<duva_status_t>(m.b),
                            data = std::move(m.data)] { done(status, data); });
        break;
    }
    case MsgType::group:
        deliver_group(m, actions);
        break;
    case MsgType::grouped:
        deliver_grouped(m, actions);
        break;
    case MsgType::dmodex_req:
        serve_dmodex(m, actions);
        break;
    case MsgType::dmodex_end:
        for (const auto &[tag, s] : served_) {
            // Ids are unique only within one asker, so both have to match. The request may have
            // been answered already; then nothing is found and nothing is to be done.
            if (s->asker == m.from && s->id == m.a) {
                end_served(*s, actions);
                break;
            }
        }
        break;
    case MsgType::dmodex_rep: {
        auto it = asked_.find(m.a);
        // Accepted from the node that was asked, and only while the request waits; a withdrawn one
        // has no entry any more.
        if (asked_.end() == it || it->second.owner != m.from) {
            break;
        }
        const Asked a = it->second;
        asked_.erase(it);
        const auto status = static_cast<duva_status_t>(m.b);
        actions->push_back(
            [a, status, data = std::move(m.data)] { complete(a.cbfunc, a.cbdata, status, data); });
        break;
    }
    case MsgType::done:
        // A node already counted as lost does not come back as done.
        if (0 == opt_.node && State::gone != state_[m.from]) {
            state_[m.from] = State::done;
            status_[m.from] = static_cast<int>(m.a);
            check_all_done();
        }
        break;
    case MsgType::finish:
        finished_ = true;
        worst_ = static_cast<int>(m.a);
        cv_.notify_all();
        break;
    case MsgType::gone:
        // The number indexes the vectors in lost, so it must be in range, and a node does not take
        // itself for lost.
        if (m.a < opt_.nodes && m.a != opt_.node) {
            lost(m.a, actions);
        }
        break;
    case MsgType::stop:
        if (nullptr != opt_.stop) {
            opt_.stop->request(static_cast<int>(m.a));
        }
        break;
    case MsgType::output:
        deliver_output(m, actions);
        break;
    default:
        break;
    }
}

// Another node's output, printed by the first node only, as whole as the
// sender's host cut it (a last line without its end is ended, so that
// nothing printed after it joins it), once the relay's lock is let go. What
// a process of the sending node wrote of it goes to this node's server too.
void Relay::deliver_output(Message &m, std::vector<Action> *actions)
{
    const OutputWord w = unpack_output_word(m.a);
    if (0 != opt_.node || (1 != w.fd && 2 != w.fd) || m.data.empty()) {
        return;
    }
    OutputHandler to_server;
    // Left empty for lines that do not belong to a process of the sending node; these are printed
    // only.
    if (output_handler_ && runs_source(m)) {
        to_server = output_handler_;
    }
    actions->push_back([w, to_server = std::move(to_server), nspace = std::move(m.text), rank = m.b,
                        text = std::move(m.data)]() mutable {
        // Taken before the line end is added below, so that the server gets only what the process
        // wrote.
        const std::string written = to_server ? written_of(text, w) : std::string();
        if ('\n' != text.back()) {
            text.push_back('\n');
        }
        OutputSink::of(w.fd).lines(text);
        if (!written.empty()) {
            // The server's channels are not descriptors: 1 becomes 2 and 2 becomes 4.
            to_server(nspace, rank, (1 == w.fd) ? 2 : 4, written);
        }
    });
}

bool Relay::runs_source(const Message &m) const
{
    if (m.text.empty() || nspace_.empty()) {
        return false;
    }
    // For this job itself the rank must be one that the sending node runs.
    if (m.text == nspace_) {
        return m.b < opt_.nprocs && owner(m.b) == m.from;
    }
    // Other jobs must be named below this one: with "job" here, "job.2" passes, while "jobs.2"
    // fails for want of the dot and "job." for having nothing after it.
    return nspace_.size() + 1 < m.text.size() && 0 == m.text.compare(0, nspace_.size(), nspace_) &&
           '.' == m.text[nspace_.size()];
}

void Relay::handle(unsigned from_link, Message m, std::vector<Action> *actions)
{
    // Only node 0 passes messages on; it takes a node's word only for
    // itself.
    if (0 == opt_.node && m.from != from_link) {
        return;
    }
    // A copy is sent, not m itself, because node 0 is among the receivers and delivers m to itself
    // below.
    if (0 == opt_.node && kEveryNode == m.to) {
        send(m);
    } else if (0 == opt_.node && m.to != 0) {
        // The node asked can no longer answer, so node 0 does it in its name: from is the lost
        // node, because the asker accepts an answer only from the node it asked.
        if (m.to < opt_.nodes && State::gone == state_[m.to] && MsgType::dmodex_req == m.type) {
            Message rep;
            rep.type = MsgType::dmodex_rep;
            rep.from = m.to;
            rep.to = m.from;
            rep.a = m.a;
            rep.b = static_cast<uint32_t>(DUVA_ERR_LOST_CONNECTION);
            send(std::move(rep));
        } else {
            send(std::move(m));
        }
        return;
    }
    deliver(std::move(m), actions);
}

// A node's host is gone: what needs it fails, now and from now on.
void Relay::lost(unsigned node, std::vector<Action> *actions)
{
    // The loss may be noticed on the link and also be reported by node 0; it is acted on once.
    if (State::gone == state_[node]) {
        return;
    }
    // A host that reported the end of its part before its connection closed keeps the status it
    // gave. Any other one counts as failed with 1.
    const bool was_done = State::done == state_[node];
    state_[node] = State::gone;
    if (!was_done) {
        status_[node] = 1;
    }
    if (!finished_) {
        report("node " + std::to_string(opt_.node) + ": lost the host of node " +
               std::to_string(node));
    }
    for (auto it = rounds_.begin(); it != rounds_.end();) {
        Round &r = it->second;
        // A round this node has not joined yet keeps what came: its own
        // call decides whether it needs the lost node.
        if (nullptr != r.cbfunc && r.needed[node]) {
            actions->push_back([cbfunc = r.cbfunc, cbdata = r.cbdata] {
                complete(cbfunc, cbdata, DUVA_ERR_LOST_CONNECTION, std::string());
            });
            it = rounds_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = asked_.begin(); it != asked_.end();) {
        // On the other nodes the loss of node 0 ends every request, as the answers would have come
        // through it.
        if (it->second.owner == node || 0 == node) {
            const Asked a = it->second;
            actions->push_back(
                [a] { complete(a.cbfunc, a.cbdata, DUVA_ERR_LOST_CONNECTION, std::string()); });
            it = asked_.erase(it);
        } else {
            ++it;
        }
    }
    // Nobody waits for what the lost node asked of this one (every other
    // node is reached through node 0).
    for (const auto &[tag, s] : served_) {
        if (s->asker == node || 0 == node) {
            end_served(*s, actions);
        }
    }
    if (0 == opt_.node) {
        std::vector<std::string> keys;
        for (const auto &[key, r] : groups_) {
            keys.push_back(key);
        }
        for (const std::string &key : keys) {
            check_group(key, actions);
        }
    }
    if (0 == node) {
        // What waits for the first node's answer has none coming.
        for (auto &[id, done] : waiting_replies_) {
            // The functions are moved out while the map is gone through, and the emptied entries
            // are cleared afterwards.
            actions->push_back(
                [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string()); });
        }
        waiting_replies_.clear();
        for (auto &[round, done] : group_calls_) {
            actions->push_back(
                [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, 0, std::string()); });
        }
        group_calls_.clear();
    }
    // The others have no link to the lost node and learn of it only from this message. A lost node
    // also counts as ended, so it may have been the last one that finish waited for.
    if (0 == opt_.node) {
        Message m;
        m.type = MsgType::gone;
        m.from = 0;
        m.to = kEveryNode;
        m.a = node;
        send(std::move(m));
        check_all_done();
    } else if (0 == node) {
        // The output that was to go there is printed here from now on.
        actions->push_back([this] { print_here(); });
        // Every other node was reached through node 0.
        for (unsigned j = 1; j < opt_.nodes; ++j) {
            if (j != opt_.node) {
                state_[j] = State::gone;
            }
        }
        // No finish can come any more, so a wait in finish ends now, with 1 as the job's status.
        if (!finished_) {
            finished_ = true;
            worst_ = 1;
        }
        cv_.notify_all();
    }
}

// On node 0, ends the job for all once each node, itself included, is done or gone. The result is
// the greatest status: 0, 3 and 1 give 3.
void Relay::check_all_done()
{
    if (finish_sent_) {
        return;
    }
    int worst = 0;
    for (unsigned j = 0; j < opt_.nodes; ++j) {
        if (State::done != state_[j] && State::gone != state_[j]) {
            return;
        }
        worst = std::max(worst, status_[j]);
    }
    // Guards against a second finish when further nodes are lost afterwards.
    finish_sent_ = true;
    Message m;
    m.type = MsgType::finish;
    m.from = 0;
    m.to = kEveryNode;
    m.a = static_cast<uint32_t>(worst);
    send(std::move(m));
    // Set here directly, since a message for every node is not delivered to its sender.
    finished_ = true;
    worst_ = worst;
    cv_.notify_all();
}

void Relay::close_link(unsigned node)
{
    // Has to come before the buffer is cleared below, or the lines in it would be lost.
    if (0 != opt_.node && 0 == node) {
        reclaim_output();
    }
    Link &l = links_[node];
    if (0 <= l.fd) {
        close(l.fd);
        l.fd = -1;
    }
    l.in.clear();
    l.out.clear();
    // Counts bytes at the front of out, so the two are reset together.
    l.sent = 0;
    count_link();
}

// Puts the output frames not fully sent to node 0 back into the queue, for print_here to print.
// Frames of other kinds are dropped. Called with mu_ held.
void Relay::reclaim_output()
{
    if (0 == opt_.node) {
        return;
    }
    Link &link = links_[0];
    std::deque<Lines> back;
    size_t bytes = 0;
    // A frame the first node got only part of is one it never printed.
    std::string_view rest(link.out);
    // The buffer starts at the beginning of a frame even after a partial send, as serve_link
    // removes whole frames only; otherwise decoding from the front would not work.
    while (!rest.empty()) {
        Message m;
        size_t used = 0;
        if (Decoded::message != decode(rest, &m, &used)) {
            break;
        }
        rest.remove_prefix(used);
        if (MsgType::output == m.type) {
            bytes += m.data.size();
            back.push_back(
                Lines{unpack_output_word(m.a).fd, std::move(m.data), std::move(m.text), m.b, m.a});
        }
    }
    link.out.clear();
    link.sent = 0;
    count_link();
    std::lock_guard<std::mutex> g(out_mu_);
    // In front, because these lines are older than those that still waited in the queue.
    out_q_.insert(out_q_.begin(), std::make_move_iterator(back.begin()),
                  std::make_move_iterator(back.end()));
    out_bytes_.fetch_add(bytes);
}

// ---- The end ----

void Relay::job_stopping(int status)
{
    std::lock_guard<std::mutex> g(mu_);
    Message m;
    m.type = MsgType::stop;
    m.from = static_cast<uint16_t>(opt_.node);
    m.to = kEveryNode;
    m.a = static_cast<uint32_t>(status);
    send(std::move(m));
}

// Reports this node's status and waits until every node's part has ended. The result is the
// greater of its own and the job's status: 0 here and 3 elsewhere give 3. Past the deadline it is
// at least kTimeLimitStatus.
int Relay::finish(int status, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lk(mu_);
    status_[opt_.node] = status;
    state_[opt_.node] = State::done;
    log("this node's part of the job ended with status " + std::to_string(status));
    if (0 == opt_.node) {
        check_all_done();
    } else {
        Message m;
        m.type = MsgType::done;
        m.from = static_cast<uint16_t>(opt_.node);
        m.to = 0;
        m.a = static_cast<uint32_t>(status);
        send(std::move(m));
    }
    const bool in_time = cv_.wait_until(lk, deadline, [this] { return finished_; });
    // Read while the lock is still held, as the relay's thread writes it.
    const int worst = worst_;
    lk.unlock();
    // The first node prints no more once every node's job has ended:
    // what this node's host and the jobs it spawned write from now on
    // (while they are ended, say) is printed here.
    print_here();
    if (!in_time) {
        report("node " + std::to_string(opt_.node) + ": the other nodes did not end in time");
        return std::max(status, kTimeLimitStatus);
    }
    return std::max(status, worst);
}

// Ends the thread and completes whatever still waits, on the caller's thread. It must not be
// called from an action the relay's thread runs, since that thread would then wait for itself.
void Relay::stop()
{
    std::vector<Action> pending;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_) {
            return;
        }
        // From here on fence, group, direct_modex and ask_first take no new requests, so the maps
        // emptied below do not fill again.
        stopping_ = true;
    }
    wake();
    // The thread may go on for up to kFlushGrace to send what is queued.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::unique_lock<std::mutex> lk(mu_);
    // What did not go to the first node is printed here, below.
    reclaim_output();
    // Nothing more comes: each pending request is still completed once.
    for (auto &[key, r] : rounds_) {
        // A round without a callback holds only other nodes' parts; nobody here waits for it.
        if (nullptr != r.cbfunc) {
            pending.push_back([cbfunc = r.cbfunc, cbdata = r.cbdata] {
                complete(cbfunc, cbdata, DUVA_ERR_LOST_CONNECTION, std::string());
            });
        }
    }
    rounds_.clear();
    for (auto &[id, a] : asked_) {
        pending.push_back(
            [a = a] { complete(a.cbfunc, a.cbdata, DUVA_ERR_LOST_CONNECTION, std::string()); });
    }
    asked_.clear();
    for (auto &[id, done] : waiting_replies_) {
        pending.push_back(
            [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string()); });
    }
    waiting_replies_.clear();
    for (auto &[round, done] : group_calls_) {
        pending.push_back(
            [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, 0, std::string()); });
    }
    group_calls_.clear();
    for (auto &[round, r] : groups_) {
        if (r.done) {
            pending.push_back(
                [done = std::move(r.done)] { done(DUVA_ERR_LOST_CONNECTION, 0, std::string()); });
        }
    }
    groups_.clear();
    // Completions the thread no longer got to are run too, after the failures collected above.
    while (!ready_.empty()) {
        pending.push_back(std::move(ready_.front()));
        ready_.pop_front();
    }
    // The callbacks may call back into the relay, so they run unlocked as they do on the thread.
    lk.unlock();
    for (Action &a : pending) {
        a();
    }
    print_here();
}

// ---- The thread ----

void Relay::accept_one()
{
    // The listening socket does not block: a connection that vanished after poll reported it gives
    // an error here, and the thread goes on.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    tune(fd);
    Link l;
    l.fd = fd;
    // Which node this is shows only with its hello. Until then the connection is kept apart from
    // links_.
    unknown_.push_back(std::move(l));
}

// A connection that has not said hello yet: its hello makes it a node's.
void Relay::read_unknown(size_t i)
{
    Link &l = unknown_[i];
    char buf[4096];
    const ssize_t got = read(l.fd, buf, sizeof(buf));
    if (got < 0 && (EINTR == errno || EAGAIN == errno)) {
        return;
    }
    if (0 < got) {
        l.in.append(buf, static_cast<size_t>(got));
    }
    Message m;
    size_t used = 0;
    // A closed or failed connection is treated like a corrupt one, which leads to its removal
    // below without a refusal.
    const Decoded d = (0 < got) ? decode(l.in, &m, &used) : Decoded::corrupt;
    if (Decoded::incomplete == d) {
        return;
    }
    std::string why;
    if (Decoded::corrupt == d || MsgType::hello != m.type) {
        why = "no hello";
    } else if (m.a != opt_.nodes || m.b != opt_.nprocs) {
        why = "this job has " + std::to_string(opt_.nodes) + " nodes and " +
              std::to_string(opt_.nprocs) + " processes";
    } else if (0 == m.from || opt_.nodes <= m.from || State::waiting != state_[m.from]) {
        why = "node " + std::to_string(m.from) + " is taken or out of range";
    }
    if (!why.empty()) {
        // The refusal may take at most 200 ms, because the thread holds mu_ while it waits.
        if (0 < got) {
            Message no;
            no.type = MsgType::refuse;
            no.text = why;
            (void) write_all(l.fd, encode(no), Clock::now() + std::chrono::milliseconds(200));
            report("node 0: refused a host: " + why);
        }
        close(l.fd);
        unknown_.erase(unknown_.begin() + static_cast<long>(i));
        return;
    }
    Link &link = links_[m.from];
    // The welcome must be the first frame: join skips everything that comes before it, so the
    // frames gathered so far go behind.
    const std::string queued = std::move(link.out);
    link.fd = l.fd;
    // Anything read beyond the hello already belongs to the node's messages.
    link.in = l.in.substr(used);
    state_[m.from] = State::up;
    Message welcome;
    welcome.type = MsgType::welcome;
    welcome.to = m.from;
    welcome.text = nspace_;
    link.out = encode(welcome) + queued;
    log("node " + std::to_string(m.from) + " joined");
    // Removes only the entry; its descriptor has passed to the link. l is not valid after this.
    unknown_.erase(unknown_.begin() + static_cast<long>(i));
}

bool Relay::flush_done(Clock::time_point until) const
{
    // Output queued once it is printed here is not sent.
    bool queued = out_open_.load() && 0 < out_bytes_.load();
    // Frames gathered for a node without a connection do not count, as waiting would not get them
    // sent.
    for (const Link &l : links_) {
        queued = queued || (0 <= l.fd && !l.out.empty());
    }
    return !queued || Clock::now() >= until;
}

// Runs what ready_ holds with the lock released, and has it again on return. Actions added
// meanwhile wait for the next call. The result says whether the lock was let go, in which case the
// caller looks at everything afresh.
bool Relay::run_ready(std::unique_lock<std::mutex> &lk)
{
    std::vector<Action> actions(std::make_move_iterator(ready_.begin()),
                                std::make_move_iterator(ready_.end()));
    ready_.clear();
    if (actions.empty()) {
        return false;
    }
    lk.unlock();
    for (Action &a : actions) {
        a();
    }
    lk.lock();
    return true;
}

void Relay::poll_set(bool flushing, std::vector<pollfd> *fds, std::vector<Polled> *who) const
{
    // fds and who grow together, so that an index into one fits the other.
    fds->push_back({wake_ev_, POLLIN, 0});
    who->emplace_back(Polled::wake_event, 0);
    // Once every node has joined or been lost, no further connection is accepted.
    if (0 <= listen_fd_ &&
        std::any_of(state_.begin(), state_.end(), [](State s) { return State::waiting == s; })) {
        fds->push_back({listen_fd_, POLLIN, 0});
        who->emplace_back(Polled::listener, 0);
    }
    for (size_t j = 0; j < links_.size(); ++j) {
        if (0 <= links_[j].fd) {
            // While flushing nothing more is read, only sent. POLLOUT is asked for only when there
            // is something to send, as a writable socket would otherwise make poll return at once
            // each time.
            const short ev =
                static_cast<short>((flushing ? 0 : POLLIN) | (links_[j].out.empty() ? 0 : POLLOUT));
            fds->push_back({links_[j].fd, ev, 0});
            who->emplace_back(Polled::link, j);
        }
    }
    for (size_t i = 0; i < unknown_.size(); ++i) {
        fds->push_back({unknown_[i].fd, POLLIN, 0});
        who->emplace_back(Polled::unknown, i);
    }
}

void Relay::serve_link(size_t idx, short revents, std::vector<Action> *arrived)
{
    Link &l = links_[idx];
    bool broken = false;
    if (0 != (revents & POLLOUT) && !l.out.empty()) {
        const ssize_t put =
            ::send(l.fd, l.out.data() + l.sent, l.out.size() - l.sent, MSG_NOSIGNAL);
        if (0 < put) {
            l.sent += static_cast<size_t>(put);
            // Only frames sent to their end are removed. With frames of 100 and 50 bytes and 120
            // bytes sent, the first is erased and sent becomes 20; the second stays whole, so that
            // reclaim_output can still decode it.
            size_t whole = 0;
            while (whole < l.out.size() &&
                   whole + frame_size(std::string_view(l.out).substr(whole)) <= l.sent) {
                whole += frame_size(std::string_view(l.out).substr(whole));
            }
            l.out.erase(0, whole);
            l.sent -= whole;
            count_link();
        } else if (put < 0 && EINTR != errno && EAGAIN != errno) {
            broken = true;
        }
    }
    // An end or an error of the connection is read like data, so that what arrived before it is
    // not missed; the read itself then shows that the link is broken.
    if (!broken && 0 != (revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        const ssize_t got = read(l.fd, buf, sizeof(buf));
        if (0 < got) {
            l.in.append(buf, static_cast<size_t>(got));
        } else if (0 == got || (EINTR != errno && EAGAIN != errno)) {
            broken = true;
        }
    }
    // One read may hold several frames. The rest of an unfinished one stays in the link's input
    // until more arrives.
    while (!broken) {
        Message m;
        size_t used = 0;
        const Decoded d = decode(l.in, &m, &used);
        if (Decoded::incomplete == d) {
            break;
        }
        if (Decoded::corrupt == d) {
            report("node " + std::to_string(opt_.node) + ": corrupt message from node " +
                   std::to_string(idx));
            broken = true;
            break;
        }
        l.in.erase(0, used);
        handle(static_cast<unsigned>(idx), std::move(m), arrived);
    }
    if (broken) {
        // Closed first, which brings unsent output back into the queue; lost then arranges for it
        // to be printed.
        close_link(idx);
        lost(static_cast<unsigned>(idx), arrived);
    }
}

// The relay's thread: sends, receives and runs completions until stop has been called and the
// flush is over. mu_ is held except during poll and while actions run. Only this thread adds or
// removes connections while it runs, so the indexes from poll_set still fit after poll.
void Relay::run()
{
    std::unique_lock<std::mutex> lk(mu_);
    Clock::time_point flush_until{};
    bool flushing = false;
    while (true) {
        if (stopping_ && !flushing) {
            flushing = true;
            flush_until = Clock::now() + kFlushGrace;
        }
        // Leaves even with actions still in ready_; stop runs them after it has joined the thread.
        if (flushing && flush_done(flush_until)) {
            break;
        }
        // Completions run without the lock: the server's callbacks may call
        // back into the relay.
        if (run_ready(lk)) {
            continue;
        }
        take_output(flushing);
        std::vector<pollfd> fds;
        std::vector<Polled> who; // what each descriptor is, and its index
        poll_set(flushing, &fds, &who);
        lk.unlock();
        // Frames queued during the wait reach the link through wake. While flushing the wait is
        // shorter, so that the end of the grace time is noticed within about 50 ms.
        const int n = poll(fds.data(), fds.size(), flushing ? 50 : 1000);
        lk.lock();
        // Timed out or interrupted: go round again, which also checks for a stop.
        if (n <= 0) {
            continue;
        }
        std::vector<Action> arrived;
        // Unknown connections are handled last, from the back: handling
        // one may remove it from the list.
        for (size_t k = fds.size(); k-- > 0;) {
            if (0 == fds[k].revents) {
                continue;
            }
            const auto [kind, idx] = who[k];
            if (Polled::wake_event == kind) {
                // One read sets the eventfd back to zero, however many calls of wake it stands
                // for.
                uint64_t v;
                (void) !read(wake_ev_, &v, sizeof(v));
            } else if (Polled::listener == kind) {
                accept_one();
            } else if (Polled::unknown == kind) {
                read_unknown(idx);
            } else {
                serve_link(idx, fds[k].revents, &arrived);
            }
        }
        // Not run here but at the next turn of the loop, where run_ready lets go of the lock.
        for (Action &a : arrived) {
            ready_.push_back(std::move(a));
        }
    }
}

} // namespace duva_host
