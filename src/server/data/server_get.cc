/*
 * GET requests and direct data requests: answers from the data held, local
 * trackers that hold requests until a process commits (or a time-out), the
 * host's direct_modex for processes on other nodes and its answer, and the
 * host's own requests for the data of this node's processes.
 *
 * Threading: progress thread only, except dmodex_host_cbfunc and
 * DUVa_server_dmodex_request, which only copy their arguments and shift.
 */
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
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
#include "server/data/server_dmodex.h"
#include "server/core/server_host.h"
#include "server/core/server_init.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"

using namespace duva_server_data;

namespace
{

// Without "duva.timeout", a get for a local process that has not committed
// waits this long.
constexpr uint32_t kDefaultGetTimeout = 2;

__attribute__((format(printf, 2, 3))) void get_log(int level, const char *fmt, ...)
{
    if (level <= duva_server_globals.get_verbose) {
        va_list ap;
        va_start(ap, fmt);
        duva_output_va(duva_server_globals.get_output, fmt, ap);
        va_end(ap);
    }
}

// Whether get_log writes at this level: names are printed only for a
// message that is written, as every get passes here.
bool get_logs(int level)
{
    return level <= duva_server_globals.get_verbose;
}

const char *own_name()
{
    return duva_util_print_name_args(&duva_globals.myid);
}

// A buffer's bytes handed over; the buffer is left empty.
duva_byte_object_t take_bytes(duva_buffer_t *b)
{
    duva_byte_object_t bo;
    bo.bytes = b->base_ptr;
    bo.size = b->bytes_used;
    b->base_ptr = b->pack_ptr = b->unpack_ptr = nullptr;
    b->bytes_used = b->bytes_allocated = 0;
    return bo;
}

duva_status_t fetch(duva_gds_base_module_t *gds, const duva_proc_t &proc, duva_scope_t scope,
                    const char *key, duva_info_t *info, size_t ninfo, duva_list_t *kvs)
{
    if (nullptr == gds || nullptr == gds->fetch) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    return gds->fetch(&proc, scope, false, key, info, ninfo, kvs);
}

duva_status_t fetch(duva_gds_base_module_t *gds, const duva_proc_t &proc, duva_scope_t scope,
                    const char *key, duva_server_caddy_t *cd, duva_list_t *kvs)
{
    return fetch(gds, proc, scope, key, cd->info, cd->ninfo, kvs);
}

// The status a fetch of key would give (with the qualifiers info), without
// keeping what it finds: a store that can tell answers without copying the
// values.
duva_status_t key_found(duva_gds_base_module_t *gds, const duva_proc_t &proc, duva_scope_t scope,
                        const char *key, duva_info_t *info, size_t ninfo)
{
    if (nullptr != gds && nullptr != gds->exists && nullptr != key) {
        return gds->exists(&proc, scope, key, info, ninfo);
    }
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    const duva_status_t rc = fetch(gds, proc, scope, key, info, ninfo, &kvs);
    duva_list_release_items(&kvs);
    DUVA_DESTRUCT(&kvs);
    return rc;
}

duva_status_t key_found(duva_gds_base_module_t *gds, const duva_proc_t &proc, duva_scope_t scope,
                        const char *key, duva_server_caddy_t *cd)
{
    return key_found(gds, proc, scope, key, cd->info, cd->ninfo);
}

// Packs the block bytes as the requester expects them: inside one
// DUVA_BUFFER for a version-1 requester, otherwise as they are.
duva_status_t pack_block(duva_peer_t *peer, duva_buffer_t *out, duva_buffer_t *block,
                         bool as_byte_object_of_buffer)
{
    duva_status_t rc;
    if (1 == peer->proc_type.major) {
        if (as_byte_object_of_buffer) {
            duva_buffer_t wrap;
            DUVA_CONSTRUCT(&wrap, duva_buffer_t);
            DUVA_BFROPS_PACK(rc, peer, &wrap, block, 1, DUVA_BUFFER);
            if (DUVA_SUCCESS == rc) {
                duva_byte_object_t bo{wrap.base_ptr, wrap.bytes_used};
                DUVA_BFROPS_PACK(rc, peer, out, &bo, 1, DUVA_BYTE_OBJECT);
            }
            DUVA_DESTRUCT(&wrap);
            return rc;
        }
        DUVA_BFROPS_PACK(rc, peer, out, block, 1, DUVA_BUFFER);
        return rc;
    }
    duva_byte_object_t bo{block->base_ptr, block->bytes_used};
    DUVA_BFROPS_PACK(rc, peer, out, &bo, 1, DUVA_BYTE_OBJECT);
    return rc;
}

// The namespace's job-level data as a job-data block; nothing when none is
// held.
duva_status_t pack_job_block(const char *nspace, duva_server_caddy_t *cd, duva_buffer_t *buf)
{
    duva_gds_base_module_t *gds = own_gds();
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    duva_string_copy(proc.nspace, nspace, sizeof(proc.nspace));
    proc.rank = DUVA_RANK_WILDCARD;
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    duva_status_t rc = fetch(gds, proc, DUVA_INTERNAL, nullptr, cd, &kvs);
    if (DUVA_SUCCESS != rc || duva_list_is_empty(&kvs)) {
        duva_list_release_items(&kvs);
        DUVA_DESTRUCT(&kvs);
        return DUVA_SUCCESS;
    }
    duva_buffer_t block;
    DUVA_CONSTRUCT(&block, duva_buffer_t);
    block.type = duva_peer_buffer_type(cd->peer);
    rc = (nullptr == gds->assemble_req) ? DUVA_SUCCESS
                                        : gds->assemble_req(cd->peer, &proc, &kvs, &block);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
    } else {
        rc = pack_block(cd->peer, buf, &block, true);
    }
    DUVA_DESTRUCT(&block);
    duva_list_release_items(&kvs);
    DUVA_DESTRUCT(&kvs);
    return rc;
}

