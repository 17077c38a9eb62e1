/*
 * FENCE requests: the collective trackers that gather the local
 * participants, the node's collected data handed to the host, the
 * completion that stores what the host returns and answers every
 * participant, and the time-out of the wait for local participants.
 *
 * Threading: progress thread only, except modex_cbfunc, which the host may
 * call from any thread and which only shifts its arguments.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "duva_attributes.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "util/argv.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"
#include "util/report.h"

using namespace duva_server_data;

namespace
{

__attribute__((format(printf, 2, 3))) void fence_log(int level, const char *fmt, ...)
{
    if (level <= duva_server_globals.fence_verbose) {
        va_list ap;
        va_start(ap, fmt);
        duva_output_va(duva_server_globals.fence_output, fmt, ap);
        va_end(ap);
    }
}

// The reply every participant of one encoding receives: the sends only
// read it, so they share one buffer, each holding its own reference.
class SharedStatusReplies
{
  public:
    explicit SharedStatusReplies(duva_status_t status) : status_(status) {}
    SharedStatusReplies(const SharedStatusReplies &) = delete;
    SharedStatusReplies &operator=(const SharedStatusReplies &) = delete;

    // A new reference to peer's reply; NULL (logged) when none can be made.
    duva_buffer_t *reply_for(duva_peer_t *peer)
    {
        const duva_bfrops_module_t *module = duva_peer_bfrops(peer);
        const duva_bfrop_buffer_type_t type = duva_peer_buffer_type(peer);
        for (size_t n = 0; n < used_; ++n) {
            if (kept_[n].module == module && kept_[n].type == type) {
                DUVA_RETAIN(kept_[n].reply.get());
                return kept_[n].reply.get();
            }
        }
        duva_buffer_t *reply = duva_server_status_reply(peer, status_);
        if (nullptr != reply && used_ < kKept) {
            DUVA_RETAIN(reply);
            kept_[used_++] = Kept{module, type, duva::ObjRef<duva_buffer_t>(reply)};
        }
        return reply;
    }

  private:
    // Participants of more encodings than this get a buffer each.
    static constexpr size_t kKept = 4;
    struct Kept {
        const duva_bfrops_module_t *module = nullptr;
        duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
        duva::ObjRef<duva_buffer_t> reply;
    };
    duva_status_t status_;
    Kept kept_[kKept];
    size_t used_ = 0;
};

// Sends status to every local participant still listed and releases each
// caddy. A reply that cannot be built ends the loop; the remaining caddies
// go with the tracker.
void answer_participants(duva_server_trkr_t *trk, duva_status_t status)
{
    SharedStatusReplies replies(status);
    duva_server_caddy_t *cd;
    while (nullptr != (cd = reinterpret_cast<duva_server_caddy_t *>(
                           duva_list_get_first(&trk->local_cbs))) &&
           &cd->super != duva_list_get_end(&trk->local_cbs)) {
        if (nullptr == cd->peer || nullptr == cd->peer->nptr) {
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return;
        }
        duva::ObjRef<duva_buffer_t> reply(replies.reply_for(cd->peer));
        if (!reply) {
            return;
        }
        if (2 <= duva_server_globals.base_verbose) {
            duva_proc_t who;
            duva_ptl_base_peer_name(cd->peer, &who);
            duva_output(duva_server_globals.base_output,
                        "server:modex_cbfunc reply being sent to %s:%u", who.nspace, who.rank);
        }
        (void) reply_to_peer(cd->peer, cd->hdr.tag, reply.release());
        duva_list_remove_item(&trk->local_cbs, &cd->super);
        DUVA_RELEASE(cd);
    }
}

// ---- Trackers ----

bool same_proc_exact(const duva_proc_t &a, const duva_proc_t &b)
{
    return a.rank == b.rank && 0 == strcmp(a.nspace, b.nspace);
}

} // namespace

namespace duva_server_data
{

duva_server_trkr_t *get_tracker(const char *id, const duva_proc_t *procs, size_t nprocs,
                                duva_cmd_t type)
{
    fence_log(5, "get_tracker called with %d procs", static_cast<int>(nprocs));
    if (nullptr == id && nullptr == procs) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return nullptr;
    }
    duva_server_trkr_t *trk;
    DUVA_LIST_FOREACH(trk, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (nullptr != id) {
            if (nullptr != trk->id && 0 == strcmp(id, trk->id) && trk->type == type) {
                return trk;
            }
            continue;
        }
        if (trk->npcs != nprocs || trk->type != type) {
            continue;
        }
        bool all = true;
        for (size_t i = 0; i < nprocs && all; ++i) {
            bool found = false;
            for (size_t j = 0; j < trk->npcs && !found; ++j) {
                found = same_proc_exact(procs[i], trk->pcs[j]);
            }
            all = found;
        }
        if (all) {
            return trk;
        }
    }
    return nullptr;
}

// Whether a registered local client is already gone (it finalized and
// left, was lost, or was deregistered before it connected), and whether it
// had finalized; not while it runs or before it connected.
static bool departed(const duva_rank_info_t *ri, bool *finalized)
{
    if (ri->departed) {
        *finalized = ri->departed_finalized;
        return true;
    }
    if (ri->peerid < 0 || !duva_server_globals.constructed) {
        return false;
    }
    // Gone, but its loss not yet handled.
    auto *peer = static_cast<duva_peer_t *>(
        duva_pointer_array_get_item(&duva_server_globals.clients, ri->peerid));
    *finalized = nullptr != peer && peer->finalized;
    return nullptr != peer && peer->sd < 0;
}

// How many local clients of ns have left for good; *finalized counts those
// that finalized first. A client lost without finalizing is already off
// the namespace's count of local processes, one that finalized is not: a
// collective begun after they left must not wait for either. A client the
// host deregistered after it finalized is no longer listed.
static size_t departed_clients(duva_namespace_t *ns, size_t *finalized)
{
    size_t gone = 0;
    *finalized = 0;
    duva_rank_info_t *ri;
    DUVA_LIST_FOREACH(ri, &ns->ranks, duva_rank_info_t)
    {
        bool fin = false;
        if (departed(ri, &fin)) {
            ++gone;
            *finalized += fin ? 1 : 0;
        }
    }
    return gone;
}

// Lists ns among the tracker's namespaces once; false when out of memory.
static bool involve_namespace(duva_server_trkr_t *trk, duva_namespace_t *ns)
{
    duva_nspace_caddy_t *nc;
    DUVA_LIST_FOREACH(nc, &trk->nslist, duva_nspace_caddy_t)
    {
        if (nc->ns == ns) {
            return true;
        }
    }
    nc = DUVA_NEW(duva_nspace_caddy_t);
    if (nullptr == nc) {
        return false;
    }
    DUVA_RETAIN(ns);
    nc->ns = ns;
    duva_list_append(&trk->nslist, &nc->super);
    return true;
}

// The local clients of a whole namespace the tracker waits for: those that
// have left already will never arrive, and those that left without
// finalizing mark the collective departed. One that finalized took its
// leave as planned: the others do not miss it.
static void count_whole_namespace(duva_server_trkr_t *trk, duva_namespace_t *ns)
{
    size_t finalized = 0;
    const size_t gone = departed_clients(ns, &finalized);
    size_t expected = (finalized < ns->nlocalprocs) ? ns->nlocalprocs - finalized : 0;
    if (ns->all_registered) {
        // Clients the host deregistered after they finalized are off the
        // rank list but not off the local count: only the listed ones that
        // have not left can arrive.
        const size_t listed = duva_list_get_size(&ns->ranks);
        expected = std::min(expected, (gone < listed) ? listed - gone : 0);
    }
    trk->departed = trk->departed || finalized < gone;
    trk->nlocal += static_cast<uint32_t>(expected);
    if (ns->nlocalprocs != ns->nprocs) {
        trk->local = false;
    }
}

duva_status_t admit_participant(duva_peer_t *peer, const duva_proc_t *procs, size_t nprocs,
                                const duva_server_trkr_t *trk)
{
    if (nullptr == peer || nullptr == peer->info || nullptr == procs ||
        0 == (peer->proc_type.type & DUVA_PROC_CLIENT)) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_proc_t who;
    duva_ptl_base_peer_name(peer, &who);
    bool named = false;
    for (size_t n = 0; n < nprocs && !named; ++n) {
        named = 0 == strncmp(procs[n].nspace, who.nspace, DUVA_MAX_NSLEN) &&
                (procs[n].rank == who.rank || DUVA_RANK_WILDCARD == procs[n].rank);
    }
    if (!named) {
        fence_log(2, "collective refused: %s:%u is not a participant", who.nspace, who.rank);
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == trk) {
        return DUVA_SUCCESS;
    }
    // The count of arrived participants is the length of this list: a
    // process listed twice would stand in for another.
    duva_server_caddy_t *cd;
    DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
    {
        duva_proc_t had;
        duva_ptl_base_peer_name(cd->peer, &had);
        if (cd->peer == peer || same_proc_exact(had, who)) {
            fence_log(2, "collective refused: %s:%u contributed already", who.nspace, who.rank);
            return DUVA_ERR_BAD_PARAM;
        }
    }
    return DUVA_SUCCESS;
}

bool count_participants(duva_server_trkr_t *trk)
{
    // Listed afresh in the participants' order, which gives the combined
    // rank space of the node's collected data: a recount must not append
    // a namespace that was unknown at the first count after the others.
    duva_list_release_items(&trk->nslist);
    trk->nlocal = 0;
    trk->local = true;
    bool complete = true;
    const char *first = nullptr;
    for (size_t i = 0; i < trk->npcs; ++i) {
        const duva_proc_t &p = trk->pcs[i];
        duva_namespace_t *ns = duva_find_nspace(p.nspace);
        if ('\0' != p.nspace[0]) {
            if (nullptr == first) {
                first = p.nspace;
            } else if (0 != strncmp(first, p.nspace, DUVA_MAX_NSLEN)) {
                trk->hybrid = true;
            }
        }
        if (nullptr == ns) {
            trk->local = false;
            continue;
        }
        if (SIZE_MAX == ns->nlocalprocs) {
            complete = false;
            continue;
        }
        if (0 == ns->nlocalprocs) {
            fence_log(5, "new_tracker: nspace %s has no local procs", ns->nspace);
            trk->local = false;
            continue;
        }
        if (!involve_namespace(trk, ns)) {
            trk->def_complete = false;
            return false;
        }
        duva_rank_info_t *ri = nullptr;
        bool fin = false;
        if (DUVA_RANK_WILDCARD == p.rank) {
            count_whole_namespace(trk, ns);
        } else if (!ns->all_registered) {
            fence_log(5, "new_tracker: all clients not registered nspace %s", ns->nspace);
            complete = false;
        } else if (nullptr != (ri = find_rank(ns, p.rank)) && departed(ri, &fin)) {
            fence_log(5, "new_tracker: local proc %s.%d has left%s", ns->nspace,
                      static_cast<int>(p.rank), fin ? " after it finalized" : "");
            trk->departed = trk->departed || !fin;
        } else if (nullptr != ri) {
            fence_log(5, "adding local proc %s.%d to tracker", ns->nspace,
                      static_cast<int>(p.rank));
            ++trk->nlocal;
        } else {
            trk->local = false;
        }
    }
    trk->def_complete = complete;
    return true;
}

duva_server_trkr_t *new_tracker(const char *id, const duva_proc_t *procs, size_t nprocs,
                                duva_cmd_t type)
{
    fence_log(5, "new_tracker called with %d procs", static_cast<int>(nprocs));
    if (nullptr == procs) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return nullptr;
    }
    fence_log(5, "adding new tracker %s with %d procs", (nullptr == id) ? "NO-ID" : id,
              static_cast<int>(nprocs));
    duva::ObjRef<duva_server_trkr_t> trk(DUVA_NEW(duva_server_trkr_t));
    if (!trk) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return nullptr;
    }
    if (nullptr != id && nullptr == (trk->id = strdup(id))) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return nullptr;
    }
    trk->pcs = static_cast<duva_proc_t *>(calloc((0 == nprocs) ? 1 : nprocs, sizeof(duva_proc_t)));
    if (nullptr == trk->pcs) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return nullptr;
    }
    memcpy(trk->pcs, procs, nprocs * sizeof(duva_proc_t));
    trk->npcs = nprocs;
    trk->type = type;
    if (!count_participants(trk.get())) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return nullptr;
    }
    duva_list_append(&duva_server_globals.collectives, &trk->super);
    return trk.release();
}

} // namespace duva_server_data

namespace
{

// ---- The node's collected data ----

duva_status_t participant_name(duva_server_caddy_t *cd, duva_proc_t *proc)
{
    if (nullptr == cd->peer) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_ptl_base_peer_name(cd->peer, proc);
    return DUVA_SUCCESS;
}

// The packed size of one datum with this process's encoding.
size_t packed_size(duva_bfrops_module_t *bfrops, duva_bfrop_buffer_type_t type, const void *src,
                   duva_data_type_t dt)
{
    duva_buffer_t b;
    DUVA_CONSTRUCT(&b, duva_buffer_t);
    b.type = type;
    const size_t n = (DUVA_SUCCESS == bfrops->pack(&b, src, 1, dt)) ? b.bytes_used : 0;
    DUVA_DESTRUCT(&b);
    return n;
}

// The participant's rank in the combined rank space of the tracker's
// namespaces.
duva_status_t combined_rank(duva_server_trkr_t *trk, const duva_proc_t &proc, duva_rank_t *out)
{
    if (1 == duva_list_get_size(&trk->nslist)) {
        *out = proc.rank;
        return DUVA_SUCCESS;
    }
    uint64_t offset = 0;
    duva_nspace_caddy_t *nc;
    DUVA_LIST_FOREACH(nc, &trk->nslist, duva_nspace_caddy_t)
    {
        if (0 == strncmp(nc->ns->nspace, proc.nspace, DUVA_MAX_NSLEN)) {
            *out = static_cast<duva_rank_t>(offset + proc.rank);
            return DUVA_SUCCESS;
        }
        offset += nc->ns->nprocs;
    }
    DUVA_ERROR_LOG(DUVA_ERR_NOT_FOUND);
    return DUVA_ERR_NOT_FOUND;
}

void take_bytes(duva_buffer_t *b, duva_byte_object_t *bo)
{
    bo->bytes = b->base_ptr;
    bo->size = b->bytes_used;
    b->base_ptr = b->pack_ptr = b->unpack_ptr = nullptr;
    b->bytes_used = b->bytes_allocated = 0;
}

// Calls `visit(proc, kvs)` with the remote data of each local participant
// whose name and data could be had, until a call fails; 0 or that failure.
template <typename Visit>
duva_status_t visit_participant_data(duva_server_trkr_t *trk, duva_gds_base_module_t *gds,
                                     Visit &&visit)
{
    duva_server_caddy_t *cd;
    DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
    {
        duva_proc_t proc;
        if (DUVA_SUCCESS != participant_name(cd, &proc)) {
            continue;
        }
        duva_list_t kvs;
        DUVA_CONSTRUCT(&kvs, duva_list_t);
        duva_status_t rc = DUVA_SUCCESS;
        if (DUVA_SUCCESS == gds->fetch(&proc, DUVA_REMOTE, true, nullptr, nullptr, 0, &kvs)) {
            rc = visit(proc, &kvs);
        }
        duva_list_release_items(&kvs);
        DUVA_DESTRUCT(&kvs);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Chooses how the keys are packed: the key map wins only when the
// participants' data is strictly smaller with it than with the keys written
// out in every record.
int choose_key_format(duva_server_trkr_t *trk, duva_gds_base_module_t *gds,
                      duva_bfrops_module_t *bfrops, duva_bfrop_buffer_type_t type)
{
    std::vector<std::string> keys;
    std::unordered_map<std::string, size_t> counts;
    (void) visit_participant_data(trk, gds, [&](const duva_proc_t &, duva_list_t *kvs) {
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
        {
            if (0 == counts[kv->key]++) {
                keys.emplace_back(kv->key);
            }
        }
        return DUVA_SUCCESS;
    });
    size_t native = 0;
    size_t kmap = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const char *k = keys[i].c_str();
        const uint32_t idx = static_cast<uint32_t>(i);
        const size_t ksz = packed_size(bfrops, type, &k, DUVA_STRING);
        const size_t isz = packed_size(bfrops, type, &idx, DUVA_UINT32);
        native += ksz * counts[keys[i]];
        kmap += ksz + isz * counts[keys[i]];
    }
    const int format = (kmap < native) ? DUVA_MODEX_KEY_KEYMAP_FMT : DUVA_MODEX_KEY_NATIVE_FMT;
    fence_log(5, "key packing type %s", (DUVA_MODEX_KEY_KEYMAP_FMT == format) ? "kmap" : "native");
    return format;
}

// Packs one participant's record (its combined rank, then its values) into
// `bo`, which owns the bytes on success.
duva_status_t pack_participant_record(duva_server_trkr_t *trk, const duva_proc_t &proc,
                                      duva_list_t *kvs, int format, char ***kmapkeys,
                                      duva_bfrops_module_t *bfrops, duva_bfrop_buffer_type_t type,
                                      duva_byte_object_t *bo)
{
    duva_rank_t rank = 0;
    duva_status_t rc = combined_rank(trk, proc, &rank);
    duva_buffer_t rb;
    DUVA_CONSTRUCT(&rb, duva_buffer_t);
    rb.type = type;
    if (DUVA_SUCCESS == rc) {
        rc = bfrops->pack(&rb, &rank, 1, DUVA_PROC_RANK);
    }
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
    {
        if (DUVA_SUCCESS == rc) {
            rc = duva_gds_base_modex_pack_kval(format, &rb, kmapkeys, kv);
        }
    }
    if (DUVA_SUCCESS == rc) {
        take_bytes(&rb, bo);
    }
    DUVA_DESTRUCT(&rb);
    return rc;
}

} // namespace

extern "C" duva_status_t duva_server_fence_assemble(duva_server_trkr_t *trk,
                                                    duva_buffer_t *buffer) noexcept
{
    if (1 != trk->collect_type) {
        return DUVA_SUCCESS;
    }
    fence_log(2, "fence - assembling data");
    duva_gds_base_module_t *gds = own_gds();
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    duva_status_t rc = duva_gds_base_own_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == gds || nullptr == gds->fetch) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    const int format = choose_key_format(trk, gds, bfrops, type);

    // One record per participant whose data could be fetched.
    char **kmapkeys = nullptr;
    std::vector<duva_byte_object_t> records;
    auto drop_records = [&records, &kmapkeys] {
        for (duva_byte_object_t &bo : records) {
            free(bo.bytes);
        }
        records.clear();
        duva_argv_free(kmapkeys);
        kmapkeys = nullptr;
    };
    rc = visit_participant_data(trk, gds, [&](const duva_proc_t &proc, duva_list_t *kvs) {
        duva_byte_object_t bo;
        const duva_status_t prc =
            pack_participant_record(trk, proc, kvs, format, &kmapkeys, bfrops, type, &bo);
        if (DUVA_SUCCESS == prc) {
            records.push_back(bo);
        }
        return prc;
    });
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        drop_records();
        return rc;
    }
    duva_buffer_t inner;
    DUVA_CONSTRUCT(&inner, duva_buffer_t);
    inner.type = type;
    rc = duva_gds_base_modex_pack_header(&inner, true, format, kmapkeys);
    for (duva_byte_object_t &bo : records) {
        if (DUVA_SUCCESS == rc) {
            rc = bfrops->pack(&inner, &bo, 1, DUVA_BYTE_OBJECT);
        }
    }
    drop_records();
    if (DUVA_SUCCESS == rc && 0 < inner.bytes_used) {
        if (DUVA_BFROP_BUFFER_UNDEF == buffer->type) {
            buffer->type = type;
        }
        duva_byte_object_t bo;
        bo.bytes = inner.base_ptr;
        bo.size = inner.bytes_used;
        rc = bfrops->pack(buffer, &bo, 1, DUVA_BYTE_OBJECT);
    }
    DUVA_DESTRUCT(&inner);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

namespace
{

// ---- Completion ----

struct ModexReply {
    duva_event_t ev;
    duva_status_t status;
    const char *data;
    size_t ndata;
    duva_server_trkr_t *trk;
    duva_release_cbfunc_t relfn;
    void *relcbd;
};

void release_host_data(ModexReply *m)
{
    if (nullptr != m->relfn) {
        m->relfn(m->relcbd);
    }
    delete m;
}

void modex_reply_event(int, short, void *cbdata)
{
    auto *m = static_cast<ModexReply *>(cbdata);
    duva_server_trkr_t *trk = m->trk;
    if (nullptr == trk) {
        release_host_data(m);
        return;
    }
    if (take_expired(trk)) {
        // The participants heard of the time-out already: the host's late
        // answer is dropped with the reference kept for it.
        DUVA_RELEASE(trk);
        release_host_data(m);
        return;
    }
    if (!is_open_collective(trk)) {
        // A second completion of a tracker already retired.
        release_host_data(m);
        return;
    }
    disarm_tracker(trk);
    trk->host_called = false;
    duva_status_t status = m->status;
    if (DUVA_SUCCESS == status) {
        if (-1 == trk->collect_type) {
            status = DUVA_ERR_INVALID_ARG;
        } else if (1 == trk->collect_type && nullptr != m->data && 0 < m->ndata) {
            status = store_gathered(trk, m->data, m->ndata, trk->collect_type);
        }
    }
    answer_participants(trk, status);
    duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
    DUVA_RELEASE(trk);
    release_host_data(m);
}

void fence_timer_expired(int, short, void *cbdata)
{
    auto *trk = static_cast<duva_server_trkr_t *>(cbdata);
    trk->event_active = false;
    fence_log(2, "ALERT: fence timeout fired");
    expire_tracker(trk, answer_participants);
}

// Expands process groups among the participants. A group named with the
// wildcard rank stands for all its members, one named with rank r for its
// member at position r.
duva_status_t expand_groups(duva_proc_t **procs, size_t *nprocs)
{
    struct Named {
        duva_group_t *grp;
        size_t index;
        duva_rank_t rank;
    };
    std::vector<Named> named;
    size_t total = *nprocs;
    std::vector<bool> claimed(*nprocs, false);
    duva_group_t *grp;
    DUVA_LIST_FOREACH(grp, &duva_server_globals.groups, duva_group_t)
    {
        for (size_t i = 0; i < *nprocs; ++i) {
            const duva_proc_t &p = (*procs)[i];
            if (claimed[i] || nullptr == grp->grpid ||
                ('\0' != p.nspace[0] && 0 != strncmp(p.nspace, grp->grpid, DUVA_MAX_NSLEN))) {
                continue;
            }
            if (DUVA_RANK_WILDCARD == p.rank) {
                if (0 == grp->nmbrs) {
                    return DUVA_ERR_BAD_PARAM;
                }
                total += grp->nmbrs - 1;
            } else if (p.rank >= grp->nmbrs) {
                // The rank comes from the client: never past the group.
                return DUVA_ERR_BAD_PARAM;
            }
            claimed[i] = true;
            named.push_back({grp, i, p.rank});
            break;
        }
    }
    if (named.empty()) {
        return DUVA_SUCCESS;
    }
    auto *out = static_cast<duva_proc_t *>(calloc(total, sizeof(duva_proc_t)));
    if (nullptr == out) {
        return DUVA_ERR_NOMEM;
    }
    size_t n = 0;
    for (size_t i = 0; i < *nprocs; ++i) {
        const Named *hit = nullptr;
        for (const Named &g : named) {
            hit = (g.index == i) ? &g : hit;
        }
        if (nullptr == hit) {
            out[n++] = (*procs)[i];
        } else if (DUVA_RANK_WILDCARD == hit->rank) {
            for (size_t k = 0; k < hit->grp->nmbrs; ++k) {
                out[n++] = hit->grp->members[k];
            }
        } else {
            out[n++] = hit->grp->members[hit->rank];
        }
    }
    free(*procs);
    *procs = out;
    *nprocs = n;
    return DUVA_SUCCESS;
}

// "duva.timeout" as whole seconds; DUVA_ERR_BAD_PARAM for a value that is not a number.
duva_status_t read_timeout(const duva_value_t &v, uint32_t *out)
{
    if (DUVA_FLOAT == v.type || DUVA_DOUBLE == v.type) {
        const double d = (DUVA_FLOAT == v.type) ? v.data.fval : v.data.dval;
        *out = (d <= 0.0 || d >= 4294967296.0) ? 0 : static_cast<uint32_t>(d);
        return DUVA_SUCCESS;
    }
    return duva_value_get_uint32(&v, out);
}

// Whether every participant named by its rank lies within its job, for the
// jobs whose size the server knows: a rank past the end would never arrive.
bool ranks_in_jobs(const duva_proc_t *procs, size_t nprocs)
{
    // The library's special ranks (wildcard, local peers, ...) sit at the
    // top of the rank space.
    constexpr duva_rank_t kFirstSpecialRank = UINT32_MAX - 4;
    for (size_t n = 0; n < nprocs; ++n) {
        if (procs[n].rank >= kFirstSpecialRank) {
            continue;
        }
        const duva_namespace_t *ns = duva_find_nspace(procs[n].nspace);
        if (nullptr != ns && 0 < ns->nprocs && procs[n].rank >= ns->nprocs) {
            fence_log(2, "fence refused: %s has no rank %u", procs[n].nspace, procs[n].rank);
            return false;
        }
    }
    return true;
}

duva_status_t fence_bad_request(duva_proc_t *procs, duva_info_t *info, size_t ninfo,
                                duva_status_t rc)
{
    free(procs);
    free_info_array(info, ninfo);
    return rc;
}

} // namespace

namespace duva_server_data
{

bool is_open_collective(const duva_server_trkr_t *trk)
{
    if (!duva_server_globals.constructed) {
        return false;
    }
    duva_server_trkr_t *t;
    DUVA_LIST_FOREACH(t, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        if (t == trk) {
            return true;
        }
    }
    return false;
}

// Trackers that timed out while the host held them: kept (with the
// reference the host's completion will drop) until that completion comes,
// which is then ignored. Progress thread only.
std::unordered_set<duva_server_trkr_t *> &expired_trackers()
{
    static std::unordered_set<duva_server_trkr_t *> expired;
    return expired;
}

void expire_tracker(duva_server_trkr_t *trk, void (*answer)(duva_server_trkr_t *, duva_status_t))
{
    if (!is_open_collective(trk)) {
        return;
    }
    // Off the list first: nothing may find a collective that is going.
    duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
    answer(trk, DUVA_ERR_TIMEOUT);
    if (trk->host_called) {
        // The list's reference passes to the host's pending completion.
        expired_trackers().insert(trk);
        return;
    }
    DUVA_RELEASE(trk);
}

bool take_expired(duva_server_trkr_t *trk)
{
    return 0 < expired_trackers().erase(trk);
}

void keep_first_info(duva_server_trkr_t *trk, duva_info_t *info, size_t ninfo)
{
    if (nullptr == trk->info) {
        trk->info = info;
        trk->ninfo = ninfo;
    } else {
        free_info_array(info, ninfo);
    }
}

duva_status_t local_status(const duva_server_trkr_t *trk)
{
    for (size_t n = 0; nullptr != trk->info && n < trk->ninfo; ++n) {
        if (duva_key_is(trk->info[n].key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
            return (DUVA_STATUS == trk->info[n].value.type) ? trk->info[n].value.data.status
                                                            : DUVA_SUCCESS;
        }
    }
    return DUVA_SUCCESS;
}

void note_departed(duva_server_trkr_t *trk)
{
    if (trk->departed && DUVA_SUCCESS == local_status(trk)) {
        // Participants that left without finalizing before the collective
        // began, found when it was made or only when their job's
        // registration completed its count: as when they are lost during
        // it, the others complete without them and learn that some are
        // missing.
        (void) set_local_status(trk, DUVA_ERR_PARTIAL_SUCCESS);
    }
}

bool set_local_status(duva_server_trkr_t *trk, duva_status_t status)
{
    for (size_t n = 0; nullptr != trk->info && n < trk->ninfo; ++n) {
        duva_info_t &entry = trk->info[n];
        if (duva_key_is(entry.key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
            duva_value_destruct(&entry.value);
            // No directive, but the entry may still end the array.
            entry.flags &= DUVA_INFO_ARRAY_END;
            duva_value_load(&entry.value, &status, DUVA_STATUS);
            return true;
        }
    }
    return false;
}

void disarm_tracker(duva_server_trkr_t *trk)
{
    if (trk->event_active) {
        event_del(&trk->ev);
        trk->event_active = false;
    }
}

duva_status_t store_gathered(duva_server_trkr_t *trk, const char *data, size_t ndata,
                             int32_t collect_type)
{
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    duva_status_t rc = duva_gds_base_own_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    std::vector<duva_gds_base_module_t *> done;
    duva_server_caddy_t *cd;
    DUVA_LIST_FOREACH(cd, &trk->local_cbs, duva_server_caddy_t)
    {
        duva_namespace_t *ns = (nullptr == cd->peer) ? nullptr : cd->peer->nptr;
        if (nullptr == ns || nullptr == ns->gds || nullptr == ns->gds->store_modex) {
            continue;
        }
        bool seen = false;
        for (duva_gds_base_module_t *m : done) {
            seen = seen || 0 == strcmp(m->name, ns->gds->name);
        }
        if (seen) {
            continue;
        }
        done.push_back(ns->gds);
        // A buffer laid over the bytes, detached again before it is
        // destructed: the bytes stay the caller's.
        duva_buffer_t buf;
        duva_server_lay_buffer(&buf, type, data, ndata);
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE MODEX WITH %s", __FILE__,
                            __LINE__, ns->gds->name);
        rc = ns->gds->store_modex(ns, &buf, &trk->nslist, collect_type);
        buf.base_ptr = buf.pack_ptr = buf.unpack_ptr = nullptr;
        buf.bytes_used = buf.bytes_allocated = 0;
        DUVA_DESTRUCT(&buf);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Keeps each process a participant list names once, where it was first
// named: a repeated entry goes, and so does a rank whose whole job the list
// names too. A collective counts each participant once and admits each
// once, so a list naming one twice would wait for an arrival that never
// comes, and would not meet the same list written without the repeat.
bool keep_distinct(duva_proc_t *procs, size_t *nprocs)
{
    try {
        const auto nspace_of = [](const duva_proc_t &p) {
            return std::string(p.nspace, strnlen(p.nspace, sizeof(p.nspace)));
        };
        std::unordered_set<std::string> whole;
        for (size_t i = 0; i < *nprocs; ++i) {
            if (DUVA_RANK_WILDCARD == procs[i].rank) {
                whole.insert(nspace_of(procs[i]));
            }
        }
        std::unordered_set<std::string> seen;
        size_t kept = 0;
        for (size_t i = 0; i < *nprocs; ++i) {
            std::string name = nspace_of(procs[i]);
            if (DUVA_RANK_WILDCARD != procs[i].rank && 0 < whole.count(name)) {
                continue;
            }
            name.push_back('\0');
            name.append(std::to_string(procs[i].rank));
            if (seen.insert(std::move(name)).second) {
                procs[kept++] = procs[i];
            }
        }
        *nprocs = kept;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

duva_status_t unpack_participants(duva_peer_t *peer, duva_buffer_t *msg, duva_proc_t **procs,
                                  size_t *nprocs)
{
    const duva_status_t rc = unpack_counted(peer, msg, DUVA_PROC, procs, nprocs);
    if (DUVA_SUCCESS == rc && 0 == *nprocs) {
        return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
    }
    if (DUVA_SUCCESS == rc && !keep_distinct(*procs, nprocs)) {
        free(*procs);
        *procs = nullptr;
        *nprocs = 0;
        return DUVA_REPORTED(DUVA_ERR_NOMEM);
    }
    return rc;
}

duva_status_t unpack_collective_info(duva_peer_t *peer, duva_buffer_t *msg, duva_info_t **info,
                                     size_t *ninfo)
{
    size_t ni = 0;
    const duva_status_t rc = unpack_infos(peer, msg, info, &ni, 1);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The status entry is the server's own: a copy among the requester's
    // directives is dropped, so that the one appended below is the only one.
    size_t kept = 0;
    for (size_t n = 0; n < ni; ++n) {
        duva_info_t &entry = (*info)[n];
        if (duva_key_is(entry.key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
            duva_value_destruct(&entry.value);
        } else if (kept != n) {
            // The value moves bit for bit; the slot it left is cleared.
            memcpy(&(*info)[kept++], &entry, sizeof(entry));
        } else {
            ++kept;
        }
    }
    if (kept != ni) {
        memset(&(*info)[kept], 0, (ni - kept) * sizeof(duva_info_t));
        ni = kept;
    }
    duva_info_t &st = (*info)[ni];
    snprintf(st.key, sizeof(st.key), "%s", DUVA_LOCAL_COLLECTIVE_STATUS);
    const duva_status_t zero = DUVA_SUCCESS;
    duva_value_load(&st.value, &zero, DUVA_STATUS);
    st.flags |= DUVA_INFO_ARRAY_END;
    *ninfo = ni + 1;
    return DUVA_SUCCESS;
}

duva_rank_info_t *find_rank(duva_namespace_t *ns, duva_rank_t rank)
{
    duva_rank_info_t *ri;
    DUVA_LIST_FOREACH(ri, &ns->ranks, duva_rank_info_t)
    {
        if (ri->pname.rank == rank) {
            return ri;
        }
    }
    return nullptr;
}

duva_gds_base_module_t *own_gds()
{
    if (nullptr == duva_globals.mypeer || nullptr == duva_globals.mypeer->nptr) {
        return nullptr;
    }
    return duva_globals.mypeer->nptr->gds;
}

void free_bytes(void *bytes)
{
    free(bytes);
}

void keep_host_bytes(duva_status_t &status, const char *&data, size_t &ndata,
                     duva_release_cbfunc_t &relfn, void *&relcbd)
{
    if (nullptr != relfn || nullptr == data || 0 == ndata) {
        return;
    }
    char *copy = static_cast<char *>(malloc(ndata));
    if (nullptr == copy) {
        status = DUVA_ERR_NOMEM;
        data = nullptr;
        ndata = 0;
        return;
    }
    memcpy(copy, data, ndata);
    data = copy;
    relfn = free_bytes;
    relcbd = copy;
}

// Reads a fence request's participants, groups expanded. On success the
// caller owns *procs_out; on failure nothing is handed out.
duva_status_t unpack_fence_procs(duva_peer_t *peer, duva_buffer_t *msg, duva_proc_t **procs_out,
                                 size_t *nprocs_out)
{
    size_t nprocs = 0;
    duva_proc_t *procs = nullptr;
    duva_status_t rc = unpack_participants(peer, msg, &procs, &nprocs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    {
        duva_proc_t who;
        duva_ptl_base_peer_name(peer, &who);
        fence_log(2, "recvd fence from %s:%u with %d procs", who.nspace, who.rank,
                  static_cast<int>(nprocs));
    }
    rc = expand_groups(&procs, &nprocs);
    if (DUVA_SUCCESS != rc) {
        return fence_bad_request(procs, nullptr, 0, rc);
    }
    // A group's members may be named beside it.
    if (!keep_distinct(procs, &nprocs)) {
        return fence_bad_request(procs, nullptr, 0, DUVA_ERR_NOMEM);
    }
    if (!ranks_in_jobs(procs, nprocs)) {
        return fence_bad_request(procs, nullptr, 0, DUVA_ERR_BAD_PARAM);
    }
    *procs_out = procs;
    *nprocs_out = nprocs;
    return DUVA_SUCCESS;
}

// What a fence request's directives ask for.
struct FenceDirectives {
    bool collect = false;
    uint32_t tmo = 0;
};

// Reads a fence request's directives and appends the local collective
// status entry. On success the caller owns *info_out, *ninfo_out entries
// counting the appended one; on failure nothing is handed out.
duva_status_t unpack_fence_info(duva_peer_t *peer, duva_buffer_t *msg, duva_info_t **info_out,
                                size_t *ninfo_out, FenceDirectives *d)
{
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = unpack_collective_info(peer, msg, &info, &ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The appended status entry is the last.
    for (size_t n = 0; n + 1 < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_COLLECT_DATA)) {
            d->collect = duva_info_true(&info[n]);
        } else if (duva_key_is(info[n].key, DUVA_TIMEOUT)) {
            if (DUVA_SUCCESS != read_timeout(info[n].value, &d->tmo)) {
                return fence_bad_request(nullptr, info, ninfo, DUVA_ERR_BAD_PARAM);
            }
        }
    }
    *info_out = info;
    *ninfo_out = ninfo;
    return DUVA_SUCCESS;
}

} // namespace duva_server_data

extern "C" {

duva_status_t duva_server_fence_locally_complete(duva_server_trkr_t *trk,
                                                 duva_server_caddy_t *completing) noexcept
{
    if (nullptr == trk || !is_open_collective(trk) || trk->host_called) {
        return DUVA_ERR_NOT_FOUND;
    }
    fence_log(2, "fence LOCALLY complete");
    disarm_tracker(trk);
    note_departed(trk);
    auto fail = [trk, completing](duva_status_t rc) {
        if (nullptr != completing) {
            duva_list_remove_item(&trk->local_cbs, &completing->super);
        }
        trk->host_called = false;
        if (nullptr != trk->modexcbfunc) {
            trk->modexcbfunc(rc, nullptr, 0, trk, nullptr, nullptr);
        }
        return rc;
    };
    if (duva_server_globals.fence_localonly_opt && trk->local) {
        if (nullptr != trk->modexcbfunc) {
            trk->modexcbfunc(local_status(trk), nullptr, 0, trk, nullptr, nullptr);
        }
        return DUVA_SUCCESS;
    }
    if (nullptr == duva_host_server.fence_nb) {
        return fail(DUVA_ERR_NOT_SUPPORTED);
    }
    duva::ObjRef<duva_buffer_t> buf(DUVA_NEW(duva_buffer_t));
    if (!buf) {
        return fail(DUVA_ERR_NOMEM);
    }
    duva_status_t rc = duva_server_assemble_fence_blob(trk, buf.get());
    if (DUVA_SUCCESS != rc) {
        return fail(rc);
    }
    // The bytes pass to the host.
    duva_byte_object_t bo;
    take_bytes(buf.get(), &bo);
    buf.reset();
    trk->host_called = true;
    rc = duva_host_call<&duva_server_module_t::fence_nb>(trk->pcs, trk->npcs, trk->info, trk->ninfo,
                                                         bo.bytes, bo.size, trk->modexcbfunc, trk);
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        trk->host_called = false;
        if (nullptr != trk->modexcbfunc) {
            trk->modexcbfunc(local_status(trk), nullptr, 0, trk, nullptr, nullptr);
        }
        return DUVA_SUCCESS;
    }
    if (DUVA_SUCCESS != rc) {
        return fail(rc);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_server_fence(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                duva_modex_cbfunc_t modexcbfunc, duva_op_cbfunc_t) noexcept
{
    if (nullptr == cd || nullptr == cd->peer || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *peer = cd->peer;
    fence_log(2, "recvd FENCE");
    duva_proc_t *procs = nullptr;
    size_t nprocs = 0;
    duva_status_t rc = unpack_fence_procs(peer, msg, &procs, &nprocs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    FenceDirectives d;
    rc = unpack_fence_info(peer, msg, &info, &ninfo, &d);
    if (DUVA_SUCCESS != rc) {
        return fence_bad_request(procs, nullptr, 0, rc);
    }
    const bool collect = d.collect;

    duva_server_trkr_t *trk = get_tracker(nullptr, procs, nprocs, DUVA_FENCENB_CMD);
    rc = admit_participant(peer, procs, nprocs, trk);
    if (DUVA_SUCCESS != rc) {
        return fence_bad_request(procs, info, ninfo, rc);
    }
    if (nullptr != trk) {
        if (-1 != trk->collect_type && (collect ? 1 : 0) != trk->collect_type) {
            trk->collect_type = -1;
        }
    } else {
        trk = new_tracker(nullptr, procs, nprocs, DUVA_FENCENB_CMD);
        if (nullptr == trk) {
            DUVA_ERROR_LOG(DUVA_ERROR);
            return fence_bad_request(procs, info, ninfo, DUVA_ERROR);
        }
        trk->type = DUVA_FENCENB_CMD;
        trk->modexcbfunc = modexcbfunc;
        trk->collect_type = collect ? 1 : 0;
    }
    free(procs);
    if (nullptr == trk->info) {
        trk->info = info;
        trk->ninfo = ninfo;
    } else {
        free_info_array(info, ninfo);
    }
    duva_list_append(&trk->local_cbs, &cd->super);
    if (1 <= d.tmo && !trk->event_active) {
        duva_event_assign(&trk->ev, duva_globals.evbase, -1, 0, fence_timer_expired, trk);
        struct timeval tv = {static_cast<time_t>(d.tmo), 0};
        event_add(&trk->ev, &tv);
        trk->event_active = true;
    }
    if (trk->def_complete && !trk->host_called &&
        duva_list_get_size(&trk->local_cbs) == trk->nlocal) {
        return duva_server_fence_locally_complete(trk, cd);
    }
    return DUVA_SUCCESS;
}

void modex_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                  duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "server:modex_cbfunc called with %d bytes",
                    static_cast<int>(ndata));
    }
    auto *m = new (std::nothrow) ModexReply{};
    if (nullptr == m) {
        if (nullptr != relfn) {
            relfn(relcbd);
        }
        return;
    }
    m->status = status;
    m->data = data;
    m->ndata = ndata;
    m->trk = static_cast<duva_server_trkr_t *>(cbdata);
    m->relfn = relfn;
    m->relcbd = relcbd;
    keep_host_bytes(m->status, m->data, m->ndata, m->relfn, m->relcbd);
    duva_threadshift(&m->ev, nullptr, modex_reply_event, m);
}

} // extern "C"
