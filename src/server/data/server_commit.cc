/*
 * ABORT and COMMIT requests, and the release of everything that waited for
 * a process's committed data: the host's queued data requests and the get
 * requests of local clients.
 *
 * Threading: progress thread only.
 */
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "util/hash.h"
#include "util/output.h"

using namespace duva_server_data;

namespace
{

// One key-value of a commit, read before anything is stored.
struct Committed {
    duva_scope_t scope;
    duva_kval_t *kv; // reference
};

// Reads every block of a commit. Nothing is stored until the whole message
// has been read, so a damaged message leaves the store as it was.
duva_status_t read_commit(duva_peer_t *peer, duva_buffer_t *msg, std::vector<Committed> &out)
{
    for (;;) {
        duva_scope_t scope = 0;
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, msg, &scope, &cnt, DUVA_SCOPE);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        if (DUVA_LOCAL != scope && DUVA_REMOTE != scope && DUVA_GLOBAL != scope) {
            // A client commits only these three; anything else is damage.
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return DUVA_ERR_BAD_PARAM;
        }
        duva_buffer_t block;
        DUVA_CONSTRUCT(&block, duva_buffer_t);
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, msg, &block, &cnt, DUVA_BUFFER);
        if (DUVA_SUCCESS != rc) {
            DUVA_DESTRUCT(&block);
            DUVA_REPORT(rc);
            return rc;
        }
        for (;;) {
            duva::ObjRef<duva_kval_t> kv(DUVA_NEW(duva_kval_t));
            if (!kv) {
                DUVA_DESTRUCT(&block);
                return DUVA_ERR_NOMEM;
            }
            rc = duva_gds_base_read_kval(duva_peer_bfrops(peer), &block, kv.get());
            if (DUVA_SUCCESS != rc || nullptr == kv->key || nullptr == kv->value) {
                if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
                    break;
                }
                rc = (DUVA_SUCCESS == rc) ? DUVA_ERR_UNPACK_FAILURE : rc;
                DUVA_DESTRUCT(&block);
                DUVA_REPORT(rc);
                return rc;
            }
            // The store keeps what is committed for as long as the job
            // lives: a text or byte object is kept in one allocation with
            // its key-value.
            duva_kval_t *compact = duva_hash_compact_kval(kv.get());
            if (nullptr != compact) {
                kv.reset(compact);
            }
            out.push_back({scope, kv.get()});
            kv.release();
        }
        DUVA_DESTRUCT(&block);
    }
}

// A process commits a value put for every scope twice, once among its local
// and once among its remote data. Where a remote key-value is the same as a
// local one of the same commit, the stores keep that one key-value for both.
void share_equal_values(std::vector<Committed> &items)
{
    std::unordered_map<std::string_view, duva_kval_t *> local;
    for (const Committed &c : items) {
        if (DUVA_LOCAL == c.scope) {
            local[c.kv->key] = c.kv;
        }
    }
    if (local.empty()) {
        return;
    }
    for (Committed &c : items) {
        if (DUVA_REMOTE != c.scope) {
            continue;
        }
        const auto hit = local.find(c.kv->key);
        if (local.end() != hit && duva_hash_same_value(hit->second->value, c.kv->value)) {
            DUVA_RETAIN(hit->second);
            DUVA_RELEASE(c.kv);
            c.kv = hit->second;
        }
    }
}

duva_status_t store_one(duva_gds_base_module_t *gds, const duva_proc_t &proc, duva_scope_t scope,
                        duva_kval_t *kv)
{
    if (nullptr == gds || nullptr == gds->store) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    return gds->store(&proc, scope, kv);
}

} // namespace

