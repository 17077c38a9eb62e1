/*
 * The reply toolkit of server_reply.h: statuses packed once per thread and
 * encoding, replies built, and their hand-over to the progress thread.
 */
#include "server/core/server_reply.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "runtime/progress_threads.h"
#include "server/core/server_message.h"
#include "util/argv.h"

namespace
{

// A status takes at most a type tag and a widened integer.
constexpr size_t kStatusRoom = 16;

// The bytes of a status depend only on the status, the encoding module and
// the buffer type: the last few packed are kept per thread and copied into
// the next reply that needs the same, instead of being packed again.
struct PackedStatus {
    const duva_bfrops_module_t *module;
    duva_bfrop_buffer_type_t type;
    duva_status_t status;
    uint8_t len; // 0: an empty slot
    char bytes[kStatusRoom];
};
constexpr unsigned kPackedStatuses = 4;
thread_local PackedStatus packed_statuses[kPackedStatuses];
thread_local unsigned next_packed_status;

// Packs status into the empty reply, or copies its bytes packed before.
duva_status_t pack_status(duva_peer_t *peer, duva_buffer_t *reply, duva_status_t status)
{
    const duva_bfrops_module_t *module = duva_peer_bfrops(peer);
    if (nullptr != module && reply->type == duva_peer_buffer_type(peer) && 0 == reply->bytes_used) {
        for (const PackedStatus &p : packed_statuses) {
            if (0 != p.len && p.module == module && p.type == reply->type && p.status == status) {
                char *dst = duva_bfrop_buffer_extend(reply, p.len);
                if (nullptr == dst) {
                    return DUVA_ERR_OUT_OF_RESOURCE;
                }
                memcpy(dst, p.bytes, p.len);
                reply->pack_ptr += p.len;
                reply->bytes_used += p.len;
                return DUVA_SUCCESS;
            }
        }
    }
    const duva_status_t rc = duva_server_reply::pack(peer, reply, &status, 1, DUVA_STATUS);
    if (DUVA_SUCCESS == rc && nullptr != module && 0 < reply->bytes_used &&
        reply->bytes_used <= kStatusRoom) {
        PackedStatus &p = packed_statuses[next_packed_status++ % kPackedStatuses];
        p.module = module;
        p.type = reply->type;
        p.status = status;
        p.len = static_cast<uint8_t>(reply->bytes_used);
        memcpy(p.bytes, reply->base_ptr, reply->bytes_used);
    }
    return rc;
}

// Completions and shifted replies handed to the progress thread and not yet
// run there. While any is on its way, a reply made on the progress thread
// is shifted behind it too, so it cannot overtake one queued before it for
// the same peer (a finalize's acknowledgement before a get's answer).
std::atomic<unsigned> shifts_on_the_way{0};

// One completed request on its way to the progress thread.
struct Completion {
    duva_event_t ev;
    duva_server_caddy_t *cd;
    duva_buffer_t *reply;
    duva_object_t *carrier;
    bool last;
};

void complete_event(int, short, void *arg)
{
    auto *c = static_cast<Completion *>(arg);
    duva_server_reply::complete(c->cd, c->reply, c->carrier, c->last);
    delete c;
    shifts_on_the_way.fetch_sub(1, std::memory_order_release);
}

// fn(arg) on its way to the progress thread.
struct Shifted {
    duva_event_t ev;
    void (*fn)(void *);
    void *arg;
};

void shifted_event(int, short, void *p)
{
    auto *sh = static_cast<Shifted *>(p);
    sh->fn(sh->arg);
    delete sh;
    shifts_on_the_way.fetch_sub(1, std::memory_order_release);
}

} // namespace

namespace duva_server_reply
{

duva_status_t pack(duva_peer_t *peer, duva_buffer_t *reply, const void *src, int32_t n,
                   duva_data_type_t type)
{
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, reply, src, n, type);
    return rc;
}

duva_status_t pack_counted(duva_peer_t *peer, duva_buffer_t *reply, const void *array, size_t n,
                           duva_data_type_t type)
{
    if (nullptr == array) {
        n = 0;
    }
    if (static_cast<size_t>(INT32_MAX) < n) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc = pack(peer, reply, &n, 1, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && 0 < n) {
        rc = pack(peer, reply, array, static_cast<int32_t>(n), type);
    }
    return rc;
}

duva_buffer_t *start(duva_peer_t *peer, duva_status_t status, duva_status_t nomem, size_t room)
{
    duva::ObjRef<duva_buffer_t> reply(DUVA_NEW(duva_buffer_t));
    if (!reply) {
        DUVA_ERROR_LOG(nomem);
        return nullptr;
    }
    if (nullptr != peer->nptr) {
        reply->type = duva_peer_buffer_type(peer);
    }
    if (0 < room && room <= SIZE_MAX - kStatusRoom &&
        nullptr == duva_bfrop_buffer_extend(reply.get(), room + kStatusRoom)) {
        DUVA_ERROR_LOG(nomem);
        return nullptr;
    }
    const duva_status_t rc = pack_status(peer, reply.get(), status);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return nullptr;
    }
    return reply.release();
}