// About the bytes the key-values take packed with the process name ahead:
// the block is made that large at once instead of growing as it is packed
// (a guess too small only means it grows as before).
size_t packed_room(const duva_proc_t &proc, duva_list_t *kvs)
{
    constexpr size_t kPerItem = 24; // type tags, lengths, a scalar
    size_t room = strnlen(proc.nspace, sizeof(proc.nspace)) + 2 * kPerItem;
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
    {
        room += kPerItem + ((nullptr == kv->key) ? 0 : strlen(kv->key));
        if (nullptr == kv->value) {
            continue;
        }
        if (DUVA_BYTE_OBJECT == kv->value->type || DUVA_COMPRESSED_BYTE_OBJECT == kv->value->type) {
            room += kv->value->data.bo.size;
        } else if (DUVA_STRING == kv->value->type && nullptr != kv->value->data.string) {
            room += strlen(kv->value->data.string);
        }
    }
    return room;
}

// Hands the answer buffer's bytes to the completion, which frees them
// through the release function.
void deliver(duva_buffer_t *ans, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    duva_byte_object_t bo = take_bytes(ans);
    cbfunc(DUVA_SUCCESS, bo.bytes, bo.size, cbdata, free_bytes, bo.bytes);
}

// ---- Held requests ----

void get_timeout(int, short, void *cbdata)
{
    auto *req = static_cast<duva_dmdx_request_t *>(cbdata);
    get_log(2, "ALERT: get timeout fired");
    req->event_active = false;
    duva_modex_cbfunc_t cbfunc = req->cbfunc;
    void *data = req->cbdata;
    // The tracker stays until it is resolved.
    duva_list_remove_item(&req->lcd->loc_reqs, &req->super);
    DUVA_RELEASE(req);
    if (nullptr != cbfunc) {
        cbfunc(DUVA_ERR_TIMEOUT, nullptr, 0, data, nullptr, nullptr);
    }
}

duva_status_t copy_info(const duva_info_t *info, size_t ninfo, duva_info_t **out)
{
    *out = nullptr;
    if (0 == ninfo) {
        return DUVA_SUCCESS;
    }
    auto *copy = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
    if (nullptr == copy) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t n = 0; n < ninfo; ++n) {
        memcpy(copy[n].key, info[n].key, sizeof(copy[n].key));
        copy[n].key[DUVA_MAX_KEYLEN] = '\0';
        copy[n].flags = info[n].flags;
        if (DUVA_SUCCESS != duva_value_xfer(&copy[n].value, &info[n].value)) {
            free_info_array(copy, n);
            return DUVA_ERR_NOMEM;
        }
    }
    *out = copy;
    return DUVA_SUCCESS;
}

// What a get held for a process of another node asks of the host: the
// key (nullptr: all the process's data) and the get's time-out as its
// attributes give it (kNoTimeoutGiven when they give none).
struct RemoteAsk {
    const char *key = nullptr;
    uint32_t timeout = 0;
};
constexpr uint32_t kNoTimeoutGiven = UINT32_MAX;

// Whether the held tracker l serves a get for (nspace, rank) that asks
// the host for remote (nullptr: a get of a process of this node).
bool serves(const duva_dmdx_local_t *l, const char *nspace, duva_rank_t rank,
            const RemoteAsk *remote)
{
    if (l->proc.rank != rank || !same_nspace(l->proc.nspace, nspace)) {
        return false;
    }
    if (nullptr == remote || !l->remote) {
        return true;
    }
    const bool same_key = (nullptr == remote->key)
                              ? nullptr == l->key
                              : nullptr != l->key && 0 == strcmp(l->key, remote->key);
    return same_key && l->timeout == remote->timeout;
}

duva_status_t hold_get_request(const char *nspace, duva_rank_t rank, duva_server_caddy_t *cd,
                               bool immediate, duva_modex_cbfunc_t cbfunc, void *cbdata,
                               uint32_t timeout, duva_dmdx_local_t **out,
                               const RemoteAsk *remote = nullptr)
{
    if (immediate) {
        get_log(2, "%s:%d CLIENT REQUESTED IMMEDIATE", __FILE__, __LINE__);
        return DUVA_ERR_NOT_AVAILABLE;
    }
    duva_status_t result = DUVA_SUCCESS;
    duva_dmdx_local_t *lcd = nullptr;
    duva_dmdx_local_t *l;
    DUVA_LIST_FOREACH(l, &duva_server_globals.local_reqs, duva_dmdx_local_t)
    {
        if (serves(l, nspace, rank, remote)) {
            lcd = l;
            break;
        }
    }
    // A tracker made here is listed once its first request exists.
    duva::ObjRef<duva_dmdx_local_t> made;
    if (nullptr == lcd) {
        made.reset(DUVA_NEW(duva_dmdx_local_t));
        if (!made) {
            return DUVA_ERR_NOMEM;
        }
        snprintf(made->proc.nspace, sizeof(made->proc.nspace), "%s", nspace);
        made->proc.rank = rank;
        if (DUVA_SUCCESS != copy_info(cd->info, cd->ninfo, &made->info)) {
            return DUVA_ERR_NOMEM;
        }
        made->ninfo = (nullptr == made->info) ? 0 : cd->ninfo;
        if (nullptr != remote) {
            made->remote = true;
            made->timeout = remote->timeout;
            if (nullptr != remote->key && nullptr == (made->key = strdup(remote->key))) {
                return DUVA_ERR_NOMEM;
            }
        }
        lcd = made.get();
        result = DUVA_ERR_NOT_FOUND;
    }
    auto *req = DUVA_NEW(duva_dmdx_request_t);
    if (nullptr == req) {
        return DUVA_ERR_NOMEM;
    }
    if (made) {
        duva_list_append(&duva_server_globals.local_reqs, &made.release()->super);
    }
    DUVA_RETAIN(lcd);
    req->lcd = lcd;
    req->cbfunc = cbfunc;
    req->cbdata = cbdata;
    duva_list_append(&lcd->loc_reqs, &req->super);
    get_log(2, "%s:%d TRACKER CREATED - WAITING", __FILE__, __LINE__);
    if (1 <= timeout) {
        duva_event_assign(&req->ev, duva_globals.evbase, -1, 0, get_timeout, req);
        struct timeval tv = {static_cast<time_t>(timeout), 0};
        event_add(&req->ev, &tv);
        req->event_active = true;
    }
    *out = lcd;
    return result;
}

