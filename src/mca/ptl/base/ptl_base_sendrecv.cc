#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "duva_attributes.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_internal.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

const char *own_name()
{
    return duva_util_print_name_args(&duva_globals.myid);
}

const char *peer_nspace(const duva_peer_t *peer)
{
    return (nullptr != peer && nullptr != peer->nptr && nullptr != peer->nptr->nspace)
               ? peer->nptr->nspace
               : "NULL";
}

duva_rank_t peer_rank(const duva_peer_t *peer)
{
    return (nullptr != peer && nullptr != peer->info) ? peer->info->pname.rank : DUVA_RANK_UNDEF;
}

bool is_dynamic(duva_ptl_tag_t tag)
{
    return DUVA_PTL_TAG_DYNAMIC <= tag && DUVA_PTL_TAG_ANY != tag;
}

// A posted receive takes a message when the tags agree (or it is the
// wildcard); a reply receive also insists on the peer its request went to.
bool receive_matches(const duva_ptl_posted_recv_t *rcv, const duva_ptl_recv_t *msg)
{
    if (DUVA_PTL_TAG_ANY == rcv->tag) {
        return true;
    }
    if (rcv->tag != msg->hdr.tag) {
        return false;
    }
    return !is_dynamic(rcv->tag) || nullptr == rcv->peer || rcv->peer == msg->peer;
}

// Lays a buffer over the message's bytes, which it takes away from the
// message, calls the callback and frees the bytes with the buffer.
void deliver_to(duva_ptl_cbfunc_t cbfunc, void *cbdata, duva_ptl_recv_t *msg)
{
    duva_buffer_t buf;
    DUVA_CONSTRUCT(&buf, duva_buffer_t);
    if (nullptr != msg->data) {
        buf.base_ptr = msg->data;
        buf.unpack_ptr = msg->data;
        buf.pack_ptr = msg->data + msg->hdr.nbytes;
        buf.bytes_allocated = msg->hdr.nbytes;
        buf.bytes_used = msg->hdr.nbytes;
    }
    if (nullptr != msg->peer) {
        buf.type = duva_peer_buffer_type(msg->peer);
    }
    msg->data = nullptr;
    msg->hdr.nbytes = 0;
    duva_output_verbose(5, duva_ptl_base_output, "%s:%u EXECUTE CALLBACK for tag %u",
                        duva_globals.myid.nspace, duva_globals.myid.rank, msg->hdr.tag);
    cbfunc(msg->peer, &msg->hdr, &buf, cbdata);
    duva_output_verbose(5, duva_ptl_base_output, "%s:%u CALLBACK COMPLETE",
                        duva_globals.myid.nspace, duva_globals.myid.rank);
    DUVA_DESTRUCT(&buf);
}

size_t kept_from(const duva_peer_t *peer)
{
    size_t n = 0;
    duva_ptl_recv_t *msg;
    DUVA_LIST_FOREACH(msg, &duva_ptl_base.unexpected_msgs, duva_ptl_recv_t)
    {
        if (msg->peer == peer) {
            ++n;
        }
    }
    return n;
}

// The error event of a reply nobody waits for: only non-default handlers
// see it.
void raise_unexpected_reply_event(const duva_peer_t *peer)
{
    duva_proc_t sender;
    duva_ptl_base_peer_name(peer, &sender);
    duva_info_t nondef;
    memset(&nondef, 0, sizeof(nondef));
    strncpy(nondef.key, DUVA_EVENT_NON_DEFAULT, sizeof(nondef.key) - 1);
    const bool yes = true;
    duva_value_load(&nondef.value, &yes, DUVA_BOOL);
    // Without memory for the event (DUVA_ERR_NOMEM) it is not raised; the
    // reply is dropped either way.
    (void) duva_ptl_base_raise_cached_event(DUVA_ERROR, DUVA_RANGE_NAMESPACE, &sender, &nondef, 1,
                                            3);
    duva_value_destruct(&nondef.value);
}

// Moves the buffer's used bytes into a message to this process itself and
// shifts its delivery; no socket is involved.
void deliver_locally(duva_buffer_t *bufin, duva_ptl_tag_t tag)
{
    duva::ObjRef<duva_buffer_t> buf(bufin);
    duva_ptl_recv_t *msg = DUVA_NEW(duva_ptl_recv_t);
    if (nullptr == msg) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    DUVA_RETAIN(duva_globals.mypeer);
    msg->peer = duva_globals.mypeer;
    msg->hdr.pindex = duva_globals.pindex;
    msg->hdr.tag = tag;
    msg->hdr.nbytes = static_cast<uint32_t>(buf->bytes_used);
    if (0 < buf->bytes_used) {
        msg->data = buf->base_ptr;
        buf->base_ptr = nullptr;
    }
    buf->pack_ptr = nullptr;
    buf->unpack_ptr = nullptr;
    buf->bytes_allocated = 0;
    buf->bytes_used = 0;
    buf.reset();
    duva_threadshift(&msg->ev, nullptr, duva_ptl_base_process_msg, msg);
}

