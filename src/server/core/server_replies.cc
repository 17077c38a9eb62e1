/*
 * Reply callbacks of client and tool requests.
 *
 * A host answers on whatever thread it likes, and the data it hands back is
 * valid only until its release function is called (or, without one, until
 * the callback returns). So each callback packs its reply at once on the
 * calling thread, then hands the packed reply, the request caddy and any
 * carrier record to the progress thread, where the reply is queued to the
 * peer (or dropped when the peer has finalized) and the records released.
 * The callbacks whose reply needs server state (spawn, connect, disconnect,
 * output-forwarding registration) shift first and build the reply there.
 */
#include "server/core/server_replies.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/data/server_data.h"
#include "server/iof/server_iof.h"
#include "server/core/server_message.h"
#include "server/core/server_records.h"
#include "util/argv.h"
#include "util/output.h"

#define SERVER_DEBUG(out, verbose, level, ...)                                                     \
    do {                                                                                           \
        if ((level) <= (verbose) && 0 < (out)) {                                                   \
            duva_output((out), __VA_ARGS__);                                                       \
        }                                                                                          \
    } while (0)

#define BASE_DEBUG(...)                                                                            \
    SERVER_DEBUG(duva_server_globals.base_output, duva_server_globals.base_verbose, 2, __VA_ARGS__)
#define IOF_DEBUG(...)                                                                             \
    SERVER_DEBUG(duva_server_globals.iof_output, duva_server_globals.iof_verbose, 2, __VA_ARGS__)
#define CONNECT_DEBUG(...)                                                                         \
    SERVER_DEBUG(duva_server_globals.connect_output, duva_server_globals.connect_verbose, 2,       \
                 __VA_ARGS__)

namespace
{

using duva::records::free_info_array;

const char *peer_nspace(const duva_peer_t *peer)
{
    return (nullptr != peer && nullptr != peer->info && nullptr != peer->info->pname.nspace)
               ? peer->info->pname.nspace
               : "";
}

unsigned peer_rank(const duva_peer_t *peer)
{
    return (nullptr != peer && nullptr != peer->info) ? peer->info->pname.rank : DUVA_RANK_UNDEF;
}

duva_status_t pack(duva_peer_t *peer, duva_buffer_t *reply, const void *src, int32_t n,
                   duva_data_type_t type)
{
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, reply, src, n, type);
    return rc;
}