// Removes a local tracker whose requests will not be answered through it
// (their requester is answered by the caller).
void drop_tracker(duva_dmdx_local_t *lcd)
{
    duva_list_remove_item(&duva_server_globals.local_reqs, &lcd->super);
    // Each request holds a reference to the tracker: they go first.
    duva_list_item_t *req;
    while (nullptr != (req = duva_list_remove_first(&lcd->loc_reqs))) {
        DUVA_RELEASE(req);
    }
    DUVA_RELEASE(lcd);
}

bool is_held(const duva_dmdx_local_t *lcd)
{
    duva_dmdx_local_t *l;
    DUVA_LIST_FOREACH(l, &duva_server_globals.local_reqs, duva_dmdx_local_t)
    {
        if (l == lcd) {
            return true;
        }
    }
    return false;
}

// ---- The host's direct data requests ----

struct DmdxReply {
    duva_event_t ev;
    duva_status_t status = DUVA_ERROR;
    const char *data = nullptr;
    size_t ndata = 0;
    duva_dmdx_local_t *lcd = nullptr; // the reference kept for the host
    duva_release_cbfunc_t relfn = nullptr;
    void *relcbd = nullptr;
};

void dmodex_host_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd);
void dmodex_reply_event(DmdxReply *r);

// Asks the host for the tracker's process. 0 when the host will answer;
// the tracker then carries one more reference until it does.
duva_status_t ask_host(duva_dmdx_local_t *lcd, const duva_info_t *info, size_t ninfo)
{
    DUVA_RETAIN(lcd);
    duva::ObjRef<duva_dmdx_local_t> ref(lcd);
    const duva_status_t rc = duva_host_call<&duva_server_module_t::direct_modex>(
        &lcd->proc, info, ninfo, dmodex_host_cbfunc, static_cast<void *>(lcd));
    if (DUVA_SUCCESS == rc) {
        // The host holds it until it answers.
        ref.release();
    }
    return rc;
}

void dmodex_host_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd)
{
    auto *r = new (std::nothrow) DmdxReply;
    if (nullptr == r) {
        // The request stays held; its time-out (if any) answers it.
        if (nullptr != relfn) {
            relfn(relcbd);
        }
        return;
    }
    r->status = status;
    r->data = data;
    r->ndata = ndata;
    r->lcd = static_cast<duva_dmdx_local_t *>(cbdata);
    r->relfn = relfn;
    r->relcbd = relcbd;
    keep_host_bytes(r->status, r->data, r->ndata, r->relfn, r->relcbd);
    if (nullptr != r->lcd) {
        get_log(2, "[%s:%d] queue dmdx reply for %s:%u", __FILE__, __LINE__, r->lcd->proc.nspace,
                r->lcd->proc.rank);
    }
    duva_threadshift(
        &r->ev, nullptr,
        [](int, short, void *arg) { dmodex_reply_event(static_cast<DmdxReply *>(arg)); }, r);
}

// The namespace record of a process the host returned data for, added when
// the process lives only on another node; nullptr when it cannot be made.
duva_namespace_t *nspace_for_reply(const char *name)
{
    duva_namespace_t *ns = duva_find_nspace(name);
    if (nullptr != ns) {
        return ns;
    }
    duva::ObjRef<duva_namespace_t> made(DUVA_NEW(duva_namespace_t));
    if (!made || nullptr == (made->nspace = strdup(name))) {
        return nullptr;
    }
    // Known only from another node: no local processes here until the host
    // registers the namespace.
    made->nlocalprocs = 0;
    ns = made.release();
    duva_list_append(&duva_globals.nspaces, &ns->super);
    return ns;
}

// The data-store modules of the tracker's requesters, each once; the
// server's own when no requester names one.
std::vector<duva_gds_base_module_t *> requester_stores(duva_dmdx_local_t *lcd)
{
    std::vector<duva_gds_base_module_t *> mods;
    duva_dmdx_request_t *req;
    DUVA_LIST_FOREACH(req, &lcd->loc_reqs, duva_dmdx_request_t)
    {
        auto *cd = static_cast<duva_server_caddy_t *>(req->cbdata);
        duva_gds_base_module_t *m = (nullptr != cd && nullptr != cd->peer &&
                                     nullptr != cd->peer->nptr && nullptr != cd->peer->nptr->gds)
                                        ? cd->peer->nptr->gds
                                        : own_gds();
        bool seen = false;
        for (auto *x : mods) {
            seen = seen || x == m;
        }
        if (!seen && nullptr != m) {
            mods.push_back(m);
        }
    }
    if (mods.empty() && nullptr != own_gds()) {
        mods.push_back(own_gds());
    }
    return mods;
}

// Stores every value of the host's data for `proc` in one data-store module;
// 0 or the first failure. The data stays the host's.
duva_status_t store_host_data(duva_gds_base_module_t *m, duva_bfrops_module_t *bfrops,
                              duva_bfrop_buffer_type_t type, const duva_proc_t *proc,
                              duva_scope_t scope, const char *data, size_t ndata)
{
    duva_status_t status = DUVA_SUCCESS;
    duva_buffer_t buf;
    duva_server_lay_buffer(&buf, type, data, ndata);
    for (;;) {
        duva::ObjRef<duva_kval_t> kv(DUVA_NEW(duva_kval_t));
        if (!kv) {
            status = DUVA_ERR_NOMEM;
            break;
        }
        duva_status_t rc = duva_gds_base_read_kval(bfrops, &buf, kv.get());
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            break;
        }
        if (DUVA_SUCCESS == rc) {
            duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s", __FILE__,
                                __LINE__, m->name);
            rc = m->store(proc, scope, kv.get());
        }
        if (DUVA_SUCCESS != rc) {
            if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
            status = rc;
            break;
        }
    }
    // The bytes are borrowed: the buffer must not free them.
    buf.base_ptr = buf.pack_ptr = buf.unpack_ptr = nullptr;
    buf.bytes_used = buf.bytes_allocated = 0;
    DUVA_DESTRUCT(&buf);
    return status;
}