// Builds the send record of a message; takes over the buffer reference.
duva_ptl_send_t *make_send(duva_buffer_t *bufin, duva_ptl_tag_t tag)
{
    duva::ObjRef<duva_buffer_t> buf(bufin);
    duva_ptl_send_t *snd = DUVA_NEW(duva_ptl_send_t);
    if (nullptr == snd) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return nullptr;
    }
    duva_ptl_base_prepare_send(snd, buf.release(), tag);
    return snd;
}

// Quiets the peer at once and runs the lost-connection handling once the
// messages already read from it have been delivered: their deliveries were
// activated first, so a reply that arrived just before the connection went
// reaches its receive instead of being turned into a failure.
void drop_connection(duva_peer_t *peer)
{
    if (peer->recv_ev_active) {
        event_del(&peer->recv_ev);
        peer->recv_ev_active = false;
    }
    duva_peer_disarm_send(peer);
    if (nullptr != peer->recv_msg) {
        DUVA_RELEASE(peer->recv_msg);
        peer->recv_msg = nullptr;
    }
    duva_ptl_base_defer_lost_connection(peer);
}

// Arms the write event, making it on the first wait: most peers are written
// to only while their socket takes every message at once, and an event
// record for each would cost every connection its size. Without memory for
// it the connection cannot be served and is dropped, which answers whoever
// waits on it.
void arm_send(duva_peer_t *peer)
{
    if (peer->send_ev_active || 0 > peer->sd) {
        return;
    }
    if (nullptr == peer->send_ev) {
        peer->send_ev = static_cast<duva_event_t *>(malloc(sizeof(duva_event_t)));
        if (nullptr == peer->send_ev) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            drop_connection(peer);
            return;
        }
        duva_event_assign(peer->send_ev, duva_globals.evbase, peer->sd, EV_WRITE | EV_PERSIST,
                          duva_ptl_base_send_handler, peer);
    }
    peer->send_ev_active = true;
    event_add(peer->send_ev, nullptr);
}

// The bytes a queued message puts on the wire.
size_t wire_size(const duva_ptl_send_t *snd)
{
    return DUVA_PTL_HDR_SIZE + ntohl(snd->hdr.nbytes);
}

// A client or tool of this server with more queued than the bound is not
// read until half of it is written: whatever it asks for next would only
// queue more. The own server is always read, as its replies are what lets
// this process's own queue drain.
void throttle(duva_peer_t *peer)
{
    if (peer->queued_bytes <= duva_ptl_base.max_queued_bytes || !peer->recv_ev_active ||
        peer == duva_globals.myserver || nullptr == duva_globals.mypeer ||
        0 == (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER)) {
        return;
    }
    event_del(&peer->recv_ev);
    peer->recv_ev_active = false;
    peer->recv_paused = true;
    duva_output_verbose(2, duva_ptl_base_output,
                        "%s stops reading %s: %lu bytes wait to be written to it", own_name(),
                        peer_nspace(peer), static_cast<unsigned long>(peer->queued_bytes));
}

void resume(duva_peer_t *peer)
{
    if (!peer->recv_paused || peer->queued_bytes > duva_ptl_base.max_queued_bytes / 2 ||
        0 > peer->sd) {
        return;
    }
    peer->recv_paused = false;
    peer->recv_ev_active = true;
    event_add(&peer->recv_ev, nullptr);
    duva_output_verbose(2, duva_ptl_base_output, "%s reads %s again", own_name(),
                        peer_nspace(peer));
}

void lost_connection_event(int, short, void *cbdata)
{
    auto *carrier = static_cast<duva_ptl_queue_t *>(cbdata);
    duva_ptl_base_lost_connection(carrier->peer);
    DUVA_RELEASE(carrier);
}

// The bytes a header is read with at most in one call.
constexpr size_t kReadAhead = 4096;

// Reads of one pass of the receive handler. The messages they complete are
// served before the next pass, so the replies they queue can stop the
// reading (see throttle) before a peer that sends without reading has more
// than a few read-aheads of requests answered.
constexpr int kReadsPerPass = 4;