// A count (DUVA_SIZE), then the elements when there are any. A missing array
// counts as empty.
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
    const duva_bfrops_module_t *module = (nullptr == peer->nptr) ? nullptr : peer->nptr->bfrops;
    if (nullptr != module && reply->type == peer->nptr->buffer_type && 0 == reply->bytes_used) {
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
    const duva_status_t rc = pack(peer, reply, &status, 1, DUVA_STATUS);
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

// A new reply for peer holding status; NULL (logged with nomem) when no
// buffer can be had. room is what the caller will append after the status:
// the area is made large enough for both at once instead of growing.
duva_buffer_t *start_reply(duva_peer_t *peer, duva_status_t status, duva_status_t nomem,
                           size_t room = 0)
{
    duva::ObjRef<duva_buffer_t> reply(DUVA_NEW(duva_buffer_t));
    if (!reply) {
        DUVA_ERROR_LOG(nomem);
        return nullptr;
    }
    if (nullptr != peer->nptr) {
        reply->type = peer->nptr->buffer_type;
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

// The status, then what fill packs. A failing fill turns the reply into one
// carrying that failure alone, so the requester is never left with a
// truncated reply to decode.
template <typename Fill>
duva_buffer_t *build_reply(duva_peer_t *peer, duva_status_t status, duva_status_t nomem, Fill fill,
                           size_t room = 0)
{
    duva::ObjRef<duva_buffer_t> reply(start_reply(peer, status, nomem, room));
    if (!reply) {
        return nullptr;
    }
    const duva_status_t rc = fill(reply.get());
    if (DUVA_SUCCESS == rc) {
        return reply.release();
    }
    DUVA_ERROR_LOG(rc);
    reply.reset();
    return start_reply(peer, rc, nomem);
}

duva_buffer_t *status_only(duva_peer_t *peer, duva_status_t status, duva_status_t nomem)
{
    return start_reply(peer, status, nomem);
}

// Sends reply (taken over) on the request's tag and releases the request
// caddy and the carrier; last marks the peer finalized after its reply.
// Progress thread only.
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

// One completed request on its way to the progress thread.
struct Completion {
    duva_event_t ev;
    duva_server_caddy_t *cd;
    duva_buffer_t *reply;
    duva_object_t *carrier;
    bool last;
};

// Completions and shifted replies handed to the progress thread and not yet
// run there. While any is on its way, a reply made on the progress thread
// is shifted behind it too, so it cannot overtake one queued before it for
// the same peer (a finalize's acknowledgement before a get's answer).
std::atomic<unsigned> shifts_on_the_way{0};

void complete_event(int, short, void *arg)
{
    auto *c = static_cast<Completion *>(arg);
    complete(c->cd, c->reply, c->carrier, c->last);
    delete c;
    shifts_on_the_way.fetch_sub(1, std::memory_order_release);
}

// complete() on the progress thread, from any thread.
void finish(duva_server_caddy_t *cdin, duva_buffer_t *replyin, duva_object_t *carrierin = nullptr,
            bool last = false)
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

// finish(), except that on the progress thread, with nothing shifted still
// on its way, the reply is queued at once: no hand-off to a later pass of
// the loop for the request the loop is serving now. Only for callbacks
// whose callers touch nothing of the request after the call.
void finish_here(duva_server_caddy_t *cd, duva_buffer_t *reply)
{
    if (duva_threadshift_runs_here(nullptr) &&
        0 == shifts_on_the_way.load(std::memory_order_acquire)) {
        complete(cd, reply, nullptr, false);
        return;
    }
    finish(cd, reply);
}

// Runs fn(arg) on the progress thread. False when that cannot be arranged.
struct Shifted {
    duva_event_t ev;
    void (*fn)(void *);
    void *arg;
};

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
    duva_threadshift(
        &s->ev, nullptr,
        [](int, short, void *p) {
            auto *sh = static_cast<Shifted *>(p);
            sh->fn(sh->arg);
            delete sh;
            shifts_on_the_way.fetch_sub(1, std::memory_order_release);
        },
        s);
    return true;
}

// Appends the already packed bytes data to reply unchanged.
duva_status_t append_bytes(duva_buffer_t *reply, const char *data, size_t ndata)
{
    if (nullptr == data || 0 == ndata) {
        return DUVA_SUCCESS;
    }
    duva_buffer_t over;
    duva_server_lay_buffer(&over, reply->type, data, ndata);
    const duva_status_t rc = duva_bfrops_base_copy_payload(reply, &over);
    // The bytes stay the caller's.
    over.base_ptr = nullptr;
    over.unpack_ptr = nullptr;
    over.pack_ptr = nullptr;
    over.bytes_allocated = 0;
    over.bytes_used = 0;
    DUVA_DESTRUCT(&over);
    return rc;
}

// Frees the query array a query caddy carries for the request.
void free_queries(duva_query_caddy_t *qcd)
{
    if (nullptr == qcd->queries) {
        return;
    }
    for (size_t n = 0; n < qcd->nqueries; ++n) {
        duva_argv_free(qcd->queries[n].keys);
        free_info_array(qcd->queries[n].qualifiers, qcd->queries[n].nqual);
    }
    free(qcd->queries);
    qcd->queries = nullptr;
    qcd->nqueries = 0;
}

// The common answer of the requests carried by a query caddy: status,
// count, attributes.
void info_reply(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                duva_release_cbfunc_t relfn, void *relcbd)
{
    auto *qcd = static_cast<duva_query_caddy_t *>(cbdata);
    duva_buffer_t *reply = nullptr;
    duva_server_caddy_t *cd = nullptr;
    if (nullptr != qcd) {
        cd = static_cast<duva_server_caddy_t *>(qcd->cbdata);
        qcd->cbdata = nullptr;
        if (nullptr != cd && nullptr != cd->peer) {
            reply = build_reply(cd->peer, status, DUVA_ERR_NOMEM,
                                [&](duva_buffer_t *r) -> duva_status_t {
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

// Fetches every job-level key-value of nspace through gds into a list the
// caller empties.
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

bool is_collective(const duva_server_trkr_t *trk)
{
    duva_server_trkr_t *t;
    DUVA_LIST_FOREACH(t, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (t == trk) {
            return true;
        }
    }
    return false;
}

// Takes a tracker off the server's list of collectives (when it is there)
// and releases that list's reference.
void retire_tracker(duva_server_trkr_t *trk)
{
    duva_server_trkr_t *t;
    DUVA_LIST_FOREACH(t, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (t == trk) {
            duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
            DUVA_RELEASE(trk);
            return;
        }
    }
}

void stop_tracker_timer(duva_server_trkr_t *trk)
{
    if (trk->event_active) {
        event_del(&trk->ev);
        trk->event_active = false;
    }
}

/* ---- spawn ---- */

struct SpawnDone {
    duva_status_t status;
    char *nspace;
    duva_server_caddy_t *cd;
};

void spawn_reply_event(void *arg)
{
    auto *sd = static_cast<SpawnDone *>(arg);
    duva_server_caddy_t *cd = sd->cd;
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd->peer) {
        reply = build_reply(
            cd->peer, sd->status, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_buffer_t *r) -> duva_status_t {
                duva_status_t rc = pack(cd->peer, r, &sd->nspace, 1, DUVA_STRING);
                if (DUVA_SUCCESS != rc || DUVA_SUCCESS != sd->status || nullptr == sd->nspace) {
                    return rc;
                }
                duva_list_t kvs;
                DUVA_CONSTRUCT(&kvs, duva_list_t);
                duva_gds_base_module_t *gds = (nullptr != duva_globals.mypeer->nptr)
                                                  ? duva_globals.mypeer->nptr->gds
                                                  : nullptr;
                // Without the new job's data the requester still learns the
                // namespace.
                if (DUVA_SUCCESS == fetch_job_data(gds, sd->nspace, &kvs)) {
                    rc = pack_kvals(cd->peer, r, &kvs);
                }
                duva::records::release_and_destruct_list(&kvs);
                return rc;
            });
    }
    complete(cd, reply, nullptr, false);
    free(sd->nspace);
    delete sd;
}

/* ---- connect and disconnect ---- */

// One namespace's job-level data for a connect participant: the namespace
// and its key-values, packed into block.
duva_status_t namespace_block(duva_peer_t *peer, const char *nspace, duva_buffer_t *block)
{
    duva_status_t rc = pack(peer, block, &nspace, 1, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    rc = fetch_job_data(peer->nptr->gds, nspace, &kvs);
    if (DUVA_SUCCESS == rc) {
        rc = pack_kvals(peer, block, &kvs);
    }
    duva::records::release_and_destruct_list(&kvs);
    return rc;
}

// The connect reply of one participant: on success, the data of every
// namespace of the collective other than its own.
duva_status_t connect_blocks(duva_peer_t *peer, const std::vector<std::string> &nspaces,
                             duva_buffer_t *reply)
{
    const char *own = peer_nspace(peer);
    for (const std::string &ns : nspaces) {
        if (0 == strncmp(ns.c_str(), own, DUVA_MAX_NSLEN)) {
            continue;
        }
        duva::ObjRef<duva_buffer_t> block(DUVA_NEW(duva_buffer_t));
        if (!block) {
            return DUVA_ERR_NOMEM;
        }
        block->type = reply->type;
        duva_status_t rc = namespace_block(peer, ns.c_str(), block.get());
        if (DUVA_SUCCESS == rc) {
            if (duva_ptl_base_peer_is_earlier(peer, 2, 1, 0)) {
                rc = pack(peer, reply, block.get(), 1, DUVA_BUFFER);
            } else {
                duva_byte_object_t bo;
                bo.bytes = block->base_ptr;
                bo.size = block->bytes_used;
                rc = pack(peer, reply, &bo, 1, DUVA_BYTE_OBJECT);
            }
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

struct CollectiveDone {
    duva_status_t status;
    duva_server_trkr_t *trk;
    bool connect;
};

// Answers every local participant of a connect or disconnect, then retires
// the tracker. A participant whose data cannot be assembled is answered
// with that failure alone, as are the ones after it.
void collective_reply_event(void *arg)
{
    auto *done = static_cast<CollectiveDone *>(arg);
    duva_server_trkr_t *trk = done->trk;
    // The shift's reference, dropped last.
    duva::ObjRef<duva_server_trkr_t> shifted(trk);
    if (duva_server_expired_take(trk)) {
        // Its time-out answered every participant: only the reference kept
        // for the host's completion goes.
        DUVA_RELEASE(trk);
        delete done;
        return;
    }
    if (!is_collective(trk)) {
        // Completed already (a time-out, or a second completion).
        delete done;
        return;
    }
    stop_tracker_timer(trk);
    std::vector<std::string> nspaces;
    duva_server_caddy_t *cd;
    if (done->connect && DUVA_SUCCESS == done->status) {
        DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
        {
            const std::string ns = peer_nspace(cd->peer);
            bool seen = false;
            for (const auto &s : nspaces) {
                seen = seen || s == ns;
            }
            if (!seen) {
                nspaces.push_back(ns);
            }
        }
    }
    duva_status_t status = done->status;
    DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
    {
        if (nullptr == cd->peer) {
            continue;
        }
        duva::ObjRef<duva_buffer_t> reply;
        if (done->connect && DUVA_SUCCESS == status) {
            reply.reset(start_reply(cd->peer, status, DUVA_ERR_NOMEM));
            if (reply) {
                const duva_status_t rc = connect_blocks(cd->peer, nspaces, reply.get());
                if (DUVA_SUCCESS != rc) {
                    DUVA_ERROR_LOG(rc);
                    status = rc;
                    reply.reset(status_only(cd->peer, status, DUVA_ERR_NOMEM));
                }
            }
        } else {
            reply.reset(status_only(cd->peer, status, DUVA_ERR_NOMEM));
        }
        if (reply) {
            CONNECT_DEBUG("server:cnct_cbfunc reply being sent to %s:%u", peer_nspace(cd->peer),
                          peer_rank(cd->peer));
            (void) reply_to_peer(cd->peer, cd->hdr.tag, reply.release());
        }
    }
    retire_tracker(trk);
    delete done;
}

void collective_done(duva_status_t status, void *cbdata, bool connect)
{
    auto *trk = static_cast<duva_server_trkr_t *>(cbdata);
    if (nullptr == trk) {
        return;
    }
    auto *done = new (std::nothrow) CollectiveDone{status, trk, connect};
    if (nullptr == done) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    // A time-out may retire the tracker before the shifted reply runs.
    DUVA_RETAIN(trk);
    if (!shift(collective_reply_event, done)) {
        DUVA_RELEASE(trk);
        delete done;
    }
}

/* ---- output forwarding ---- */

void iofreg_event(void *arg)
{
    auto *scd = static_cast<duva_setup_caddy_t *>(arg);
    auto *cd = static_cast<duva_server_caddy_t *>(scd->cbdata);
    scd->cbdata = nullptr;
    const duva_status_t status = scd->status;
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply =
            build_reply(cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) -> duva_status_t {
                return (DUVA_SUCCESS == status) ? pack(cd->peer, r, &scd->iofreq_id, 1, DUVA_SIZE)
                                                : DUVA_SUCCESS;
            });
        IOF_DEBUG("server:_iofreg reply being sent to %s:%u", peer_nspace(cd->peer),
                  peer_rank(cd->peer));
    }
    duva_iof_req_t *req = nullptr;
    const int idx =
        (DUVA_IOFREQ_NONE != scd->iofreq_id && static_cast<size_t>(INT_MAX) >= scd->iofreq_id)
            ? static_cast<int>(scd->iofreq_id)
            : -1;
    if (0 <= idx) {
        req = static_cast<duva_iof_req_t *>(
            duva_pointer_array_get_item(&duva_globals.iof_requests, idx));
    }
    if (DUVA_SUCCESS != status && nullptr != req) {
        // The host refused: the registration made for the request goes.
        duva_pointer_array_set_item(&duva_globals.iof_requests, idx, nullptr);
        DUVA_RELEASE(req);
        req = nullptr;
    }
    complete(cd, reply, &scd->super, false);
    if (nullptr != req) {
        // Output that came before anyone asked for it follows the reply.
        duva_server_iof_replay_cache(req);
    }
}

} // namespace

duva_buffer_t *duva_server_status_reply(duva_peer_t *peer, duva_status_t status) noexcept
{
    return status_only(peer, status, DUVA_ERR_NOMEM);
}

extern "C" {

void status_reply_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    duva_buffer_t *reply =
        (nullptr != cd->peer) ? status_only(cd->peer, status, DUVA_ERR_OUT_OF_RESOURCE) : nullptr;
    finish(cd, reply);
}

void finalize_reply_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    duva_buffer_t *reply =
        (nullptr != cd->peer) ? status_only(cd->peer, status, DUVA_ERR_OUT_OF_RESOURCE) : nullptr;
    finish(cd, reply, nullptr, true);
}

void get_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    BASE_DEBUG("server:get_cbfunc called with %d bytes", static_cast<int>(ndata));
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply = build_reply(
            cd->peer, status, DUVA_ERR_NOMEM,
            [&](duva_buffer_t *r) -> duva_status_t { return append_bytes(r, data, ndata); },
            (nullptr == data) ? 0 : ndata);
        BASE_DEBUG("server:get_cbfunc reply being sent to %s:%u", peer_nspace(cd->peer),
                   peer_rank(cd->peer));
    }
    if (nullptr != relfn) {
        relfn(relcbd);
    }
    if (nullptr != cd) {
        // Every caller of this callback lets go of the request with the
        // call.
        finish_here(cd, reply);
    }
}

void lookup_reply_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata,
                         void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd->peer) {
        reply = build_reply(
            cd->peer, status, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_buffer_t *r) -> duva_status_t {
                return (DUVA_SUCCESS == status) ? pack_counted(cd->peer, r, data, ndata, DUVA_PDATA)
                                                : DUVA_SUCCESS;
            });
    }
    finish(cd, reply);
}

