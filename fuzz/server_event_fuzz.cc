// A client's event request as the message handler of a running server
// receives it: event registration (command 13), deregistration (14) or an
// event the client raises (12). The first byte picks how the host's
// register_events and notify_event answer (at once, later from the host's
// side, or refusing) and, with its top bit, the buffer type; the second
// picks the command; the rest is the request's body. Another client is
// registered for a few codes, so raised events reach it, and the cache
// holds a notification with targets, so registrations replay it. After
// each input the host's late answers are given, the progress thread
// drained, and the registrations and cache the input left are cleared, so
// that every input meets the same server. Whatever the bytes, the server
// must not crash, read beyond them, allocate by a count they cannot hold,
// or leak.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "duva_server.h"
#include "event/duva_event.h"
#include "fuzz_scratch_dir.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/server_message.h"
#include "server/server_records.h"
#include "support/progress_shift.h"

namespace
{

constexpr const char *kJob = "fz";
constexpr duva_status_t kListened[] = {-3001, -231, DUVA_PROCESS_SET_DEFINE};

enum class HostMode : uint8_t { now, later, refuse };

HostMode mode = HostMode::now;

// Answers the host owes, given once the handler has returned, as from a
// thread of the host's own.
std::vector<std::function<void()>> owed;

duva_status_t answer(duva_op_cbfunc_t cbfunc, void *cbdata)
{
    switch (mode) {
    case HostMode::now:
        return DUVA_OPERATION_SUCCEEDED;
    case HostMode::later:
        owed.push_back([cbfunc, cbdata] {
            if (nullptr != cbfunc) {
                cbfunc(DUVA_SUCCESS, cbdata);
            }
        });
        return DUVA_SUCCESS;
    case HostMode::refuse:
        break;
    }
    return -5;
}

duva_status_t host_register(duva_status_t *, size_t, const duva_info_t[], size_t,
                            duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer(cbfunc, cbdata);
}

duva_status_t host_notify(duva_status_t, const duva_proc_t *, duva_data_range_t, duva_info_t[],
                          size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer(cbfunc, cbdata);
}

struct Server {
    FuzzScratchDir dir{"server-event-fuzz"};
    duva_server_module_t host{};
    duva_peer_t *peers[2] = {nullptr, nullptr};
    int far[2] = {-1, -1};