namespace duva_server_data
{

void answer_host_request(duva_setup_caddy_t *cd, duva_status_t status)
{
    if (nullptr == cd->dmdxcbfunc) {
        return;
    }
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
    duva_gds_base_module_t *gds = own_gds();
    duva_status_t rc = status;
    if (DUVA_SUCCESS == rc) {
        rc = duva_gds_base_own_encoding(&bfrops, &type);
    }
    if (DUVA_SUCCESS == rc && (nullptr == gds || nullptr == gds->fetch)) {
        rc = DUVA_ERR_NOT_FOUND;
    }
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    if (DUVA_SUCCESS == rc) {
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__,
                            __LINE__, gds->name);
        rc = gds->fetch(&cd->proc, DUVA_REMOTE, true, nullptr, nullptr, 0, &kvs);
    }
    duva_buffer_t buf;
    DUVA_CONSTRUCT(&buf, duva_buffer_t);
    buf.type = type;
    if (DUVA_SUCCESS == rc) {
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, &kvs, duva_kval_t)
        {
            if (DUVA_SUCCESS == rc) {
                rc = bfrops->pack(&buf, kv, 1, DUVA_KVAL);
            }
        }
    }
    duva_list_release_and_destruct(&kvs);
    if (DUVA_SUCCESS == rc) {
        cd->dmdxcbfunc(DUVA_SUCCESS, buf.base_ptr, buf.bytes_used, cd->cbdata);
    } else {
        cd->dmdxcbfunc(rc, nullptr, 0, cd->cbdata);
    }
    DUVA_DESTRUCT(&buf);
}

void serve_remote_pending(const std::function<bool(const duva_proc_t &)> &matches,
                          duva_status_t status)
{
    duva_dmdx_remote_t *dm;
    duva_dmdx_remote_t *next;
    DUVA_LIST_FOREACH_SAFE(dm, next, &duva_server_globals.remote_pnd, duva_dmdx_remote_t)
    {
        duva_setup_caddy_t *cd = dm->cd;
        if (nullptr == cd || !matches(cd->proc)) {
            continue;
        }
        duva_list_remove_item(&duva_server_globals.remote_pnd, &dm->super);
        answer_host_request(cd, status);
        DUVA_RELEASE(dm);
    }
}

} // namespace duva_server_data

extern "C" {

duva_status_t duva_server_abort(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                void *cbdata) noexcept
{
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "recvd ABORT");
    }
    duva_status_t status = DUVA_SUCCESS;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &status, &cnt, DUVA_STATUS);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *text = nullptr;
    cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &text, &cnt, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        // A text count above one fails after the first text was read.
        free(text);
        return rc;
    }
    size_t nprocs = 0;
    duva_proc_t *procs = nullptr;
    rc = unpack_counted(peer, msg, DUVA_PROC, &procs, &nprocs);
    if (DUVA_SUCCESS != rc) {
        free(text);
        return rc;
    }
    duva_proc_t me;
    duva_ptl_base_peer_name(peer, &me);
    void *obj = (nullptr != peer->info) ? peer->info->server_object : nullptr;
    rc = duva_host_call<&duva_server_module_t::abort>(&me, obj, status, text, procs, nprocs, cbfunc,
                                                      cbdata);
    // The host copies what it keeps.
    free(procs);
    free(text);
    return rc;
}