void spawn_reply_cbfunc(duva_status_t status, char nspace[], void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    auto *sd = new (std::nothrow) SpawnDone{status, nullptr, cd};
    if (nullptr != sd && nullptr != nspace) {
        sd->nspace = strdup(nspace);
    }
    if (nullptr == sd || (nullptr != nspace && nullptr == sd->nspace) ||
        !shift(spawn_reply_event, sd)) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        if (nullptr != sd) {
            free(sd->nspace);
            delete sd;
        }
        finish(cd, nullptr);
    }
}

void cnct_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    CONNECT_DEBUG("server:cnct_cbfunc called");
    collective_done(status, cbdata, true);
}

void discnct_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *trk = static_cast<duva_server_trkr_t *>(cbdata);
    CONNECT_DEBUG("server:discnct_cbfunc called on nspace %s",
                  (nullptr != trk && nullptr != trk->id) ? trk->id : "NULL");
    collective_done(status, cbdata, false);
}

void notifyerror_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    BASE_DEBUG("server:notifyerror_cbfunc called status = %d", status);
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr != cd) {
        finish(cd, (nullptr != cd->peer) ? status_only(cd->peer, status, DUVA_ERR_NOMEM) : nullptr);
    }
}

void regevents_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    BASE_DEBUG("server:regevents_cbfunc called status = %d", status);
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr != cd) {
        finish(cd, (nullptr != cd->peer) ? status_only(cd->peer, status, DUVA_ERR_NOMEM) : nullptr);
    }
}