    Server()
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        host.register_events = host_register;
        host.notify_event = host_notify;
        if (DUVA_SUCCESS != DUVa_server_init(&host, nullptr, 0)) {
            abort();
        }
        duva_info_t size;
        memset(&size, 0, sizeof(size));
        snprintf(size.key, sizeof(size.key), "%s", "duva.job.size");
        size.value.type = DUVA_UINT32;
        size.value.data.uint32 = 2;
        if (DUVA_OPERATION_SUCCEEDED !=
            DUVa_server_register_nspace(kJob, 2, &size, 1, nullptr, nullptr)) {
            abort();
        }
        for (duva_rank_t r = 0; r < 2; ++r) {
            duva_proc_t p;
            memset(&p, 0, sizeof(p));
            snprintf(p.nspace, sizeof(p.nspace), "%s", kJob);
            p.rank = r;
            if (DUVA_OPERATION_SUCCEEDED !=
                DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr)) {
                abort();
            }
            int sv[2];
            if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, sv)) {
                abort();
            }
            far[r] = sv[1];
            (void) fcntl(far[r], F_SETFL, O_NONBLOCK);
            duva_test::on_progress_thread([&] { connect(r, sv[0]); });
        }
        duva_test::on_progress_thread([&] { listen(); });
    }

    static duva_namespace_t *job()
    {
        duva_namespace_t *ns;
        DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
        {
            if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, kJob)) {
                return ns;
            }
        }
        abort();
    }

    // Rank r connected on one end of a socket pair, as the handshake leaves
    // a client.
    void connect(duva_rank_t r, int sd)
    {
        duva_namespace_t *own = duva_globals.mypeer->nptr;
        duva_namespace_t *ns = job();
        ns->bfrops = own->bfrops;
        ns->buffer_type = own->buffer_type;
        ns->gds = own->gds;
        duva_rank_info_t *ri = nullptr;
        duva_rank_info_t *it;
        DUVA_LIST_FOREACH(it, &ns->ranks, duva_rank_info_t)
        {
            if (r == it->pname.rank) {
                ri = it;
            }
        }
        if (nullptr == ri) {
            abort();
        }
        duva_peer_t *peer = DUVA_NEW(duva_peer_t);
        DUVA_RETAIN(ns);
        peer->nptr = ns;
        DUVA_RETAIN(ri);
        peer->info = ri;
        peer->proc_type.type = DUVA_PROC_CLIENT;
        peer->proc_type.major = 5;
        peer->sd = sd;
        DUVA_RETAIN(peer);
        peer->index = duva_pointer_array_add(&duva_server_globals.clients, peer);
        ri->peerid = peer->index;
        if (DUVA_SUCCESS != duva_ptl_base_start_peer(peer)) {
            abort();
        }
        peers[r] = peer;
    }

    // Rank 1 listens for a few codes, so that raised events reach it.
    void listen()
    {
        for (duva_status_t code : kListened) {
            auto *entry = DUVA_NEW(duva_regevents_info_t);
            entry->code = code;
            auto *pr = DUVA_NEW(duva_peer_events_info_t);
            DUVA_RETAIN(peers[1]);
            pr->peer = peers[1];
            duva_list_append(&entry->peers, &pr->super);
            duva_list_append(&duva_server_globals.events, &entry->super);
        }
    }

    // A cached notification for rank 0 alone, so registrations replay it.
    void cache_one()
    {
        duva_proc_t src;
        memset(&src, 0, sizeof(src));
        snprintf(src.nspace, sizeof(src.nspace), "%s", kJob);
        src.rank = 1;
        duva_proc_t target = src;
        target.rank = 0;
        duva_info_t range;
        memset(&range, 0, sizeof(range));
        snprintf(range.key, sizeof(range.key), "%s", DUVA_EVENT_CUSTOM_RANGE);
        range.value.type = DUVA_PROC;
        range.value.data.proc = &target;
        (void) duva_server_notify_client_of_event(-3001, &src, DUVA_RANGE_CUSTOM, &range, 1,
                                                  nullptr, nullptr);
    }

    // What one request left behind goes: rank 0's registrations and every
    // cached notification. Progress thread.
    void reset(uint8_t own_type)
    {
        duva_regevents_info_t *entry;
        duva_regevents_info_t *next;
        DUVA_LIST_FOREACH_SAFE(entry, next, &duva_server_globals.events, duva_regevents_info_t)
        {
            duva_peer_events_info_t *pr;
            duva_peer_events_info_t *prnext;
            DUVA_LIST_FOREACH_SAFE(pr, prnext, &entry->peers, duva_peer_events_info_t)
            {
                if (pr->peer == peers[0]) {
                    duva_list_remove_item(&entry->peers, &pr->super);
                    DUVA_RELEASE(pr);
                }
            }
            if (duva_list_is_empty(&entry->peers)) {
                duva_list_remove_item(&duva_server_globals.events, &entry->super);
                DUVA_RELEASE(entry);
            }
        }
        duva_hotel_t *h = &duva_globals.notifications;
        for (int room = 0; room < h->num_rooms; ++room) {
            void *o = nullptr;
            duva_hotel_knock(h, room, &o);
            if (nullptr != o) {
                duva_event_checkout_notification(static_cast<duva_notify_caddy_t *>(o));
            }
        }
        job()->buffer_type = own_type;
    }

    void drain()
    {
        char sink[65536];
        for (int fd : far) {
            while (0 < read(fd, sink, sizeof(sink))) {
            }
        }
    }
};

Server &server()
{
    static Server s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Server &s = server();
    mode = static_cast<HostMode>((data[0] & 0x7f) % 3);
    const uint8_t cmd = static_cast<uint8_t>(DUVA_NOTIFY_CMD + data[1] % 3);
    uint8_t own_type = DUVA_BFROP_BUFFER_UNDEF;
    duva_test::on_progress_thread([&] { s.cache_one(); });
    duva_test::on_progress_thread([&] {
        own_type = duva_globals.mypeer->nptr->buffer_type;
        const uint8_t type = (0 != (data[0] & 0x80)) ? DUVA_BFROP_BUFFER_FULLY_DESC : own_type;
        duva_peer_t *peer = s.peers[0];
        peer->nptr->buffer_type = type;
        duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
        buf->type = type;
        duva_status_t rc;
        DUVA_BFROPS_PACK(rc, peer, buf, &cmd, 1, DUVA_COMMAND);
        if (DUVA_SUCCESS != rc) {
            abort();
        }
        // The body follows the command as the client's bytes.
        const size_t body = size - 2;
        if (0 < body) {
            char *bytes = static_cast<char *>(realloc(buf->base_ptr, buf->bytes_used + body));
            if (nullptr == bytes) {
                abort();
            }
            memcpy(bytes + buf->bytes_used, data + 2, body);
            buf->base_ptr = bytes;
            buf->unpack_ptr = bytes;
            buf->bytes_used += body;
            buf->bytes_allocated = buf->bytes_used;
            buf->pack_ptr = bytes + buf->bytes_used;
        }
        duva_ptl_hdr_t hdr{};
        hdr.tag = 1000;
        duva_server_message_handler(peer, &hdr, buf, nullptr);
        DUVA_RELEASE(buf);
    });
    // Work the request shifted runs before the host's late answers.
    duva_test::drain_progress_thread();
    std::vector<std::function<void()>> late;
    late.swap(owed);
    for (auto &cb : late) {
        cb();
    }
    // The late answers shifted to the progress thread run before this.
    duva_test::drain_progress_thread();
    std::vector<std::function<void()>> later;
    later.swap(owed);
    for (auto &cb : later) {
        cb();
    }
    duva_test::on_progress_thread([&] { s.reset(own_type); });
    s.drain();
    return 0;
}