duva_status_t duva_server_commit(duva_peer_t *peer, duva_buffer_t *msg) noexcept
{
    if (nullptr == peer || nullptr == peer->nptr || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_proc_t proc;
    duva_ptl_base_peer_name(peer, &proc);
    if (2 <= duva_server_globals.fence_verbose) {
        duva_output(duva_server_globals.fence_output, "%s:%d EXECUTE COMMIT FOR %s:%d",
                    duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank), proc.nspace,
                    static_cast<int>(proc.rank));
    }
    const auto is_proc = [&proc](const duva_proc_t &p) {
        return p.rank == proc.rank && 0 == strncmp(p.nspace, proc.nspace, DUVA_MAX_NSLEN);
    };
    std::vector<Committed> items;
    duva_status_t rc = read_commit(peer, msg, items);
    if (DUVA_SUCCESS == rc) {
        share_equal_values(items);
        for (const Committed &c : items) {
            if (DUVA_LOCAL == c.scope || DUVA_GLOBAL == c.scope) {
                rc = store_one(peer->nptr->gds, proc, c.scope, c.kv);
            }
            if (DUVA_SUCCESS == rc && (DUVA_REMOTE == c.scope || DUVA_GLOBAL == c.scope)) {
                rc = store_one(own_gds(), proc, c.scope, c.kv);
            }
            if (DUVA_SUCCESS != rc) {
                DUVA_REPORT(rc);
                break;
            }
        }
    }
    for (Committed &c : items) {
        DUVA_RELEASE(c.kv);
    }
    if (DUVA_SUCCESS != rc) {
        // Nobody waits for ever on a commit that failed: the waiters hear
        // the failure, while the process stays uncommitted.
        serve_remote_pending(is_proc, rc);
        (void) resolve_local_requests(peer->nptr, proc.rank, rc, nullptr);
        return rc;
    }
    if (nullptr != peer->info) {
        peer->info->committed = true;
    }
    ++peer->commit_cnt;
    serve_remote_pending(is_proc, DUVA_SUCCESS);
    return resolve_local_requests(peer->nptr, proc.rank, DUVA_SUCCESS, nullptr);
}

duva_status_t resolve_local_requests(duva_namespace_t *ns, duva_rank_t rank, duva_status_t status,
                                     duva_dmdx_local_t *trk) noexcept
{
    if (nullptr == trk) {
        if (nullptr == ns) {
            return DUVA_SUCCESS;
        }
        duva_dmdx_local_t *lcd;
        DUVA_LIST_FOREACH(lcd, &duva_server_globals.local_reqs, duva_dmdx_local_t)
        {
            if (lcd->proc.rank == rank && same_nspace(lcd->proc.nspace, ns->nspace)) {
                trk = lcd;
                break;
            }
        }
        if (nullptr == trk) {
            return DUVA_SUCCESS;
        }
    }
    // Off the list first: a completion must not find it again.
    duva_list_remove_item(&duva_server_globals.local_reqs, &trk->super);
    duva_dmdx_request_t *req;
    while (nullptr != (req = reinterpret_cast<duva_dmdx_request_t *>(
                           duva_list_remove_first(&trk->loc_reqs)))) {
        if (req->event_active) {
            event_del(&req->ev);
            req->event_active = false;
        }
        duva_status_t rc = status;
        if (DUVA_SUCCESS == rc && nullptr != ns) {
            // Each answer is packed for its own requester, whose caddy is
            // the request's completion data.
            auto *cd = static_cast<duva_server_caddy_t *>(req->cbdata);
            const char *mine = (nullptr != cd && nullptr != cd->peer && nullptr != cd->peer->nptr)
                                   ? cd->peer->nptr->nspace
                                   : nullptr;
            // Answered in the scope a get made now would use: for a peer
            // of the process's own namespace, local data of a process on
            // this node and remote data of one elsewhere (whose data the
            // host brought), since remote scope alone would withhold a
            // local process's local keys from a local peer that merely
            // asked before the commit; for a peer of another namespace,
            // every scope.
            const bool other_nspace = !same_nspace(ns->nspace, mine);
            const bool here = 0 != ns->nlocalprocs &&
                              (ns->nlocalprocs == ns->nprocs || nullptr != find_rank(ns, rank));
            const duva_scope_t scope = other_nspace ? DUVA_GLOBAL : here ? DUVA_LOCAL : DUVA_REMOTE;
            rc = (nullptr == cd || nullptr == cd->peer)
                     ? DUVA_ERR_BAD_PARAM
                     : answer_get_request(ns, rank, cd, other_nspace, scope, req->cbfunc,
                                          req->cbdata);
        }
        if (DUVA_SUCCESS != rc && nullptr != req->cbfunc) {
            req->cbfunc(rc, nullptr, 0, req->cbdata, nullptr, nullptr);
        }
        DUVA_RELEASE(req);
    }
    DUVA_RELEASE(trk);
    return DUVA_SUCCESS;
}

} // extern "C"