void query_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    BASE_DEBUG("duva:query callback with status %s", DUVa_Error_string(status));
    info_reply(status, info, ninfo, cbdata, relfn, relcbd);
}

void alloc_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    BASE_DEBUG("duva:alloc callback with status %d", status);
    info_reply(status, info, ninfo, cbdata, relfn, relcbd);
}

void jctrl_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    BASE_DEBUG("duva:jctrl callback with status %d", status);
    info_reply(status, info, ninfo, cbdata, relfn, relcbd);
}

void monitor_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                          duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    BASE_DEBUG("duva:monitor callback with status %d", status);
    info_reply(status, info, ninfo, cbdata, relfn, relcbd);
}

void fabric_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                         duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    BASE_DEBUG("duva:fabric callback with status %d", status);
    info_reply(status, info, ninfo, cbdata, relfn, relcbd);
}

void getcred_reply_cbfunc(duva_status_t status, duva_byte_object_t *credential, duva_info_t info[],
                          size_t ninfo, void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:get credential callback with status %d",
                        status);
    auto *qcd = static_cast<duva_query_caddy_t *>(cbdata);
    if (nullptr == qcd) {
        return;
    }
    auto *cd = static_cast<duva_server_caddy_t *>(qcd->cbdata);
    qcd->cbdata = nullptr;
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply =
            build_reply(cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) -> duva_status_t {
                if (DUVA_SUCCESS != status) {
                    return DUVA_SUCCESS;
                }
                duva_byte_object_t none{nullptr, 0};
                duva_status_t rc = pack(cd->peer, r, (nullptr != credential) ? credential : &none,
                                        1, DUVA_BYTE_OBJECT);
                if (DUVA_SUCCESS == rc) {
                    rc = pack_counted(cd->peer, r, info, ninfo, DUVA_INFO);
                }
                return rc;
            });
    }
    free_queries(qcd);
    finish(cd, reply, &qcd->super);
}