// The message being read from the peer, a new one when none is; nullptr
// when none could be made (the connection is dropped then).
duva_ptl_recv_t *current_recv(duva_peer_t *peer)
{
    if (nullptr != peer->recv_msg) {
        return peer->recv_msg;
    }
    duva_output_verbose(2, duva_ptl_base_output, "ptl:base:recv:handler allocate new recv msg");
    duva_ptl_recv_t *msg = DUVA_NEW(duva_ptl_recv_t);
    if (nullptr == msg) {
        duva_output(0, "sptl:base:recv_handler: unable to allocate recv message\n");
        drop_connection(peer);
        return nullptr;
    }
    DUVA_RETAIN(peer);
    msg->peer = peer;
    msg->sd = peer->sd;
    msg->rdptr = reinterpret_cast<char *>(&msg->hdr);
    msg->rdbytes = DUVA_PTL_HDR_SIZE;
    peer->recv_msg = msg;
    return msg;
}

// Hands a complete message to its delivery, in arrival order.
void complete(duva_peer_t *peer, duva_ptl_recv_t *msg)
{
    peer->recv_msg = nullptr;
    duva_threadshift(&msg->ev, nullptr, duva_ptl_base_process_msg, msg);
}

// The part being read (header or body) is complete: a header gets its body
// area (or completes an empty message), a body completes the message.
// False when the connection was dropped.
bool advance(duva_peer_t *peer, duva_ptl_recv_t *msg)
{
    if (msg->hdr_recvd) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "%s:%u RECVD COMPLETE MESSAGE FROM SERVER OF %u BYTES FOR TAG %u ON "
                            "PEER SOCKET %d",
                            duva_globals.myid.nspace, duva_globals.myid.rank, msg->hdr.nbytes,
                            msg->hdr.tag, msg->sd);
        complete(peer, msg);
        return true;
    }
    msg->hdr_recvd = true;
    duva_ptl_base_hdr_to_host(&msg->hdr);
    duva_output_verbose(2, duva_ptl_base_output, "%s RECVD MSG FROM %s FOR TAG %u SIZE %u",
                        own_name(), peer_nspace(peer), msg->hdr.tag, msg->hdr.nbytes);
    if (0 == msg->hdr.nbytes) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "%s RECVD ZERO-BYTE MESSAGE FROM %s for tag %u", own_name(),
                            peer_nspace(peer), msg->hdr.tag);
        complete(peer, msg);
        return true;
    }
    // The announced length is the peer's word: check it before a single
    // byte is allocated for it.
    if (msg->hdr.nbytes > duva_ptl_base.max_msg_size) {
        duva_show_help("help-duva-runtime.txt", "ptl:msg_size", 1, (unsigned long) msg->hdr.nbytes,
                       (unsigned long) duva_ptl_base.max_msg_size);
        drop_connection(peer);
        return false;
    }
    msg->data = static_cast<char *>(calloc(msg->hdr.nbytes, 1));
    if (nullptr == msg->data) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        drop_connection(peer);
        return false;
    }
    msg->rdptr = msg->data;
    msg->rdbytes = msg->hdr.nbytes;
    return true;
}