// The host's answer on the progress thread: the data is stored once per
// data-store module of the requesters and every waiting request answered.
void dmodex_reply_event(DmdxReply *r)
{
    duva_dmdx_local_t *lcd = r->lcd;
    auto finish = [r] {
        if (nullptr != r->relfn) {
            r->relfn(r->relcbd);
        }
        if (nullptr != r->lcd) {
            DUVA_RELEASE(r->lcd);
        }
        delete r;
    };
    if (nullptr == lcd) {
        finish();
        return;
    }
    get_log(2, "[%s:%d] process dmdx reply from %s:%u", __FILE__, __LINE__, lcd->proc.nspace,
            lcd->proc.rank);
    if (!is_held(lcd)) {
        // Resolved meanwhile (a commit, or a second answer): nothing waits.
        finish();
        return;
    }
    duva_namespace_t *ns = nspace_for_reply(lcd->proc.nspace);
    if (nullptr == ns) {
        (void) resolve_local_requests(nullptr, lcd->proc.rank, DUVA_ERR_NOMEM, lcd);
        finish();
        return;
    }
    duva_status_t status = r->status;
    if (DUVA_SUCCESS == status && nullptr != r->data && 0 < r->ndata) {
        duva_bfrops_module_t *bfrops = nullptr;
        duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
        status = duva_gds_base_own_encoding(&bfrops, &type);
        const duva_scope_t scope =
            (DUVA_RANK_WILDCARD == lcd->proc.rank) ? DUVA_INTERNAL : DUVA_REMOTE;
        for (auto *m : requester_stores(lcd)) {
            if (DUVA_SUCCESS != status) {
                break;
            }
            status = store_host_data(m, bfrops, type, &lcd->proc, scope, r->data, r->ndata);
        }
    }
    (void) resolve_local_requests(ns, lcd->proc.rank, status, lcd);
    finish();
}

// Holds a request for a process this server does not serve, asking the host
// when it is the first for that process. The returned status is the
// handler's.
duva_status_t hold_for_remote(const char *nspace, duva_rank_t rank, bool target_local,
                              const char *key, duva_server_caddy_t *cd, bool immediate,
                              duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    // Gets asking for other keys, or with other time-outs, ask the host
    // each on their own: one's answer or time-out is not the other's.
    RemoteAsk ask;
    ask.key = key;
    ask.timeout = kNoTimeoutGiven;
    for (size_t n = 0; n < cd->ninfo; ++n) {
        uint32_t secs = 0;
        if (duva_key_is(cd->info[n].key, DUVA_TIMEOUT) &&
            DUVA_SUCCESS == duva_value_get_uint32(&cd->info[n].value, &secs)) {
            ask.timeout = secs;
        }
    }
    duva_dmdx_local_t *lcd = nullptr;
    duva_status_t rc = hold_get_request(nspace, rank, cd, immediate, cbfunc, cbdata, 0, &lcd,
                                        target_local ? nullptr : &ask);
    if (DUVA_SUCCESS == rc) {
        return DUVA_SUCCESS; // the host was asked already
    }
    if (DUVA_ERR_NOT_AVAILABLE == rc) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_ERR_NOT_FOUND != rc) {
        return rc;
    }
    if (target_local) {
        return DUVA_SUCCESS; // waits for the commit
    }
    if (nullptr == duva_host_server.direct_modex) {
        get_log(2, "%s:%d NO SERVER SUPPORT", __FILE__, __LINE__);
        drop_tracker(lcd);
        return DUVA_ERR_NOT_FOUND;
    }
    // The host hears which key is wanted and which process asks.
    const size_t extra = (nullptr == key) ? 1 : 2;
    auto *info = static_cast<duva_info_t *>(calloc(cd->ninfo + extra, sizeof(duva_info_t)));
    if (nullptr == info) {
        drop_tracker(lcd);
        return DUVA_ERR_NOMEM;
    }
    if (0 < cd->ninfo) {
        memcpy(info, cd->info, cd->ninfo * sizeof(duva_info_t));
    }
    if (nullptr != key) {
        snprintf(info[cd->ninfo].key, sizeof(info[cd->ninfo].key), "%s", DUVA_REQUIRED_KEY);
        duva_value_load(&info[cd->ninfo].value, key, DUVA_STRING);
        ++cd->ninfo;
    }
    duva_proc_t requester;
    duva_ptl_base_peer_name(cd->peer, &requester);
    snprintf(info[cd->ninfo].key, sizeof(info[cd->ninfo].key), "%s", DUVA_SERVER_DMODEX_REQUESTER);
    duva_value_load(&info[cd->ninfo].value, &requester, DUVA_PROC);
    ++cd->ninfo;
    free(cd->info); // the values moved to the new array
    cd->info = info;
    rc = ask_host(lcd, cd->info, cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        drop_tracker(lcd);
    }
    return rc;
}

struct GetRequest {
    char *nspace = nullptr;
    duva_rank_t rank = DUVA_RANK_UNDEF;
    char *key = nullptr;
    bool has_key = false;
    bool immediate = false;
    bool refresh = false;
    bool scope_given = false;
    duva_scope_t scope = 0;
    uint32_t timeout = 0;
    bool timeout_given = false;
    ~GetRequest()
    {
        free(nspace);
        free(key);
    }
};

