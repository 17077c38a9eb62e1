/*
 * The listening side of a new connection: reading the connect message of an
 * accepted socket and classifying the peer by its connection flag. The
 * whole message then goes to the listening role (duva_ptl_hooks.peer_accepted;
 * the server's is in server/core/server_accept.cc), which answers the peer.
 *
 * The connect message is read without blocking the progress thread: the
 * accepted socket gets a read event and must deliver the whole message
 * within the handshake time (the parameter accept_wait_time), or it is
 * closed when that time is up, whatever it has sent by then. The replies
 * are a few bytes on a fresh socket and are written with blocking sends
 * bounded by the same time (set here), so a peer that stops reading cannot
 * hold the progress thread either.
 *
 * A connection still reading its message holds a descriptor that nobody
 * may use yet. The listener keeps such connections to a share of the
 * descriptors (duva_ptl_base_room_to_accept) and, when it needs room, asks
 * here for the oldest of them to be closed (duva_ptl_base_ask_for_room):
 * one that has had at least kFairShareMs to say its piece and has not is
 * closed so that a new one gets its turn, while an honest peer, which
 * sends its message as soon as it connects, is long done by then.
 *
 * Everything here runs on the progress thread, except what the listener
 * thread calls: duva_ptl_base_room_to_accept, duva_ptl_base_waiting_accepted
 * and duva_ptl_base_ask_for_room.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <event2/event.h>

#include "mca/bfrops/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "mca/ptl/base/ptl_base_internal.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

int64_t now_ms()
{
    return duva_sync_now_ns() / 1000000;
}

int handshake_seconds()
{
    return (0 < duva_ptl_base.accept_wait_time) ? duva_ptl_base.accept_wait_time
                                                : DUVA_PTL_DEFAULT_ACCEPT_WAIT;
}

// The time a new connection has for its connect message before it may be
// closed to make room for another.
constexpr int64_t kFairShareMs = 1000;

// The connections still reading their message may hold half of the
// process's descriptors, so that its connected peers and its own work
// (files, pipes, the security check's socket) keep the rest; at least
// kMinWaiting and at most kMaxWaiting of them, which also bounds the memory
// their messages take.
constexpr long kMinWaiting = 16;
constexpr long kMaxWaiting = 1024;

// The connections still reading their connect message, oldest first
// (progress thread), and their number with those accepted and not yet
// handed over, which the listener thread counts and reads.
duva_pending_connection_t *oldest = nullptr;
duva_pending_connection_t *newest = nullptr;
std::atomic<long> nwaiting{0};

// A request of the listener for room is on its way or being handled.
std::atomic<bool> room_asked{false};
duva_event_t room_ev;

void link_waiting(duva_pending_connection_t *pnd)
{
    pnd->accepted_ms = now_ms();
    pnd->older = newest;
    pnd->newer = nullptr;
    if (nullptr != newest) {
        newest->newer = pnd;
    } else {
        oldest = pnd;
    }
    newest = pnd;
}

void unlink_waiting(duva_pending_connection_t *pnd)
{
    (nullptr != pnd->older ? pnd->older->newer : oldest) = pnd->newer;
    (nullptr != pnd->newer ? pnd->newer->older : newest) = pnd->older;
    pnd->older = pnd->newer = nullptr;
    nwaiting.fetch_sub(1, std::memory_order_relaxed);
}

void stop_reading(duva_pending_connection_t *pnd)
{
    if (pnd->reading) {
        event_del(&pnd->ev);
        pnd->reading = false;
        unlink_waiting(pnd);
    }
}

// Closes a connection still reading its message: the armed read event's
// reference goes, and the record closes the socket.
void drop_waiting(duva_pending_connection_t *pnd)
{
    duva::ObjRef<duva_pending_connection_t> ref(pnd);
    stop_reading(pnd);
}

// The listener's request for room: closes the oldest connection still
// reading its message when it has had its fair share of time, and tells the
// listener when to try again.
void make_room(int, short, void *)
{
    int64_t retry_at = -1; // nothing here to make room with
    if (nullptr != oldest) {
        const int64_t now = now_ms();
        retry_at = oldest->accepted_ms + kFairShareMs;
        if (retry_at <= now) {
            duva_output_verbose(2, duva_ptl_base_output,
                                "ptl:base:connection_handler: closing socket %d, without its "
                                "connect message after %lld ms, to make room for a new one",
                                oldest->sd, static_cast<long long>(now - oldest->accepted_ms));
            drop_waiting(oldest);
            retry_at = now;
        }
    }
    room_asked.store(false, std::memory_order_release);
    duva_ptl_base_listener_wake(retry_at);
}

// Reading front to back through the body; every read checks the bytes left.
class Cursor
{
  public:
    Cursor(const char *p, size_t n) : p_(p), left_(n) {}
    size_t left() const { return left_; }
    const char *here() const { return p_; }

    // A text that must end with a NUL inside the bytes left.
    bool text(const char **out)
    {
        const void *nul = memchr(p_, '\0', left_);
        if (nullptr == nul) {
            return false;
        }
        const size_t n = static_cast<size_t>(static_cast<const char *>(nul) - p_) + 1;
        *out = p_;
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u32(uint32_t *out)
    {
        if (left_ < 4) {
            return false;
        }
        uint32_t net;
        memcpy(&net, p_, 4);
        *out = ntohl(net);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool byte(uint8_t *out)
    {
        if (left_ < 1) {
            return false;
        }
        *out = static_cast<uint8_t>(*p_);
        ++p_;
        --left_;
        return true;
    }
    bool bytes(size_t n, const char **out)
    {
        if (left_ < n) {
            return false;
        }
        *out = p_;
        p_ += n;
        left_ -= n;
        return true;
    }

  private:
    const char *p_;
    size_t left_;
};

// What each connection flag adds to the process type, which identity block
// it carries and whether the host has to assign an identity.
struct FlagRow {
    uint32_t type;
    bool ids;  // euid and egid
    bool name; // namespace and rank
    bool need_id;
};
constexpr uint32_t kLauncherType = DUVA_PROC_LAUNCHER | DUVA_PROC_TOOL | DUVA_PROC_SERVER;
constexpr FlagRow kFlags[10] = {
    {DUVA_PROC_CLIENT, false, true, false}, // 0 client
    {DUVA_PROC_TOOL, true, false, false},   // 1 tool with ids only
    {kLauncherType, true, false, false},    // 2 launcher with ids only
    {DUVA_PROC_TOOL, true, false, true},    // 3 tool without identity
    {DUVA_PROC_TOOL, true, true, false},    // 4 tool with identity
    {DUVA_PROC_TOOL, true, true, false},    // 5 tool started as a client
    {kLauncherType, true, false, true},     // 6 launcher without identity
    {kLauncherType, true, true, false},     // 7 launcher with identity
    {kLauncherType, true, true, false},     // 8 launcher started as a client
    {kLauncherType, true, true, false},     // 9 client that found its server itself
};

char *dup_text(const char *text)
{
    return strdup(text);
}

// Splits "major.minor.release..." into three bytes; missing parts are 0.
void split_version(const char *text, duva_proc_type_t *pt)
{
    unsigned long part[3] = {0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        part[i] = strtoul(p, &end, 10);
        if (end == p || '\0' == *end) {
            break;
        }
        p = end + 1;
    }
    pt->major = static_cast<uint8_t>(part[0]);
    pt->minor = static_cast<uint8_t>(part[1]);
    pt->release = static_cast<uint8_t>(part[2]);
}

// The whole connect message is in: parse it and hand the peer to the
// listening role, which answers it. Takes the reference.
void process_message(duva::ObjRef<duva_pending_connection_t> pnd)
{
    // A socket left non-blocking makes a reply's send fail, which is handled
    // as any failed send; the handshake itself goes on.
    (void) duva_ptl_base_set_blocking(pnd->sd);
    const char *blob = nullptr;
    size_t nblob = 0;
    duva_status_t rc = duva_ptl_base_parse_connect(pnd->msg, pnd->msglen, pnd.get(), &blob, &nblob);
    free(pnd->msg);
    pnd->msg = nullptr;
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return;
    }
    if (nullptr == duva_ptl_hooks.peer_accepted) {
        return;
    }
    duva_ptl_hooks.peer_accepted(pnd.release());
}

// The connect message is not complete after the handshake time.
void give_up(duva_pending_connection_t *pnd, int sd)
{
    duva_output_verbose(2, duva_ptl_base_output,
                        "ptl:base:connection_handler: no connect message within %d seconds "
                        "on socket %d",
                        handshake_seconds(), sd);
    stop_reading(pnd);
}

// Keeps the read armed for the left_ms milliseconds left of the handshake
// time.
void wait_for_more(duva_pending_connection_t *pnd, int64_t left_ms)
{
    struct timeval tv = {static_cast<time_t>(left_ms / 1000),
                         static_cast<suseconds_t>((left_ms % 1000) * 1000)};
    event_add(&pnd->ev, &tv);
}

// Reads what has arrived of the connect message; the event stays armed
// until the message is complete, the peer fails or the time is up.
//
// The bytes are read before the time is judged: the kernel keeps what the
// peer sent while this thread was busy elsewhere, so when the read event
// and the time-out fire together (the loop came back late), a message that
// did arrive in time is taken instead of being dropped with its socket. Only
// a message still incomplete with every byte read counts as late.
//
// The wait for more bytes always ends at the deadline set when the
// connection was accepted: were each arrival to start a whole handshake
// time anew, a peer sending a byte now and then would be judged only when
// its next byte came, long after the deadline.
void read_message(int sd, short, void *cbdata)
{
    // The armed event's reference: dropped on every way out but the two
    // that keep the connection (processing, and waiting for more bytes).
    duva::ObjRef<duva_pending_connection_t> pnd(static_cast<duva_pending_connection_t *>(cbdata));
    for (;;) {
        char *dst;
        size_t want;
        duva_ptl_base_connect_space(pnd.get(), &dst, &want);
        ssize_t n = recv(sd, dst, want, 0);
        if (0 > n && EINTR == errno) {
            continue;
        }
        if (0 > n && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            // The loop's timer may fire a little before the deadline (it
            // counts from the time the loop woke up); the rest is waited for.
            const int64_t left = pnd->deadline_ms - now_ms();
            if (0 >= left) {
                give_up(pnd.get(), sd);
            } else {
                wait_for_more(pnd.get(), left);
                pnd.release();
            }
            return;
        }
        if (0 >= n) {
            if (pnd->got >= DUVA_PTL_HDR_SIZE) {
                duva_output_verbose(2, duva_ptl_base_output,
                                    "ptl:tool:connection_handler unable to complete recv of "
                                    "connect-ack with client ON SOCKET %d",
                                    sd);
            }
            stop_reading(pnd.get());
            return;
        }
        const duva_status_t rc = duva_ptl_base_connect_take(pnd.get(), static_cast<size_t>(n));
        if (DUVA_SUCCESS == rc) {
            stop_reading(pnd.get());
            process_message(std::move(pnd));
            return;
        }
        if (DUVA_ERR_RESOURCE_BUSY != rc) {
            stop_reading(pnd.get());
            return;
        }
    }
}

} // namespace

extern "C" {

duva_status_t duva_ptl_base_parse_connect(const char *body, size_t len,
                                          duva_pending_connection_t *pnd, const char **blob,
                                          size_t *nblob) noexcept
{
    *blob = nullptr;
    *nblob = 0;
    Cursor c(body, len);
    const char *text;
    uint32_t u;
    if (!c.text(&text)) {
        return DUVA_ERR_BAD_PARAM;
    }
    free(pnd->psec);
    if (nullptr == (pnd->psec = dup_text(text))) {
        return DUVA_ERR_NOMEM;
    }
    if (!c.u32(&u)) {
        return DUVA_ERR_BAD_PARAM;
    }
    free(pnd->cred);
    pnd->cred = nullptr;
    pnd->len = 0;
    if (0 < u) {
        const char *cred;
        if (!c.bytes(u, &cred)) {
            return DUVA_ERR_BAD_PARAM;
        }
        pnd->cred = static_cast<char *>(malloc(u));
        if (nullptr == pnd->cred) {
            return DUVA_ERR_NOMEM;
        }
        memcpy(pnd->cred, cred, u);
        pnd->len = u;
    }
    uint8_t flag;
    if (!c.byte(&flag)) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (flag > 9) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    const FlagRow &row = kFlags[flag];
    pnd->flag = flag;
    pnd->proc_type.flag = flag;
    pnd->proc_type.type |= row.type;
    pnd->need_id = row.need_id;
    if (row.ids) {
        uint32_t euid, egid;
        if (!c.u32(&euid) || !c.u32(&egid)) {
            return DUVA_ERR_BAD_PARAM;
        }
        pnd->uid = static_cast<uid_t>(euid);
        pnd->gid = static_cast<gid_t>(egid);
    }
    if (row.name) {
        if (!c.text(&text) || !c.u32(&u)) {
            return DUVA_ERR_BAD_PARAM;
        }
        snprintf(pnd->nspace, sizeof(pnd->nspace), "%.*s", DUVA_MAX_NSLEN, text);
        pnd->rank = u;
    } else {
        pnd->nspace[0] = '\0';
        pnd->rank = DUVA_RANK_UNDEF;
    }
    if (!c.text(&text)) {
        return DUVA_ERR_BAD_PARAM;
    }
    free(pnd->version);
    if (nullptr == (pnd->version = dup_text(text))) {
        return DUVA_ERR_NOMEM;
    }
    split_version(pnd->version, &pnd->proc_type);

    free(pnd->bfrops);
    free(pnd->gds);
    pnd->bfrops = nullptr;
    pnd->gds = nullptr;
    if (2 == pnd->proc_type.major && 0 == pnd->proc_type.minor) {
        // The oldest protocol ends the message here.
        pnd->bfrops = dup_text("v20");
        pnd->gds = dup_text("ds12,hash");
        pnd->buffer_type = duva_bfrops_globals.default_type;
        return (nullptr == pnd->bfrops || nullptr == pnd->gds) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    }
    if (!c.text(&text)) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == (pnd->bfrops = dup_text(text))) {
        return DUVA_ERR_NOMEM;
    }
    if (!c.byte(&pnd->buffer_type) || !c.text(&text)) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == (pnd->gds = dup_text(text))) {
        return DUVA_ERR_NOMEM;
    }
    *blob = c.here();
    *nblob = c.left();
    return DUVA_SUCCESS;
}

void duva_ptl_base_connect_space(duva_pending_connection_t *pnd, char **dst, size_t *want) noexcept
{
    if (pnd->got < DUVA_PTL_HDR_SIZE) {
        *dst = pnd->hdr + pnd->got;
        *want = DUVA_PTL_HDR_SIZE - pnd->got;
        return;
    }
    const size_t body = pnd->got - DUVA_PTL_HDR_SIZE;
    *dst = pnd->msg + body;
    *want = pnd->msglen - body;
}

duva_status_t duva_ptl_base_connect_take(duva_pending_connection_t *pnd, size_t n) noexcept
{
    pnd->got += n;
    if (DUVA_PTL_HDR_SIZE == pnd->got && nullptr == pnd->msg) {
        // The length is in the sender's byte order.
        uint32_t len;
        memcpy(&len, pnd->hdr + 8, sizeof(len));
        if (len > DUVA_PTL_MAX_CONNECT_BODY) {
            return DUVA_ERR_BAD_PARAM;
        }
        pnd->msglen = len;
        pnd->msg = static_cast<char *>(malloc(0 < len ? len : 1));
        if (nullptr == pnd->msg) {
            return DUVA_ERR_NOMEM;
        }
    }
    const bool done = pnd->got >= DUVA_PTL_HDR_SIZE && pnd->got - DUVA_PTL_HDR_SIZE == pnd->msglen;
    return done ? DUVA_SUCCESS : DUVA_ERR_RESOURCE_BUSY;
}

void duva_ptl_base_connection_handler(int, short, void *cbdata) noexcept
{
    auto *pnd = static_cast<duva_pending_connection_t *>(cbdata);
    duva_output_verbose(8, duva_ptl_base_output, "ptl:base:connection_handler: new connection: %d",
                        pnd->sd);
    // The replies later go out with blocking sends; these bound them.
    struct timeval tv = {handshake_seconds(), 0};
    (void) setsockopt(pnd->sd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    (void) setsockopt(pnd->sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // A socket left blocking still completes the handshake: the read event
    // reads only what has arrived, and the deadline bounds the whole message.
    (void) duva_ptl_base_set_nonblocking(pnd->sd);
    // Rounded up to the next millisecond, so that the connection is never
    // closed before its whole handshake time has passed.
    const int64_t left_ms = 1000LL * handshake_seconds();
    pnd->deadline_ms = (duva_sync_now_ns() + 999999) / 1000000 + left_ms;
    duva_event_assign(&pnd->ev, duva_globals.evbase, pnd->sd, EV_READ | EV_PERSIST, read_message,
                      pnd);
    pnd->reading = true;
    link_waiting(pnd);
    wait_for_more(pnd, left_ms);
}

bool duva_ptl_base_room_to_accept(void) noexcept
{
    const long n = nwaiting.load(std::memory_order_relaxed);
    if (n < kMinWaiting) {
        return true;
    }
    long bound = kMaxWaiting;
    struct rlimit rl;
    if (0 == getrlimit(RLIMIT_NOFILE, &rl) && RLIM_INFINITY != rl.rlim_cur &&
        rl.rlim_cur / 2 < static_cast<rlim_t>(kMaxWaiting)) {
        bound = static_cast<long>(rl.rlim_cur / 2);
    }
    return n < ((bound < kMinWaiting) ? kMinWaiting : bound);
}

void duva_ptl_base_waiting_accepted(void) noexcept
{
    nwaiting.fetch_add(1, std::memory_order_relaxed);
}

void duva_ptl_base_ask_for_room(void) noexcept
{
    bool asked = false;
    if (room_asked.compare_exchange_strong(asked, true, std::memory_order_acq_rel)) {
        duva_threadshift(&room_ev, nullptr, make_room, nullptr);
    }
}

void duva_ptl_base_forget_room_request(void) noexcept
{
    room_asked.store(false, std::memory_order_release);
}

void duva_ptl_base_drop_waiting(void) noexcept
{
    while (nullptr != oldest) {
        drop_waiting(oldest);
    }
    // Connections accepted and never handed over went with their loop.
    nwaiting.store(0, std::memory_order_relaxed);
}

} // extern "C"