// Hands bytes read ahead to the messages they belong to, completing as
// many as they hold. False when the connection was dropped.
bool feed(duva_peer_t *peer, const char *bytes, size_t n)
{
    while (0 < n) {
        duva_ptl_recv_t *msg = current_recv(peer);
        if (nullptr == msg) {
            return false;
        }
        const size_t take = (n < msg->rdbytes) ? n : msg->rdbytes;
        memcpy(msg->rdptr, bytes, take);
        msg->rdptr += take;
        msg->rdbytes -= take;
        bytes += take;
        n -= take;
        if (0 == msg->rdbytes && !advance(peer, msg)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

void duva_ptl_base_prepare_send(duva_ptl_send_t *snd, duva_buffer_t *buf,
                                duva_ptl_tag_t tag) noexcept
{
    snd->hdr.pindex = static_cast<int32_t>(htonl(static_cast<uint32_t>(duva_globals.pindex)));
    snd->hdr.tag = htonl(tag);
    snd->hdr.nbytes = htonl(static_cast<uint32_t>(buf->bytes_used));
    snd->hdr.padding = 0;
    snd->data = buf;
    snd->sdptr = reinterpret_cast<char *>(&snd->hdr);
    snd->sdbytes = DUVA_PTL_HDR_SIZE;
}

void duva_ptl_base_hdr_to_host(duva_ptl_hdr_t *hdr) noexcept
{
    hdr->pindex = static_cast<int32_t>(ntohl(static_cast<uint32_t>(hdr->pindex)));
    hdr->tag = ntohl(hdr->tag);
    hdr->nbytes = ntohl(hdr->nbytes);
}

void duva_ptl_base_defer_lost_connection(duva_peer_t *peer) noexcept
{
    // A one-way carrier with no buffer holds the peer until the handling runs.
    duva_ptl_queue_t *carrier = DUVA_NEW(duva_ptl_queue_t);
    if (nullptr == carrier) {
        duva_ptl_base_lost_connection(peer);
        return;
    }
    DUVA_RETAIN(peer);
    carrier->peer = peer;
    duva_threadshift(&carrier->ev, nullptr, lost_connection_event, carrier);
}

void duva_ptl_base_complete_empty(duva_ptl_cbfunc_t cbfunc, void *cbdata, duva_ptl_tag_t tag,
                                  uint8_t buffer_type) noexcept
{
    duva_ptl_hdr_t hdr;
    hdr.pindex = duva_globals.pindex;
    hdr.tag = tag;
    hdr.nbytes = 0;
    hdr.padding = 0;
    duva_buffer_t buf;
    DUVA_CONSTRUCT(&buf, duva_buffer_t);
    buf.type = buffer_type;
    cbfunc(duva_globals.mypeer, &hdr, &buf, cbdata);
    DUVA_DESTRUCT(&buf);
}

duva_ptl_tag_t duva_ptl_base_next_tag(void) noexcept
{
    duva_ptl_tag_t tag = duva_ptl_base.current_tag + 1;
    if (tag < DUVA_PTL_TAG_DYNAMIC || DUVA_PTL_TAG_ANY == tag) {
        tag = DUVA_PTL_TAG_DYNAMIC;
    }
    duva_ptl_base.current_tag = tag;
    return tag;
}

void duva_ptl_base_queue_send(duva_peer_t *peer, duva_ptl_send_t *snd) noexcept
{
    peer->queued_bytes += wire_size(snd);
    if (nullptr == peer->send_msg) {
        peer->send_msg = snd;
        // Nothing was waiting and the engine runs on the socket: write at
        // once, as the write event would when it fired next, and arm the
        // event only for what the socket did not take. This runs on the
        // progress thread, as every caller of this function does, so the
        // order of the peer's messages is kept.
        if (!peer->send_ev_active && peer->recv_ev_active && 0 <= peer->sd) {
            duva_ptl_base_send_handler(peer->sd, EV_WRITE, peer);
            if (nullptr == peer->send_msg || peer->send_ev_active || 0 > peer->sd ||
                !peer->recv_ev_active) {
                // Sent whole, or the connection failed and is being dropped.
                return;
            }
        }
    } else {
        duva_peer_queue_send(peer, &snd->super);
    }
    arm_send(peer);
    throttle(peer);
}

void duva_ptl_base_send_recv(int, short, void *cbdata) noexcept
{
    duva::ObjRef<duva_ptl_sr_t> ms(static_cast<duva_ptl_sr_t *>(cbdata));
    duva_peer_t *peer = ms->peer;
    const bool to_self = (nullptr != peer && peer == duva_globals.mypeer);

    if (nullptr == peer || (!to_self && 0 > peer->sd) || nullptr == peer->info ||
        nullptr == peer->nptr || nullptr == ms->bfr) {
        // Nothing can be sent, so no reply will come: answer the caller
        // with an empty reply, as a lost connection does, instead of leaving
        // a blocking caller waiting for ever.
        duva_output_verbose(2, duva_ptl_base_output, "%s no connection for request", own_name());
        if (nullptr != ms->cbfunc) {
            duva_ptl_base_complete_empty(ms->cbfunc, ms->cbdata, DUVA_PTL_TAG_ANY,
                                         (nullptr != peer) ? duva_peer_buffer_type(peer)
                                                           : DUVA_BFROP_BUFFER_UNDEF);
        }
        return;
    }

    const duva_ptl_tag_t tag = duva_ptl_base_next_tag();
    if (nullptr != ms->cbfunc) {
        duva_ptl_posted_recv_t *rcv = DUVA_NEW(duva_ptl_posted_recv_t);
        if (nullptr == rcv) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            duva_ptl_base_complete_empty(ms->cbfunc, ms->cbdata, tag, duva_peer_buffer_type(peer));
            return;
        }
        rcv->tag = tag;
        rcv->cbfunc = ms->cbfunc;
        rcv->cbdata = ms->cbdata;
        DUVA_RETAIN(peer);
        rcv->peer = peer;
        duva_output_verbose(5, duva_ptl_base_output, "posting recv on tag %u", tag);
        duva_list_prepend(&duva_ptl_base.posted_recvs, &rcv->super);
    }
    duva_output_verbose(2, duva_ptl_base_output, "QUEING MSG TO SERVER %s ON SOCKET %d OF SIZE %lu",
                        duva_util_print_name_ref_args(&peer->info->pname), peer->sd,
                        (unsigned long) ms->bfr->bytes_used);

    duva_buffer_t *buf = ms->bfr;
    ms->bfr = nullptr;
    if (to_self) {
        deliver_locally(buf, tag);
    } else {
        duva_ptl_send_t *snd = make_send(buf, tag);
        if (nullptr != snd) {
            duva_ptl_base_queue_send(peer, snd);
        }
    }
}

void duva_ptl_base_send(int, short, void *cbdata) noexcept
{
    duva::ObjRef<duva_ptl_queue_t> q(static_cast<duva_ptl_queue_t *>(cbdata));
    duva_peer_t *peer = q->peer;
    if (nullptr == peer || nullptr == peer->info || nullptr == peer->nptr) {
        return;
    }
    duva_output_verbose(2, duva_ptl_base_output, "[%s:%d] send to %s:%u of size %u on tag %u",
                        __FILE__, __LINE__, peer_nspace(peer), peer_rank(peer),
                        (nullptr == q->buf) ? 0u : static_cast<unsigned>(q->buf->bytes_used),
                        q->tag);
    if (nullptr == q->buf) {
        return;
    }
    duva_buffer_t *buf = q->buf;
    q->buf = nullptr;
    if (peer == duva_globals.mypeer) {
        deliver_locally(buf, q->tag);
    } else if (0 > peer->sd) {
        duva_output_verbose(2, duva_ptl_base_output, "%s no connection", own_name());
        DUVA_RELEASE(buf);
    } else {
        duva_ptl_send_t *snd = make_send(buf, q->tag);
        if (nullptr != snd) {
            duva_ptl_base_queue_send(peer, snd);
        }
    }
}

void duva_ptl_base_send_handler(int sd, short, void *cbdata) noexcept
{
    auto *peer = static_cast<duva_peer_t *>(cbdata);
    duva_ptl_send_t *msg = peer->send_msg;
    duva_output_verbose(
        2, duva_ptl_base_output, "%s ptl:base:send_handler SENDING TO PEER %s tag %u with %s msg",
        own_name(), duva_util_print_name_ref_args(peer->info ? &peer->info->pname : nullptr),
        (nullptr == msg) ? UINT32_MAX : ntohl(msg->hdr.tag),
        (nullptr == msg) ? "NULL" : "NON-NULL");
    if (nullptr == msg) {
        duva_peer_disarm_send(peer);
        return;
    }
    duva_output_verbose(2, duva_ptl_base_output, "ptl:base:send_handler SENDING MSG TO %s TAG %u",
                        peer_nspace(peer), ntohl(msg->hdr.tag));

    const size_t payload = ntohl(msg->hdr.nbytes);
    struct iovec iov[2];
    int niov = 1;
    iov[0].iov_base = msg->sdptr;
    iov[0].iov_len = msg->sdbytes;
    if (!msg->hdr_sent && nullptr != msg->data && 0 < payload) {
        iov[1].iov_base = msg->data->base_ptr;
        iov[1].iov_len = payload;
        niov = 2;
    }
    const size_t total = iov[0].iov_len + ((2 == niov) ? iov[1].iov_len : 0);

    // One gathered write of what is left. sendmsg is writev with
    // MSG_NOSIGNAL: a peer that went away yields EPIPE, never a signal that
    // would end the host's process.
    struct msghdr mh;
    memset(&mh, 0, sizeof(mh));
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<size_t>(niov);
    ssize_t rc;
    do {
        rc = sendmsg(sd, &mh, MSG_NOSIGNAL);
    } while (0 > rc && EINTR == errno);

    if (0 > rc) {
        if (EAGAIN == errno || EWOULDBLOCK == errno) {
            duva_output_verbose(2, duva_ptl_base_output,
                                "ptl:base:send_handler RES BUSY OR WOULD BLOCK");
            return;
        }
        const int err = errno;
        duva_output(0, "duva_ptl_base: send_msg: write failed: %s (%d) [sd = %d]", strerror(err),
                    err, sd);
        duva_output_verbose(5, duva_ptl_base_output, "%s SEND ERROR %s", own_name(),
                            DUVa_Error_string(DUVA_ERR_UNREACH));
        duva_peer_disarm_send(peer);
        peer->queued_bytes -= wire_size(msg);
        DUVA_RELEASE(msg);
        peer->send_msg = nullptr;
        drop_connection(peer);
        return;
    }

    const auto written = static_cast<size_t>(rc);
    if (written == total) {
        msg->sdbytes = 0;
        msg->hdr_sent = true;
        duva_output_verbose(2, duva_ptl_base_output, "ptl:base:send_handler MSG SENT");
        peer->queued_bytes -= wire_size(msg);
        DUVA_RELEASE(msg);
        peer->send_msg = reinterpret_cast<duva_ptl_send_t *>(duva_peer_next_send(peer));
        if (nullptr == peer->send_msg) {
            duva_peer_disarm_send(peer);
        }
        resume(peer);
        return;
    }
    if (written < msg->sdbytes) {
        msg->sdptr += written;
        msg->sdbytes -= written;
    } else {
        // The first segment is out; what is left lies in the payload.
        const size_t beyond = written - msg->sdbytes;
        msg->hdr_sent = true;
        msg->sdptr = msg->data->base_ptr + beyond;
        msg->sdbytes = payload - beyond;
    }
    duva_output_verbose(2, duva_ptl_base_output, "ptl:base:send_handler RES BUSY OR WOULD BLOCK");
}

duva_status_t duva_ptl_base_msg_recv(int sd, char **ptr, size_t *remain) noexcept
{
    while (0 < *remain) {
        const ssize_t rc = read(sd, *ptr, *remain);
        if (0 > rc) {
            if (EINTR == errno) {
                continue;
            }
            if (EAGAIN == errno || EWOULDBLOCK == errno) {
                return DUVA_ERR_RESOURCE_BUSY;
            }
            duva_output_verbose(2, duva_ptl_base_output,
                                "duva_ptl_base_msg_recv: readv failed: %s (%d)", strerror(errno),
                                errno);
            return DUVA_ERR_UNREACH;
        }
        if (0 == rc) {
            // The peer closed its end.
            return DUVA_ERR_UNREACH;
        }
        *ptr += rc;
        *remain -= static_cast<size_t>(rc);
    }
    return DUVA_SUCCESS;
}

void duva_ptl_base_recv_handler(int sd, short, void *cbdata) noexcept
{
    auto *peer = static_cast<duva_peer_t *>(cbdata);
    duva_output_verbose(2, duva_ptl_base_output, "%s ptl:base:recv:handler called with peer %s:%d",
                        own_name(), peer_nspace(peer), static_cast<int>(peer_rank(peer)));
    if (nullptr == peer) {
        return;
    }
    // A header is read together with whatever follows it into this
    // read-ahead area, so a small message takes one system call; the bytes
    // are then handed to the message (and to the ones after it) in order.
    // A body that did not fit is read straight into its place.
    char ahead[kReadAhead];
    for (int pass = 0; pass < kReadsPerPass && !peer->recv_paused; ++pass) {
        duva_ptl_recv_t *msg = current_recv(peer);
        if (nullptr == msg) {
            return;
        }
        msg->sd = sd;
        struct iovec iov[2];
        iov[0].iov_base = msg->rdptr;
        iov[0].iov_len = msg->rdbytes;
        iov[1].iov_base = ahead;
        iov[1].iov_len = sizeof(ahead);
        const int niov = msg->hdr_recvd ? 1 : 2;
        const size_t asked = iov[0].iov_len + ((2 == niov) ? iov[1].iov_len : 0);
        ssize_t rc;
        do {
            rc = readv(sd, iov, niov);
        } while (0 > rc && EINTR == errno);
        if (0 > rc && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            return;
        }
        if (0 >= rc) {
            if (0 > rc) {
                duva_output_verbose(2, duva_ptl_base_output,
                                    "duva_ptl_base_msg_recv: readv failed: %s (%d)",
                                    strerror(errno), errno);
            }
            duva_output_verbose(2, duva_ptl_base_output,
                                "%s:%u ptl:base:msg_recv: peer %s:%d closed connection",
                                duva_globals.myid.nspace, duva_globals.myid.rank, peer_nspace(peer),
                                static_cast<int>(peer_rank(peer)));
            drop_connection(peer);
            return;
        }
        const auto got = static_cast<size_t>(rc);
        const size_t own = (got < msg->rdbytes) ? got : msg->rdbytes;
        msg->rdptr += own;
        msg->rdbytes -= own;
        if (0 == msg->rdbytes && !advance(peer, msg)) {
            return;
        }
        if (!feed(peer, ahead, got - own)) {
            return;
        }
        // Less than asked for: the socket is empty. A body read to its end
        // completes the message; the event tells when more comes.
        if (got < asked || 1 == niov) {
            return;
        }
    }
}

void duva_ptl_base_process_msg(int, short, void *cbdata) noexcept
{
    duva::ObjRef<duva_ptl_recv_t> msg(static_cast<duva_ptl_recv_t *>(cbdata));
    duva_output_verbose(5, duva_ptl_base_output,
                        "%s:%u message received %u bytes for tag %u on "
                        "socket %d",
                        duva_globals.myid.nspace, duva_globals.myid.rank, msg->hdr.nbytes,
                        msg->hdr.tag, msg->sd);

    duva_ptl_posted_recv_t *rcv;
    DUVA_LIST_FOREACH(rcv, &duva_ptl_base.posted_recvs, duva_ptl_posted_recv_t)
    {
        duva_output_verbose(5, duva_ptl_base_output, "checking msg on tag %u for tag %u",
                            msg->hdr.tag, rcv->tag);
        if (!receive_matches(rcv, msg.get())) {
            continue;
        }
        // A reply is delivered once: its receive leaves the list before the
        // callback runs, so the callback may post and cancel freely.
        const bool one_shot = is_dynamic(rcv->tag);
        DUVA_RETAIN(rcv);
        duva::ObjRef<duva_ptl_posted_recv_t> held(rcv);
        if (one_shot) {
            duva_list_remove_item(&duva_ptl_base.posted_recvs, &rcv->super);
            DUVA_RELEASE(rcv);
        }
        if (nullptr != rcv->cbfunc) {
            deliver_to(rcv->cbfunc, rcv->cbdata, msg.get());
        }
        return;
    }

    if (msg->hdr.tag < DUVA_PTL_TAG_DYNAMIC) {
        duva_peer_t *peer = msg->peer;
        if (kept_from(peer) >= static_cast<size_t>(duva_ptl_base.max_unexpected_msgs)) {
            // Nobody reads this tag and the peer keeps sending: keeping all
            // of it would let one peer exhaust our memory.
            duva_output(0,
                        "ptl: %s:%d sent more than %d messages that no receive is posted "
                        "for; dropping its connection",
                        peer_nspace(peer), static_cast<int>(peer_rank(peer)),
                        duva_ptl_base.max_unexpected_msgs);
            DUVA_RETAIN(peer);
            duva::ObjRef<duva_peer_t> held(peer);
            msg.reset();
            if (peer != duva_globals.mypeer && 0 <= peer->sd) {
                drop_connection(peer);
            }
            return;
        }
        duva_list_append(&duva_ptl_base.unexpected_msgs, &msg.release()->super);
        return;
    }

    duva_output(0, "UNEXPECTED MESSAGE tag = %u from source %s:%d", msg->hdr.tag,
                peer_nspace(msg->peer), static_cast<int>(peer_rank(msg->peer)));
    raise_unexpected_reply_event(msg->peer);
}

namespace
{
void post_recv(duva_ptl_posted_recv_t *req, bool first)
{
    duva_output_verbose(5, duva_ptl_base_output, "posting recv on tag %u", req->tag);
    if (first) {
        duva_list_prepend(&duva_ptl_base.posted_recvs, &req->super);
    } else {
        duva_list_append(&duva_ptl_base.posted_recvs, &req->super);
    }

    // Take the kept messages off the list first: a callback may post
    // another receive, which walks the same list.
    duva_list_t ready;
    DUVA_CONSTRUCT(&ready, duva_list_t);
    duva_ptl_recv_t *msg;
    duva_ptl_recv_t *next;
    DUVA_LIST_FOREACH_SAFE(msg, next, &duva_ptl_base.unexpected_msgs, duva_ptl_recv_t)
    {
        if (DUVA_PTL_TAG_ANY == req->tag || req->tag == msg->hdr.tag) {
            duva_list_remove_item(&duva_ptl_base.unexpected_msgs, &msg->super);
            duva_list_append(&ready, &msg->super);
        }
    }
    duva_ptl_cbfunc_t cbfunc = req->cbfunc;
    void *cbd = req->cbdata;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&ready))) {
        auto *m = reinterpret_cast<duva_ptl_recv_t *>(item);
        if (nullptr != cbfunc) {
            deliver_to(cbfunc, cbd, m);
        }
        DUVA_RELEASE(m);
    }
    DUVA_DESTRUCT(&ready);
}
} // namespace