duva_status_t read_request(duva_server_caddy_t *cd, duva_buffer_t *msg, GetRequest &g)
{
    duva_peer_t *peer = cd->peer;
    duva_status_t rc;
    int32_t cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &g.nspace, &cnt, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == g.nspace) {
        g.nspace = strdup("");
        if (nullptr == g.nspace) {
            return DUVA_ERR_NOMEM;
        }
    } else if (DUVA_MAX_NSLEN < strlen(g.nspace)) {
        g.nspace[DUVA_MAX_NSLEN] = '\0';
    }
    cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &g.rank, &cnt, DUVA_PROC_RANK);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = unpack_infos(peer, msg, &cd->info, &cd->ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &g.key, &cnt, DUVA_STRING);
    if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
        g.has_key = false;
    } else if (DUVA_SUCCESS != rc) {
        return rc;
    } else {
        g.has_key = true;
    }
    for (size_t n = 0; n < cd->ninfo; ++n) {
        const duva_info_t &i = cd->info[n];
        if (duva_key_is(i.key, DUVA_IMMEDIATE)) {
            g.immediate = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_TIMEOUT)) {
            g.timeout_given = DUVA_SUCCESS == duva_value_get_uint32(&i.value, &g.timeout);
        } else if (duva_key_is(i.key, DUVA_GET_REFRESH_CACHE)) {
            g.refresh = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_DATA_SCOPE) &&
                   (DUVA_SCOPE == i.value.type || DUVA_UINT8 == i.value.type)) {
            g.scope_given = true;
            g.scope = (DUVA_SCOPE == i.value.type) ? i.value.data.scope : i.value.data.uint8;
        }
    }
    return DUVA_SUCCESS;
}

// A held request's outcome as the handler's result.
duva_status_t held_result(duva_status_t rc)
{
    if (DUVA_SUCCESS == rc || DUVA_ERR_NOT_FOUND == rc) {
        return DUVA_SUCCESS;
    }
    return (DUVA_ERR_NOT_AVAILABLE == rc) ? DUVA_ERR_NOT_FOUND : rc;
}

// Answers a request for a whole job (the wildcard rank) with the job's data.
duva_status_t answer_whole_job(duva_namespace_t *ns, duva_server_caddy_t *cd,
                               duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    duva_buffer_t ans;
    DUVA_CONSTRUCT(&ans, duva_buffer_t);
    ans.type = duva_peer_buffer_type(cd->peer);
    const duva_status_t rc = pack_job_block(ns->nspace, cd, &ans);
    if (DUVA_SUCCESS == rc) {
        deliver(&ans, cbfunc, cbdata);
    }
    DUVA_DESTRUCT(&ans);
    return rc;
}

// Whether rank, a process of this node, has gone: its connection was lost,
// or the host deregistered it (a namespace whose processes are all
// registered, and all of this node, keeps no record of a connected one that
// went). Such a process commits nothing more, so a get of data it did not
// leave is answered at once rather than held for a commit that cannot
// come. Asked only once the data is found missing.
bool owner_has_ended(duva_namespace_t *ns, duva_rank_t rank)
{
    // The special ranks lie beyond every job's size.
    if (!ns->all_registered || rank >= ns->nprocs) {
        return false;
    }
    const duva_rank_info_t *ri = find_rank(ns, rank);
    return (nullptr == ri) ? ns->nlocalprocs == ns->nprocs : ri->departed;
}

// Looks for the requested key before answering. Returns the handler's result
// when the lookup settles the request (answered, held or refused), nothing
// when the data is here and the answer can be assembled.
std::optional<duva_status_t> look_for_key(duva_namespace_t *ns, const GetRequest &g,
                                          const char *key, bool local, duva_server_caddy_t *cd,
                                          duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    duva_string_copy(proc.nspace, ns->nspace, sizeof(proc.nspace));
    proc.rank = g.rank;
    const duva_scope_t scope = g.scope_given ? g.scope : (local ? DUVA_LOCAL : DUVA_REMOTE);
    duva_status_t rc = key_found(own_gds(), proc, scope, key, cd);
    if (DUVA_ERR_OUTSIDE_SCOPE == rc) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_SUCCESS != rc && local) {
        rc = key_found(cd->peer->nptr->gds, proc, scope, key, cd);
        if (DUVA_SUCCESS == rc) {
            cbfunc(DUVA_SUCCESS, nullptr, 0, cbdata, nullptr, nullptr);
            return DUVA_SUCCESS;
        }
    }
    if (DUVA_SUCCESS == rc) {
        return std::nullopt;
    }
    if (local && owner_has_ended(ns, g.rank)) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (local) {
        duva_dmdx_local_t *lcd = nullptr;
        return held_result(hold_get_request(ns->nspace, g.rank, cd, g.immediate, cbfunc, cbdata,
                                            g.timeout_given ? g.timeout : kDefaultGetTimeout,
                                            &lcd));
    }
    return hold_for_remote(ns->nspace, g.rank, false, key, cd, g.immediate, cbfunc, cbdata);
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

} // namespace

