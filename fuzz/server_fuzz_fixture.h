/*
 * The running server the server fuzz targets feed: started once in a
 * scratch directory of its own with the host module a target gives, job
 * "fz" of two ranks registered, and the first ranks connected on one end of
 * a socket pair each, as the handshake leaves a client. A target hands its
 * inputs to the message handler with handle() and empties the far ends with
 * drain() so that replies never fill a socket.
 */
#ifndef DUVA_FUZZ_SERVER_FUZZ_FIXTURE_H
#define DUVA_FUZZ_SERVER_FUZZ_FIXTURE_H

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "duva_server.h"
#include "fuzz_scratch_dir.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "server/core/server_message.h"
#include "server/core/server_records.h"
#include "support/progress_shift.h"

class ServerFuzzFixture
{
  public:
    static constexpr const char *kJob = "fz";
    static constexpr duva_rank_t kRanks = 2;

    // Starts the server with host and connects ranks 0 to nconnected - 1
    // (at most kRanks). Aborts when any step fails: a target without its
    // server would test nothing.
    ServerFuzzFixture(const char *scratch, const duva_server_module_t &host, duva_rank_t nconnected)
        : dir_(scratch), host_(host)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        if (DUVA_SUCCESS != DUVa_server_init(&host_, nullptr, 0)) {
            abort();
        }
        duva_info_t size = job_size();
        if (DUVA_OPERATION_SUCCEEDED !=
            DUVa_server_register_nspace(kJob, kRanks, &size, 1, nullptr, nullptr)) {
            abort();
        }
        for (duva_rank_t r = 0; r < kRanks; ++r) {
            duva_proc_t p;
            memset(&p, 0, sizeof(p));
            snprintf(p.nspace, sizeof(p.nspace), "%s", kJob);
            p.rank = r;
            if (DUVA_OPERATION_SUCCEEDED !=
                DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr)) {
                abort();
            }
        }
        for (duva_rank_t r = 0; r < nconnected && r < kRanks; ++r) {
            int sv[2];
            if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, sv)) {
                abort();
            }
            far_[r] = sv[1];
            (void) fcntl(far_[r], F_SETFL, O_NONBLOCK);
            duva_test::on_progress_thread([&] { connect(r, sv[0]); });
        }
    }

    ServerFuzzFixture(const ServerFuzzFixture &) = delete;
    ServerFuzzFixture &operator=(const ServerFuzzFixture &) = delete;

    // The job's registered data: its size.
    static duva_info_t job_size()
    {
        duva_info_t size;
        memset(&size, 0, sizeof(size));
        snprintf(size.key, sizeof(size.key), "%s", "duva.job.size");
        size.value.type = DUVA_UINT32;
        size.value.data.uint32 = kRanks;
        return size;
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

    // The connected peer of rank r; borrowed.
    duva_peer_t *peer(duva_rank_t r) const { return peers_[r]; }

    // Hands the message handler a request from peer in buffers of type:
    // the command packed as the peer packs it, then body as the client's
    // own bytes. Progress thread.
    static void handle(duva_peer_t *peer, uint8_t type, uint8_t cmd, const uint8_t *body,
                       size_t nbody)
    {
        peer->nptr->buffer_type = type;
        duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
        buf->type = type;
        duva_status_t rc;
        DUVA_BFROPS_PACK(rc, peer, buf, &cmd, 1, DUVA_COMMAND);
        if (DUVA_SUCCESS != rc) {
            abort();
        }
        if (0 < nbody) {
            char *bytes = static_cast<char *>(realloc(buf->base_ptr, buf->bytes_used + nbody));
            if (nullptr == bytes) {
                abort();
            }
            memcpy(bytes + buf->bytes_used, body, nbody);
            buf->base_ptr = bytes;
            buf->unpack_ptr = bytes;
            buf->bytes_used += nbody;
            buf->bytes_allocated = buf->bytes_used;
            buf->pack_ptr = bytes + buf->bytes_used;
        }
        duva_ptl_hdr_t hdr{};
        hdr.tag = 1000;
        duva_server_message_handler(peer, &hdr, buf, nullptr);
        DUVA_RELEASE(buf);
    }

    // Hands the message handler an input's request from peer: data[0]'s top
    // bit picks fully described buffers over the server's own type, data[2]
    // on is the body. Returns the server's own buffer type, which peer's
    // namespace is to get back when the input is done. Calling thread; size
    // is at least 2.
    static uint8_t feed(duva_peer_t *peer, uint8_t cmd, const uint8_t *data, size_t size)
    {
        uint8_t own_type = DUVA_BFROP_BUFFER_UNDEF;
        duva_test::on_progress_thread([&] {
            own_type = duva_globals.mypeer->nptr->buffer_type;
            const uint8_t type = (0 != (data[0] & 0x80)) ? DUVA_BFROP_BUFFER_FULLY_DESC : own_type;
            handle(peer, type, cmd, data + 2, size - 2);
        });
        return own_type;
    }

    // Gives the answers a host owes, as from a thread of the host's own;
    // answers given meanwhile are owed anew.
    static void answer(std::vector<std::function<void()>> &owed)
    {
        std::vector<std::function<void()>> late;
        late.swap(owed);
        for (auto &cb : late) {
            cb();
        }
    }

    // Reads and drops what the server wrote to the connected ranks.
    void drain()
    {
        char sink[65536];
        for (int fd : far_) {
            while (0 <= fd && 0 < read(fd, sink, sizeof(sink))) {
            }
        }
    }

  private:
    // Rank r connected on sd. Progress thread.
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
        peers_[r] = peer;
    }

    FuzzScratchDir dir_;
    duva_server_module_t host_;
    duva_peer_t *peers_[kRanks] = {nullptr, nullptr};
    int far_[kRanks] = {-1, -1};
};

#endif