void duva_ptl_base_post_recv(int, short, void *cbdata) noexcept
{
    post_recv(static_cast<duva_ptl_posted_recv_t *>(cbdata), false);
}

void duva_ptl_base_post_recv_first(int, short, void *cbdata) noexcept
{
    post_recv(static_cast<duva_ptl_posted_recv_t *>(cbdata), true);
}

void duva_ptl_base_cancel_recv(int, short, void *cbdata) noexcept
{
    auto *req = static_cast<duva_ptl_posted_recv_t *>(cbdata);
    duva_ptl_posted_recv_t *rcv;
    DUVA_LIST_FOREACH(rcv, &duva_ptl_base.posted_recvs, duva_ptl_posted_recv_t)
    {
        if (rcv->tag == req->tag) {
            duva_list_remove_item(&duva_ptl_base.posted_recvs, &rcv->super);
            DUVA_RELEASE(rcv);
            break;
        }
    }
    DUVA_RELEASE(req);
}

duva_status_t duva_ptl_base_post_notification_recv(duva_ptl_cbfunc_t cbfunc) noexcept
{
    duva_ptl_posted_recv_t *rcv = DUVA_NEW(duva_ptl_posted_recv_t);
    if (nullptr == rcv) {
        return DUVA_ERR_NOMEM;
    }
    rcv->tag = DUVA_PTL_TAG_NOTIFY;
    rcv->cbfunc = cbfunc;
    duva_output_verbose(5, duva_ptl_base_output, "posting notification recv on tag %u", rcv->tag);
    duva_list_prepend(&duva_ptl_base.posted_recvs, &rcv->super);
    return DUVA_SUCCESS;
}