extern "C" {

duva_status_t answer_get_request(duva_namespace_t *ns, duva_rank_t rank, duva_server_caddy_t *cd,
                                 bool diffnspace, duva_scope_t scope, duva_modex_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    if (nullptr == ns || nullptr == cd || nullptr == cd->peer || nullptr == cd->peer->nptr) {
        return DUVA_ERR_BAD_PARAM;
    }
    get_log(2, "%s:%d SATISFY REQUEST CALLED FOR %s:%d", __FILE__, __LINE__, ns->nspace,
            static_cast<int>(rank));
    duva_peer_t *peer = cd->peer;
    duva_buffer_t ans;
    DUVA_CONSTRUCT(&ans, duva_buffer_t);
    ans.type = duva_peer_buffer_type(peer);
    duva_status_t rc = DUVA_SUCCESS;
    if (DUVA_RANK_WILDCARD == rank || diffnspace) {
        rc = pack_job_block(ns->nspace, cd, &ans);
        if (DUVA_SUCCESS != rc) {
            DUVA_DESTRUCT(&ans);
            return rc;
        }
    }
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    duva_string_copy(proc.nspace, ns->nspace, sizeof(proc.nspace));
    proc.rank = rank;
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    // A store that lends its key-values is asked to: they are packed below,
    // before anything can change the store, and released unchanged.
    duva_gds_base_module_t *own = own_gds();
    if (nullptr != own && nullptr != own->fetch_borrowed) {
        rc = own->fetch_borrowed(&proc, scope, nullptr, cd->info, cd->ninfo, &kvs);
    } else {
        rc = fetch(own, proc, scope, nullptr, cd, &kvs);
    }
    if (DUVA_SUCCESS != rc) {
        duva_list_release_items(&kvs);
        DUVA_DESTRUCT(&kvs);
        DUVA_DESTRUCT(&ans);
        return DUVA_ERR_NOT_FOUND;
    }
    duva_gds_base_module_t *gds =
        (DUVA_RANK_UNDEF == rank || diffnspace || nullptr == peer->nptr->gds) ? own_gds()
                                                                              : peer->nptr->gds;
    duva_buffer_t block;
    DUVA_CONSTRUCT(&block, duva_buffer_t);
    block.type = duva_peer_buffer_type(peer);
    if (nullptr == duva_bfrop_buffer_extend(&block, packed_room(proc, &kvs))) {
        rc = DUVA_ERR_NOMEM;
    } else if (nullptr != gds && nullptr != gds->assemble_req) {
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS ASSEMBLE REQ WITH %s", __FILE__,
                            __LINE__, gds->name);
        rc = gds->assemble_req(peer, &proc, &kvs, &block);
        if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
    }
    duva_list_release_items(&kvs);
    DUVA_DESTRUCT(&kvs);
    // The answer is the block behind a rank and a length: room for all of
    // it at once.
    constexpr size_t kBlockHeadRoom = 32;
    // A client's own get (the answer to its requester, with nothing ahead
    // of the block) is packed straight into the reply, behind the status
    // get_cbfunc would put first: the same bytes, without a buffer of its
    // own to be copied into the reply.
    duva::ObjRef<duva_buffer_t> reply;
    const bool reply_here =
        DUVA_SUCCESS == rc && get_cbfunc == cbfunc && cbdata == cd && 0 == ans.bytes_used;
    if (reply_here) {
        reply.reset(duva_server_reply::start(peer, DUVA_SUCCESS, DUVA_ERR_NOMEM,
                                             block.bytes_used + kBlockHeadRoom));
        if (!reply) {
            rc = DUVA_ERR_NOMEM;
        }
    } else if (DUVA_SUCCESS == rc &&
               nullptr == duva_bfrop_buffer_extend(&ans, block.bytes_used + kBlockHeadRoom)) {
        rc = DUVA_ERR_NOMEM;
    }
    duva_buffer_t *out = reply_here ? reply.get() : &ans;
    if (DUVA_SUCCESS == rc && 1 == peer->proc_type.major) {
        DUVA_BFROPS_PACK(rc, peer, out, &rank, 1, DUVA_PROC_RANK);
    }
    if (DUVA_SUCCESS == rc) {
        rc = pack_block(peer, out, &block, false);
    }
    DUVA_DESTRUCT(&block);
    if (DUVA_SUCCESS == rc && reply_here) {
        // What get_cbfunc does with the reply it makes: cd goes with it.
        duva_server_reply::finish_here(cd, reply.release());
    } else if (DUVA_SUCCESS == rc) {
        deliver(&ans, cbfunc, cbdata);
    }
    DUVA_DESTRUCT(&ans);
    return rc;
}

duva_status_t duva_server_get(duva_buffer_t *msg, duva_modex_cbfunc_t cbfunc, void *cbdata) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == msg || nullptr == cbfunc || nullptr == cd || nullptr == cd->peer ||
        nullptr == cd->peer->nptr) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *peer = cd->peer;
    if (get_logs(2)) {
        get_log(2, "%s recvd GET", own_name());
    }
    GetRequest g;
    duva_status_t rc = read_request(cd, msg, g);
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        return rc;
    }
    duva_namespace_t *ns = duva_find_nspace(g.nspace);
    if (get_logs(2)) {
        duva_proc_t who;
        duva_ptl_base_peer_name(peer, &who);
        get_log(2, "%s EXECUTE GET FOR %s:%d WITH KEY %s ON BEHALF OF %s", own_name(), g.nspace,
                static_cast<int>(g.rank), (nullptr == g.key) ? "NULL" : g.key,
                duva_util_print_name_args(&who));
    }
    const char *key = (g.has_key && nullptr != g.key && '\0' != g.key[0]) ? g.key : nullptr;
    if (nullptr == ns) {
        if (g.immediate) {
            get_log(5, "%s UNKNOWN NSPACE: LOCAL ONLY - NOT FOUND", own_name());
            return DUVA_ERR_NOT_FOUND;
        }
        return hold_for_remote(g.nspace, g.rank, false, key, cd, false, cbfunc, cbdata);
    }
    if (DUVA_RANK_WILDCARD == g.rank) {
        return answer_whole_job(ns, cd, cbfunc, cbdata);
    }
    duva_dmdx_local_t *lcd = nullptr;
    // A namespace known only from other nodes has no local processes.
    if (!ns->all_registered && 0 != ns->nlocalprocs) {
        get_log(2, "%s:%d NSPACE %s not all registered", __FILE__, __LINE__, ns->nspace);
        return held_result(
            hold_get_request(ns->nspace, g.rank, cd, g.immediate, cbfunc, cbdata, g.timeout, &lcd));
    }
    bool local;
    if (0 == ns->nlocalprocs) {
        local = false;
    } else if (ns->nlocalprocs == ns->nprocs) {
        local = true;
    } else {
        duva_rank_info_t *ri = find_rank(ns, g.rank);
        local = nullptr != ri;
        if (local && ri->peerid < 0 && !ri->departed) {
            // Registered but not connected yet.
            return held_result(hold_get_request(ns->nspace, g.rank, cd, g.immediate, cbfunc, cbdata,
                                                g.timeout, &lcd));
        }
    }
    if (g.refresh) {
        if (local) {
            return DUVA_OPERATION_SUCCEEDED;
        }
        return hold_for_remote(ns->nspace, g.rank, false, nullptr, cd, g.immediate, cbfunc, cbdata);
    }
    // All keys of the process go straight to the answer.
    if (!g.has_key || nullptr != key) {
        if (auto settled = look_for_key(ns, g, key, local, cd, cbfunc, cbdata)) {
            return *settled;
        }
    }
    const bool same = same_nspace(ns->nspace, peer->nptr->nspace);
    duva_scope_t scope = DUVA_GLOBAL;
    if (g.scope_given) {
        scope = g.scope;
    } else if (same && DUVA_RANK_UNDEF != g.rank) {
        scope = local ? DUVA_LOCAL : DUVA_REMOTE;
    }
    rc = answer_get_request(ns, g.rank, cd, !same, scope, cbfunc, cbdata);
    if (DUVA_SUCCESS == rc) {
        return DUVA_SUCCESS;
    }
    get_log(2, "%s:%d DATA NOT FOUND", __FILE__, __LINE__);
    if (local && owner_has_ended(ns, g.rank)) {
        return DUVA_ERR_NOT_FOUND;
    }
    return hold_for_remote(ns->nspace, g.rank, local, key, cd, g.immediate, cbfunc, cbdata);
}