void complete(duva_server_caddy_t *cdin, duva_buffer_t *replyin, duva_object_t *carrierin,
              bool last)
{
    // Released in this order: the reply (unless sent), the carrier, the caddy.
    duva::ObjRef<duva_server_caddy_t> cd(cdin);
    duva::ObjRef<duva_object_t> carrier(carrierin);
    duva::ObjRef<duva_buffer_t> reply(replyin);
    if (reply && cd && nullptr != cd->peer) {
        (void) reply_to_peer(cd->peer, cd->hdr.tag, reply.release());
    }
    if (last && cd && nullptr != cd->peer) {
        cd->peer->finalized = true;
    }
}

void finish(duva_server_caddy_t *cdin, duva_buffer_t *replyin, duva_object_t *carrierin, bool last)
{
    duva::ObjRef<duva_server_caddy_t> cd(cdin);
    duva::ObjRef<duva_object_t> carrier(carrierin);
    duva::ObjRef<duva_buffer_t> reply(replyin);
    auto *c = new (std::nothrow) Completion{};
    if (nullptr == c) {
        // Nothing can reach the progress thread: the reply is lost, but
        // every record is still released.
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    c->cd = cd.release();
    c->reply = reply.release();
    c->carrier = carrier.release();
    c->last = last;
    shifts_on_the_way.fetch_add(1, std::memory_order_relaxed);
    duva_threadshift(&c->ev, nullptr, complete_event, c);
}

void finish_here(duva_server_caddy_t *cd, duva_buffer_t *reply)
{
    if (duva_threadshift_runs_here(nullptr) &&
        0 == shifts_on_the_way.load(std::memory_order_acquire)) {
        complete(cd, reply);
        return;
    }
    finish(cd, reply);
}

void answer_status(duva_status_t status, void *cbdata, bool last)
{
    answer(
        status, cbdata, [](duva_peer_t *, duva_buffer_t *) { return DUVA_SUCCESS; }, last);
}

bool shift(void (*fn)(void *), void *arg)
{
    auto *s = new (std::nothrow) Shifted{};
    if (nullptr == s) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return false;
    }
    s->fn = fn;
    s->arg = arg;
    shifts_on_the_way.fetch_add(1, std::memory_order_relaxed);
    duva_threadshift(&s->ev, nullptr, shifted_event, s);
    return true;
}

void free_queries(duva_query_caddy_t *qcd)
{
    if (nullptr == qcd->queries) {
        return;
    }
    for (size_t n = 0; n < qcd->nqueries; ++n) {
        duva_argv_free(qcd->queries[n].keys);
        duva::records::free_info_array(qcd->queries[n].qualifiers, qcd->queries[n].nqual);
    }
    free(qcd->queries);
    qcd->queries = nullptr;
    qcd->nqueries = 0;
}

void answer_info(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                 duva_release_cbfunc_t relfn, void *relcbd)
{
    auto *qcd = static_cast<duva_query_caddy_t *>(cbdata);
    duva_buffer_t *reply = nullptr;
    duva_server_caddy_t *cd = nullptr;
    if (nullptr != qcd) {
        cd = take_request(qcd);
        if (nullptr != cd && nullptr != cd->peer) {
            reply = build(cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) {
                return pack_counted(cd->peer, r, info, ninfo, DUVA_INFO);
            });
        }
    }
    if (nullptr != relfn) {
        relfn(relcbd);
    }
    if (nullptr == qcd) {
        return;
    }
    free_queries(qcd);
    finish(cd, reply, &qcd->super);
}

duva_status_t fetch_job_data(duva_gds_base_module_t *gds, const char *nspace, duva_list_t *kvs)
{
    if (nullptr == gds || nullptr == gds->fetch) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", nspace);
    proc.rank = DUVA_RANK_WILDCARD;
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    return gds->fetch(&proc, DUVA_SCOPE_UNDEF, false, nullptr, nullptr, 0, kvs);
}

duva_status_t pack_kvals(duva_peer_t *peer, duva_buffer_t *buf, duva_list_t *kvs)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
    {
        const duva_status_t rc = pack(peer, buf, kv, 1, DUVA_KVAL);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

const char *peer_nspace(const duva_peer_t *peer)
{
    return (nullptr != peer && nullptr != peer->info && nullptr != peer->info->pname.nspace)
               ? peer->info->pname.nspace
               : "";
}

duva_rank_t peer_rank(const duva_peer_t *peer)
{
    return (nullptr != peer && nullptr != peer->info) ? peer->info->pname.rank : DUVA_RANK_UNDEF;
}

} // namespace duva_server_reply

extern "C" {

duva_buffer_t *duva_server_status_reply(duva_peer_t *peer, duva_status_t status) noexcept
{
    return duva_server_reply::start(peer, status, DUVA_ERR_NOMEM);
}

void status_reply_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    duva_server_reply::answer_status(status, cbdata);
}

void info_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                       duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    duva_server_reply::base_debug("server: attribute reply with status %d", status);
    duva_server_reply::answer_info(status, info, ninfo, cbdata, relfn, relcbd);
}

} // extern "C"