duva_status_t duva_ptl_base_start_peer(duva_peer_t *peer) noexcept
{
    if (nullptr == peer || 0 > peer->sd) {
        return DUVA_ERR_BAD_PARAM;
    }
    const int flags = fcntl(peer->sd, F_GETFL, 0);
    if (0 > flags || 0 > fcntl(peer->sd, F_SETFL, flags | O_NONBLOCK)) {
        return DUVA_ERR_IN_ERRNO;
    }
    // Every message goes out in one write and its sender then waits for the
    // answer: holding a small write back until the last one is acknowledged
    // would only add the peer's delayed acknowledgement to a round trip.
    // Sockets that are not TCP refuse the option, which changes nothing.
    const int one = 1;
    (void) setsockopt(peer->sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    duva_event_assign(&peer->recv_ev, duva_globals.evbase, peer->sd, EV_READ | EV_PERSIST,
                      duva_ptl_base_recv_handler, peer);
    if (nullptr != peer->send_ev) {
        // Made for an earlier socket of this peer: bound to this one now.
        duva_peer_disarm_send(peer);
        duva_event_assign(peer->send_ev, duva_globals.evbase, peer->sd, EV_WRITE | EV_PERSIST,
                          duva_ptl_base_send_handler, peer);
    }
    peer->recv_ev_active = true;
    event_add(&peer->recv_ev, nullptr);
    if (nullptr != peer->send_msg) {
        arm_send(peer);
    }
    return DUVA_SUCCESS;
}

bool duva_ptl_base_peer_is_earlier(const duva_peer_t *peer, uint8_t major, uint8_t minor,
                                   uint8_t release) noexcept
{
    constexpr uint8_t kAny = UINT8_MAX;
    // Compares one version byte: decided (true or false) or equal.
    enum class Order { earlier, later, equal };
    auto compare = [](uint8_t mine, uint8_t given) {
        if (kAny == mine || mine < given) {
            return Order::earlier;
        }
        return (mine > given) ? Order::later : Order::equal;
    };
    if (kAny != major) {
        Order o = compare(peer->proc_type.major, major);
        if (Order::equal != o) {
            return Order::earlier == o;
        }
    }
    if (kAny != minor) {
        Order o = compare(peer->proc_type.minor, minor);
        if (Order::equal != o) {
            return Order::earlier == o;
        }
    }
    if (kAny != release) {
        return Order::earlier == compare(peer->proc_type.release, release);
    }
    return false;
}

} // extern "C"