void send_pending_to_host(duva_namespace_t *ns) noexcept
{
    if (nullptr == ns || !duva_server_globals.constructed) {
        return;
    }
    duva_dmdx_local_t *lcd;
    duva_dmdx_local_t *next;
    DUVA_LIST_FOREACH_SAFE(lcd, next, &duva_server_globals.local_reqs, duva_dmdx_local_t)
    {
        if (0 != strncmp(lcd->proc.nspace, ns->nspace, DUVA_MAX_NSLEN) ||
            nullptr != find_rank(ns, lcd->proc.rank)) {
            continue;
        }
        if (DUVA_SUCCESS == ask_host(lcd, lcd->info, lcd->ninfo)) {
            continue;
        }
        (void) resolve_local_requests(nullptr, lcd->proc.rank, DUVA_ERR_NOT_FOUND, lcd);
    }
}

void get_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                duva_release_cbfunc_t relfn, void *relcbd) noexcept
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    duva_server_reply::base_debug("server:get_cbfunc called with %d bytes",
                                  static_cast<int>(ndata));
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd && nullptr != cd->peer) {
        reply = duva_server_reply::build(
            cd->peer, status, DUVA_ERR_NOMEM,
            [&](duva_buffer_t *r) { return append_bytes(r, data, ndata); },
            (nullptr == data) ? 0 : ndata);
        duva_server_reply::base_debug("server:get_cbfunc reply being sent to %s:%u",
                                      duva_server_reply::peer_nspace(cd->peer),
                                      duva_server_reply::peer_rank(cd->peer));
    }
    if (nullptr != relfn) {
        relfn(relcbd);
    }
    if (nullptr != cd) {
        // Every caller of this callback lets go of the request with the
        // call.
        duva_server_reply::finish_here(cd, reply);
    }
}

} // extern "C"

// ---- The host asks for this node's data ----

namespace
{

// A held request of the host's whose get's time-out has passed.
void host_request_timeout(int, short, void *arg)
{
    auto *dm = static_cast<duva_dmdx_remote_t *>(arg);
    dm->event_active = false;
    get_log(2, "ALERT: host request timeout fired");
    duva_list_remove_item(&duva_server_globals.remote_pnd, &dm->super);
    duva_setup_caddy_t *cd = dm->cd;
    if (nullptr != cd && nullptr != cd->dmdxcbfunc) {
        cd->dmdxcbfunc(DUVA_ERR_TIMEOUT, nullptr, 0, cd->cbdata);
    }
    DUVA_RELEASE(dm);
}

// A host request's time-out as its get gave it: none given, a number of
// seconds (0: no limit), or no limit at all (the host's own requests).
struct AskedWait {
    bool given = false;
    uint32_t secs = 0;
};

// Answers the host's request cd (whose reference it takes) when the
// process has committed and, with key, holds key among its data for other
// nodes; otherwise holds it in remote_pnd under tag, as long as wait says
// (without a time-out, as a get of a process of this node waits: 2 s, and
// with no limit while the job is being registered or the process has not
// connected yet), or answers it
// DUVA_ERR_OUT_OF_RESOURCE at once when it may not be held.
void serve_host_request(duva_setup_caddy_t *request, const char *key, AskedWait wait, uint64_t tag,
                        bool may_hold = true)
{
    duva::ObjRef<duva_setup_caddy_t> cd(request);
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "DMODX LOOKING FOR %s",
                    duva_util_print_name_args(&cd->proc));
    }
    duva_namespace_t *ns = duva_find_nspace(cd->proc.nspace);
    bool hold = (nullptr == ns);
    // Whether the job is still being registered or the process has not
    // connected yet: a get of this node's waits for that without a limit
    // of its own.
    bool starting = hold || !ns->all_registered;
    if (!hold && DUVA_RANK_WILDCARD != cd->proc.rank) {
        // Held while the process may still commit what is asked for: until
        // it is registered, and while it runs without having committed (the
        // key). One that is gone (lost, or deregistered) commits nothing
        // more: what it left is answered.
        duva_rank_info_t *ri = find_rank(ns, cd->proc.rank);
        if (nullptr == ri) {
            hold = !ns->all_registered;
        } else if (!ri->departed) {
            starting = starting || ri->peerid < 0;
            hold = !ri->committed ||
                   (nullptr != key &&
                    DUVA_SUCCESS != key_found(own_gds(), cd->proc, DUVA_REMOTE, key, nullptr, 0));
        }
    }
    if (!hold) {
        answer_host_request(cd.get(), DUVA_SUCCESS);
        return;
    }
    if (!may_hold) {
        cd->dmdxcbfunc(DUVA_ERR_OUT_OF_RESOURCE, nullptr, 0, cd->cbdata);
        return;
    }
    const uint32_t timeout = wait.given ? wait.secs : starting ? 0 : kDefaultGetTimeout;
    auto *dm = DUVA_NEW(duva_dmdx_remote_t);
    if (nullptr == dm) {
        cd->dmdxcbfunc(DUVA_ERR_NOMEM, nullptr, 0, cd->cbdata);
        return;
    }
    dm->cd = cd.release(); // takes over the caddy
    dm->tag = tag;
    if (0 < timeout) {
        duva_event_assign(&dm->ev, duva_globals.evbase, -1, 0, host_request_timeout, dm);
        struct timeval tv = {static_cast<time_t>(timeout), 0};
        event_add(&dm->ev, &tv);
        dm->event_active = true;
    }
    duva_list_append(&duva_server_globals.remote_pnd, &dm->super);
}

