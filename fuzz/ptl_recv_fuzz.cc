// The transport's receive engine over a real socket: the input is written,
// in chunks of a size taken from its first byte, into one end of a
// socketpair whose other end belongs to a peer read by the engine; then the
// writer closes. Headers, payloads, oversized announcements, fixed tags
// nobody reads, stray replies and cut-off messages must all end in delivery
// or a dropped connection, never in a crash, a leak or a read outside the
// bytes received.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <event2/event.h>

#include "include/duva_client_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"

namespace
{

size_t delivered_bytes = 0;

void count_cb(duva_peer_t *, duva_ptl_hdr_t *hdr, duva_buffer_t *buf, void *)
{
    // Touch every delivered byte so a sanitizer sees any stray length.
    for (size_t n = 0; n < buf->bytes_used; ++n) {
        delivered_bytes += static_cast<unsigned char>(buf->unpack_ptr[n]);
    }
    delivered_bytes += hdr->tag;
}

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

void setup_once()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    duva_globals.evbase = event_base_new();
    DUVA_CONSTRUCT(&duva_globals.cached_events, duva_list_t);
    // Long enough that no event leaves the cache during one input.
    duva_globals.event_window = {3600, 0};
    duva_globals.mypeer = make_peer("fuzz-self", 0);
    duva_globals.mypeer->proc_type.type = DUVA_PROC_CLIENT;
    duva_mca_base_framework_open(&duva_ptl_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT);
    duva_ptl_base.max_msg_size = 1 << 16;
    duva_ptl_base.max_unexpected_msgs = 8;
    if (DUVA_SUCCESS != duva_ptl_base_post_notification_recv(count_cb)) {
        abort(); // the harness cannot run without its receive
    }
    duva_ptl_posted_recv_t *rcv = DUVA_NEW(duva_ptl_posted_recv_t);
    rcv->tag = 3;
    rcv->cbfunc = count_cb;
    duva_list_append(&duva_ptl_base.posted_recvs, &rcv->super);
}

void empty_list(duva_list_t *list)
{
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(list))) {
        DUVA_RELEASE(item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    int fds[2];
    if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds)) {
        return 0;
    }
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    duva_peer_t *peer = make_peer("fuzz-peer", 1);
    peer->sd = fds[0];
    if (DUVA_SUCCESS != duva_ptl_base_start_peer(peer)) {
        abort(); // a fresh socket pair always starts
    }

    const size_t chunk = (0 == size) ? 1 : (data[0] % 17) + 1;
    size_t off = 0;
    int idle = 0;
    while (off < size && idle < 1000) {
        const size_t n = (size - off < chunk) ? size - off : chunk;
        const ssize_t w = send(fds[1], data + off, n, MSG_NOSIGNAL);
        if (0 < w) {
            off += static_cast<size_t>(w);
            idle = 0;
        } else if (0 <= peer->sd) {
            ++idle;
        } else {
            break; // the engine dropped the connection
        }
        event_base_loop(duva_globals.evbase, EVLOOP_NONBLOCK);
    }
    close(fds[1]);
    for (int n = 0; n < 1000 && 0 <= peer->sd; ++n) {
        event_base_loop(duva_globals.evbase, EVLOOP_NONBLOCK);
    }
    // Let the deferred deliveries and the lost-connection handling run.
    for (int n = 0; n < 4; ++n) {
        event_base_loop(duva_globals.evbase, EVLOOP_NONBLOCK);
    }

    empty_list(&duva_ptl_base.unexpected_msgs);
    empty_list(&duva_globals.cached_events);
    DUVA_RELEASE(peer);
    return 0;
}