void validcred_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo,
                            void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output,
                        "duva:validate credential callback with status %d", status);
    info_reply(status, info, ninfo, cbdata, nullptr, nullptr);
}

void iof_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    IOF_DEBUG("server:iof_cbfunc called with status %d", status);
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    scd->status = status;
    if (!shift(iofreg_event, scd)) {
        auto *cd = static_cast<duva_server_caddy_t *>(scd->cbdata);
        scd->cbdata = nullptr;
        finish(cd, nullptr, &scd->super);
    }
}

void iofdereg_reply_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    auto *cd = static_cast<duva_server_caddy_t *>(scd->cbdata);
    scd->cbdata = nullptr;
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply = status_only(cd->peer, status, DUVA_ERR_NOMEM);
        IOF_DEBUG("server:_iofreg reply being sent to %s:%u", peer_nspace(cd->peer),
                  peer_rank(cd->peer));
    }
    finish(cd, reply, &scd->super);
}

void devdist_reply_cbfunc(duva_status_t status, duva_device_distance_t *dist, size_t ndist,
                          void *cbdata, duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    BASE_DEBUG("duva:fabric callback with status %d", status);
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply =
            build_reply(cd->peer, status, DUVA_ERR_NOMEM, [&](duva_buffer_t *r) -> duva_status_t {
                return pack_counted(cd->peer, r, dist, ndist, DUVA_DEVICE_DIST);
            });
    }
    if (nullptr != relfn) {
        relfn(relcbd);
    }
    if (nullptr != cd) {
        finish(cd, reply);
    }
}

} // extern "C"