// Ends the host's request held under tag, if it still waits.
void cancel_host_request(uint64_t tag)
{
    duva_dmdx_remote_t *dm;
    DUVA_LIST_FOREACH(dm, &duva_server_globals.remote_pnd, duva_dmdx_remote_t)
    {
        if (dm->tag != tag) {
            continue;
        }
        duva_list_remove_item(&duva_server_globals.remote_pnd, &dm->super);
        duva_setup_caddy_t *cd = dm->cd;
        if (nullptr != cd && nullptr != cd->dmdxcbfunc) {
            cd->dmdxcbfunc(DUVA_ERR_NOT_FOUND, nullptr, 0, cd->cbdata);
        }
        DUVA_RELEASE(dm);
        return;
    }
}

void dmodex_req(int, short, void *cbdata)
{
    serve_host_request(static_cast<duva_setup_caddy_t *>(cbdata), nullptr, AskedWait{true, 0}, 0);
}

// A get's request handed over to the progress thread.
struct HeldAsk {
    duva_event_t ev;
    duva_setup_caddy_t *cd = nullptr; // reference
    std::string key;
    bool has_key = false;
    AskedWait wait;
    uint64_t tag = 0;
    bool may_hold = true;
};

// Ends the request held under a tag.
struct HeldCancel {
    duva_event_t ev;
    uint64_t tag = 0;
};

duva_setup_caddy_t *new_host_request(const duva_proc_t *proc, duva_dmodex_response_fn_t cbfunc,
                                     void *cbdata)
{
    auto *cd = DUVA_NEW(duva_setup_caddy_t);
    if (nullptr != cd) {
        snprintf(cd->proc.nspace, sizeof(cd->proc.nspace), "%s", proc->nspace);
        cd->proc.rank = proc->rank;
        cd->dmdxcbfunc = cbfunc;
        cd->cbdata = cbdata;
    }
    return cd;
}

} // namespace

extern "C" {

duva_status_t DUVa_server_dmodex_request(const duva_proc_t *proc, duva_dmodex_response_fn_t cbfunc,
                                         void *cbdata) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == proc || nullptr == cbfunc) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(duva_server_globals.base_output, "%s duva:server dmodex request for proc %s",
                    own_name(), duva_util_print_name_args(proc));
    }
    auto *cd = new_host_request(proc, cbfunc, cbdata);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_THREADSHIFT(cd, dmodex_req);
    return DUVA_SUCCESS;
}

} // extern "C"

std::atomic<void (*)(void *cbdata)> duva_server_dmodex_abandoned{nullptr};

duva_status_t duva_server_dmodex_hold(const duva_proc_t *proc, const duva_info_t info[],
                                      size_t ninfo, uint64_t tag, bool may_hold,
                                      duva_dmodex_response_fn_t cbfunc, void *cbdata) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == proc || nullptr == cbfunc) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *ask = new (std::nothrow) HeldAsk;
    if (nullptr == ask) {
        return DUVA_ERR_NOMEM;
    }
    try {
        for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
            const duva_info_t &i = info[n];
            if (duva_key_is(i.key, DUVA_REQUIRED_KEY) && DUVA_STRING == i.value.type &&
                nullptr != i.value.data.string && '\0' != i.value.data.string[0]) {
                ask->key = i.value.data.string;
                ask->has_key = true;
            } else if (duva_key_is(i.key, DUVA_TIMEOUT)) {
                uint32_t secs = 0;
                if (DUVA_SUCCESS == duva_value_get_uint32(&i.value, &secs)) {
                    ask->wait = AskedWait{true, secs};
                }
            }
        }
    } catch (const std::bad_alloc &) {
        delete ask;
        return DUVA_ERR_NOMEM;
    }
    ask->tag = tag;
    ask->may_hold = may_hold;
    ask->cd = new_host_request(proc, cbfunc, cbdata);
    if (nullptr == ask->cd) {
        delete ask;
        return DUVA_ERR_NOMEM;
    }
    duva_threadshift(
        &ask->ev, nullptr,
        [](int, short, void *arg) {
            std::unique_ptr<HeldAsk> a(static_cast<HeldAsk *>(arg));
            serve_host_request(a->cd, a->has_key ? a->key.c_str() : nullptr, a->wait, a->tag,
                               a->may_hold);
        },
        ask);
    return DUVA_SUCCESS;
}

void duva_server_dmodex_cancel(uint64_t tag) noexcept
{
    if (0 == tag || !duva_server_is_running()) {
        return;
    }
    auto *c = new (std::nothrow) HeldCancel;
    if (nullptr == c) {
        // The request still ends at its time-out, or with its process.
        return;
    }
    c->tag = tag;
    duva_threadshift(
        &c->ev, nullptr,
        [](int, short, void *arg) {
            std::unique_ptr<HeldCancel> gone(static_cast<HeldCancel *>(arg));
            cancel_host_request(gone->tag);
        },
        c);
}
