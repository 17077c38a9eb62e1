/*
 * Put, commit and the two resolution calls.
 *
 * A put stores one key-value of the calling process in its own data store;
 * a commit sends what was put with local or remote scope since the last
 * commit to the server (command 2). Both run on the progress thread, where
 * the store and the commits-pending flag live; the callers wait. The
 * resolution calls answer from job data through DUVa_Get.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pcompress/pcompress.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/cxx_guard.h"
#include "util/hash.h"
#include "util/output.h"

namespace
{

constexpr const char *kLocalPeers = DUVA_LOCAL_PEERS;
constexpr const char *kNodeList = DUVA_NODE_LIST;
constexpr const char *kNodeInfo = DUVA_NODE_INFO;
constexpr const char *kHostname = DUVA_HOSTNAME;

bool key_fits(const char *key)
{
    return nullptr != key && nullptr != memchr(key, '\0', DUVA_MAX_KEYLEN + 1);
}

/* ---- put ---- */

/* ---- what was put since the last commit ---- */

// A commit sends what was put with local or remote visibility since the
// last commit. The puts are noted here as they are stored, each with the
// key-value the store holds, so that a commit finds what to send without a
// walk over everything the process ever put: it sends a noted key-value
// when the store still holds that very key-value for its key (a later put
// of the key replaced it otherwise, and is noted after it). A store without
// borrowed look-ups, or a put that could not be noted, makes the next
// commit fetch and send everything, as a commit without notes would.
struct PutNote {
    duva_scope_t scope;
    duva_kval_t *kv; // reference
};
using PutNotes = std::vector<PutNote>;

// Progress thread only. Never destructed: the notes go at finalize, while
// the object system still runs.
struct PutLog {
    PutNotes notes;
    size_t swept = 0;      // the number of notes the last sweep left
    bool send_all = false; // a put went unnoted: the next commit sends everything
};

PutLog &put_log()
{
    static PutLog *log = new PutLog;
    return *log;
}

void release_notes(PutNotes &notes)
{
    for (PutNote &n : notes) {
        DUVA_RELEASE(n.kv);
    }
    notes.clear();
}

// Whether the store holds kv itself for its key, in the table a fetch of
// scope reads for this process.
bool store_holds(duva_gds_base_module_t *gds, duva_scope_t scope, const duva_kval_t *kv)
{
    duva_list_t found;
    DUVA_CONSTRUCT(&found, duva_list_t);
    const duva_status_t rc =
        gds->fetch_borrowed(&duva_globals.myid, scope, kv->key, nullptr, 0, &found);
    bool same = false;
    if (DUVA_SUCCESS == rc && 1 == duva_list_get_size(&found)) {
        auto *got = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&found));
        same = got->value == kv->value;
    }
    duva_list_release_and_destruct(&found);
    return same;
}

bool lands_in(duva_scope_t put_scope, duva_scope_t table)
{
    return put_scope == table || DUVA_GLOBAL == put_scope;
}

// Whether only the note holds its key-value: the store let it go when a
// later put replaced it everywhere it was filed.
bool only_noted(const PutNote &n)
{
    return 1 == __atomic_load_n(&n.kv->super.super.obj_reference_count, __ATOMIC_ACQUIRE);
}

// Drops the notes of key-values replaced since, once the notes have
// doubled since the last sweep: a key put over and over between commits
// keeps one note.
void sweep_notes(PutLog &log)
{
    constexpr size_t kSweepFrom = 1024;
    if (log.notes.size() < kSweepFrom || log.notes.size() < 2 * log.swept) {
        return;
    }
    size_t out = 0;
    for (PutNote &n : log.notes) {
        if (only_noted(n)) {
            DUVA_RELEASE(n.kv);
        } else {
            log.notes[out++] = n;
        }
    }
    log.notes.resize(out);
    log.swept = out;
}

void note_put(duva_scope_t scope, duva_kval_t *kv)
{
    PutLog &log = put_log();
    if (log.send_all || nullptr == duva_globals.mypeer->nptr->gds->fetch_borrowed) {
        return;
    }
    try {
        log.notes.push_back({scope, kv});
    } catch (...) {
        release_notes(log.notes);
        log.send_all = true;
        return;
    }
    DUVA_RETAIN(kv);
    sweep_notes(log);
}

// The key-value a put stores: the key and a copy of the value (compressed
// when it is a long text), in one allocation for the forms that fit one.
duva_status_t make_put_kval(const char *key, const duva_value_t *val, duva_kval_t **out)
{
    *out = nullptr;
    if (DUVA_STRING == val->type && nullptr != val->data.string &&
        strlen(val->data.string) > duva_compress_base.compress_limit &&
        nullptr != duva_compress.compress_string) {
        uint8_t *bytes = nullptr;
        size_t nbytes = 0;
        if (duva_compress.compress_string(val->data.string, &bytes, &nbytes)) {
            if (nullptr == bytes || 0 == nbytes) {
                free(bytes);
                DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
                return DUVA_ERR_NOMEM;
            }
            duva_value_t packed;
            memset(&packed, 0, sizeof(packed));
            packed.type = DUVA_COMPRESSED_STRING;
            packed.data.bo.bytes = reinterpret_cast<char *>(bytes);
            packed.data.bo.size = nbytes;
            *out = duva_hash_compact_kval_of(key, &packed);
            free(bytes);
            return (nullptr == *out) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
        }
    }
    *out = duva_hash_compact_kval_of(key, val);
    if (nullptr != *out) {
        return DUVA_SUCCESS;
    }
    // A value that points at further memory: copied by the own namespace's
    // encoding module.
    duva::ObjRef<duva_kval_t> kv(DUVA_NEW(duva_kval_t));
    if (!kv) {
        return DUVA_ERR_NOMEM;
    }
    kv->key = strdup(key);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr == kv->key || nullptr == kv->value) {
        return DUVA_ERR_NOMEM;
    }
    const duva_status_t rc = duva_globals.mypeer->nptr->bfrops->value_xfer(kv->value, val);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    *out = kv.release();
    return DUVA_SUCCESS;
}

duva_status_t put_value(duva_cb_t *cb)
{
    if (0 == strncmp(cb->key, "duva", 4)) {
        // The library's own keys are never stored by a put.
        return DUVA_SUCCESS;
    }
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva_kval_t *made = nullptr;
    duva_status_t rc = make_put_kval(cb->key, cb->value, &made);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva::ObjRef<duva_kval_t> kv(made);
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s", __FILE__, __LINE__,
                        own->gds->name);
    // The store takes a reference of its own.
    rc = own->gds->store(&duva_globals.myid, cb->scope, kv.get());
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    } else if (DUVA_LOCAL == cb->scope || DUVA_REMOTE == cb->scope || DUVA_GLOBAL == cb->scope) {
        note_put(cb->scope, kv.get());
    }
    duva_globals.commits_pending = true;
    return rc;
}

/* ---- store internal ---- */

// Stores the key-value prepared by DUVa_Store_internal for cb->proc, at
// internal scope, through the store of the library's own namespace.
duva_status_t store_internal(duva_cb_t *cb)
{
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", cb->pname.nspace);
    proc.rank = cb->pname.rank;
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    auto *kv = static_cast<duva_kval_t *>(cb->cbdata);
    const duva_status_t rc = gds->store(&proc, DUVA_INTERNAL, kv); // the store keeps its own
    DUVA_RELEASE(kv);
    cb->cbdata = nullptr;
    return rc;
}

/* ---- commit ---- */

// One key-value of the own process, packed on its own.
struct PackedKv {
    std::string key;
    duva::ObjRef<duva_buffer_t> bytes;
    bool global = false; // also held, with the same bytes, in the other scope
};

// Packs every value the own process holds in scope into *out, one buffer
// each; nothing when it holds none. The fetched key-values are released as
// they are packed.
duva_status_t pack_each(duva_peer_t *srv, duva_scope_t scope, bool copy, std::vector<PackedKv> *out)
{
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    duva_status_t rc = gds->fetch(&duva_globals.myid, scope, copy, nullptr, nullptr, 0, &kvs);
    if (DUVA_SUCCESS != rc) {
        // Nothing held in this scope: nothing to send for it.
        duva_list_release_and_destruct(&kvs);
        return DUVA_SUCCESS;
    }
    rc = duva::cxx_guard([&] {
        duva_status_t prc = DUVA_SUCCESS;
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&kvs))) {
            duva::ObjRef<duva_kval_t> kv(reinterpret_cast<duva_kval_t *>(item));
            if (DUVA_SUCCESS != prc) {
                continue;
            }
            PackedKv &p = out->emplace_back();
            p.key = (nullptr == kv->key) ? "" : kv->key;
            p.bytes.reset(DUVA_NEW(duva_buffer_t));
            if (!p.bytes) {
                prc = DUVA_ERR_NOMEM;
                continue;
            }
            DUVA_BFROPS_PACK(prc, srv, p.bytes.get(), kv.get(), 1, DUVA_KVAL);
        }
        return prc;
    });
    duva_list_release_and_destruct(&kvs);
    return rc;
}

bool same_bytes(const duva_buffer_t *a, const duva_buffer_t *b)
{
    return a->bytes_used == b->bytes_used && 0 == memcmp(a->base_ptr, b->base_ptr, a->bytes_used);
}

// Packs scope and a buffer of the chosen key-values; nothing when none is
// chosen.
duva_status_t pack_block(duva_peer_t *srv, duva_buffer_t *msg, duva_scope_t scope,
                         const std::vector<PackedKv> &kvs, bool global)
{
    duva_buffer_t bkt;
    DUVA_CONSTRUCT(&bkt, duva_buffer_t);
    duva_status_t rc = DUVA_SUCCESS;
    for (const PackedKv &kv : kvs) {
        if (kv.global == global && DUVA_SUCCESS == rc) {
            rc = duva_bfrops_base_copy_payload(&bkt, kv.bytes.get());
        }
    }
    if (DUVA_SUCCESS == rc && 0 < bkt.bytes_used) {
        DUVA_BFROPS_PACK(rc, srv, msg, &scope, 1, DUVA_SCOPE);
        if (DUVA_SUCCESS == rc) {
            DUVA_BFROPS_PACK(rc, srv, msg, &bkt, 1, DUVA_BUFFER);
        }
    }
    DUVA_DESTRUCT(&bkt);
    return rc;
}

// Packs what the own process holds in the local and the remote scope. A
// value put with global scope is held in both: it travels once, in a
// global block, which the server stores for both scopes, so that a value
// of up to the largest message commits in every scope.
duva_status_t pack_commit(duva_peer_t *srv, duva_buffer_t *msg)
{
    return duva::cxx_guard([&] {
        std::vector<PackedKv> local;
        std::vector<PackedKv> remote;
        duva_status_t rc = pack_each(srv, DUVA_LOCAL, false, &local);
        if (DUVA_SUCCESS == rc) {
            rc = pack_each(srv, DUVA_REMOTE, true, &remote);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        std::unordered_map<std::string_view, PackedKv *> by_key;
        for (PackedKv &r : remote) {
            by_key.emplace(r.key, &r);
        }
        for (PackedKv &l : local) {
            const auto it = by_key.find(l.key);
            if (by_key.end() != it && !it->second->global &&
                same_bytes(l.bytes.get(), it->second->bytes.get())) {
                l.global = true;
                it->second->global = true;
            }
        }
        rc = pack_block(srv, msg, DUVA_LOCAL, local, false);
        if (DUVA_SUCCESS == rc) {
            rc = pack_block(srv, msg, DUVA_REMOTE, remote, false);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_block(srv, msg, DUVA_GLOBAL, local, true);
        }
        return rc;
    });
}

// Packs the noted key-values the store still holds. A value put with
// global scope that the store still holds in both tables travels once, in a
// global block; the others go in the block of the table that holds them.
duva_status_t pack_noted(duva_peer_t *srv, duva_buffer_t *msg, const PutNotes &notes)
{
    duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    return duva::cxx_guard([&]() -> duva_status_t {
        std::vector<PackedKv> local;
        std::vector<PackedKv> remote;
        std::vector<PackedKv> global;
        duva_status_t rc = DUVA_SUCCESS;
        for (const PutNote &n : notes) {
            if (only_noted(n)) {
                continue;
            }
            const bool in_local =
                lands_in(n.scope, DUVA_LOCAL) && store_holds(gds, DUVA_LOCAL, n.kv);
            const bool in_remote =
                lands_in(n.scope, DUVA_REMOTE) && store_holds(gds, DUVA_REMOTE, n.kv);
            std::vector<PackedKv> *to = (in_local && in_remote) ? &global
                                        : in_local              ? &local
                                        : in_remote             ? &remote
                                                                : nullptr;
            if (nullptr == to) {
                continue;
            }
            PackedKv &p = to->emplace_back();
            p.key = n.kv->key;
            p.bytes.reset(DUVA_NEW(duva_buffer_t));
            if (!p.bytes) {
                return DUVA_ERR_NOMEM;
            }
            DUVA_BFROPS_PACK(rc, srv, p.bytes.get(), n.kv, 1, DUVA_KVAL);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        rc = pack_block(srv, msg, DUVA_LOCAL, local, false);
        if (DUVA_SUCCESS == rc) {
            rc = pack_block(srv, msg, DUVA_REMOTE, remote, false);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_block(srv, msg, DUVA_GLOBAL, global, false);
        }
        return rc;
    });
}

// The notes a commit sent, kept until the server has taken them.
PutNotes *take_notes()
{
    PutLog &log = put_log();
    auto *sent = new (std::nothrow) PutNotes;
    if (nullptr != sent) {
        sent->swap(log.notes);
        log.swept = 0;
    }
    return sent;
}

// A commit that was not taken: its notes go back before those of later
// puts, so that the next commit sends them again.
void restore_notes(PutNotes *sent)
{
    if (nullptr == sent) {
        return;
    }
    PutLog &log = put_log();
    try {
        sent->insert(sent->end(), log.notes.begin(), log.notes.end());
        log.notes.swap(*sent);
        sent->clear();
    } catch (...) {
        release_notes(*sent);
        release_notes(log.notes);
        log.send_all = true;
    }
    delete sent;
}

void forget_notes(PutNotes *sent)
{
    if (nullptr != sent) {
        release_notes(*sent);
        delete sent;
    }
}

// cbdata is the committing caller's Wait; its out slot holds the notes the
// commit sent (nullptr for everything or nothing), which the reply settles.
void commit_reply(duva_peer_t *, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva_output_verbose(2, duva_client_globals.base_output, "duva:client wait_cbfunc received");
    duva::ptl::Wait *w = duva::ptl::Wait::of(cbdata);
    auto *sent = static_cast<PutNotes *>(w->out);
    w->out = nullptr;
    duva_status_t status = DUVA_SUCCESS;
    if (nullptr == buf || 0 == buf->bytes_used) {
        // The connection went before the server answered: the data were
        // not taken, so the next commit sends them again.
        status = DUVA_ERR_UNREACH;
        duva_globals.commits_pending = true;
        if (nullptr == sent) {
            // A commit of everything (or of nothing): the next one sends
            // everything.
            put_log().send_all = true;
        }
        restore_notes(sent);
    } else {
        forget_notes(sent);
    }
    w->complete(status);
}

// Progress thread: packs and sends the commit, whose reply completes w; a
// failure to send is returned with nothing pending changed.
duva_status_t commit_start(duva::ptl::Wait *w)
{
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    uint8_t cmd = DUVA_COMMIT_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg.get(), &cmd, 1, DUVA_COMMAND);
    const bool pending = duva_globals.commits_pending;
    PutLog &log = put_log();
    PutNotes *sent = nullptr;
    if (DUVA_SUCCESS == rc && pending) {
        if (log.send_all) {
            rc = pack_commit(srv, msg.get());
        } else {
            rc = pack_noted(srv, msg.get(), log.notes);
            if (DUVA_SUCCESS == rc && nullptr == (sent = take_notes())) {
                rc = DUVA_ERR_NOMEM;
            }
        }
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    // The server drops the connection of a peer that sends more than the
    // largest message: a commit that large is refused here, before a byte
    // is sent, and its values stay pending for the next commit.
    if (msg->bytes_used > duva_ptl_base.max_msg_size) {
        duva_output_verbose(2, duva_client_globals.base_output,
                            "duva:client commit of %lu bytes exceeds the largest message (%lu)",
                            static_cast<unsigned long>(msg->bytes_used),
                            static_cast<unsigned long>(duva_ptl_base.max_msg_size));
        restore_notes(sent);
        return DUVA_ERR_INVALID_VAL_LENGTH;
    }
    if (srv->finalized) {
        restore_notes(sent);
        return DUVA_ERR_UNREACH;
    }
    duva_globals.commits_pending = false;
    const bool sent_all = log.send_all;
    log.send_all = false;
    w->out = sent;
    // A send that is accepted takes the message over.
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), commit_reply, w);
    if (DUVA_SUCCESS != rc) {
        duva_globals.commits_pending = pending;
        log.send_all = sent_all;
        w->out = nullptr;
        restore_notes(sent);
        return rc;
    }
    (void) msg.release();
    return DUVA_SUCCESS;
}

/* ---- resolution ---- */

// The names of the namespaces this process knows, taken on the progress
// thread, where the list changes.
std::vector<std::string> known_namespaces()
{
    std::vector<std::string> names;
    duva::ptl::on_progress_thread([&] {
        duva_namespace_t *ns;
        DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
        {
            if (nullptr != ns->nspace) {
                try {
                    names.emplace_back(ns->nspace);
                } catch (...) {
                    break;
                }
            }
        }
    });
    return names;
}

// A get of a text value: 0 with the text, the get's failure, DUVA_ERR_NOT_FOUND without a
// value, DUVA_ERR_INVALID_VAL for a value that is not a text.
duva_status_t get_text(const char *nspace, duva_rank_t rank, const char *key, duva_info_t *info,
                       size_t ninfo, std::string *out)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", nspace);
    p.rank = rank;
    duva_value_t *val = nullptr;
    duva_status_t rc = DUVa_Get(&p, key, info, ninfo, &val);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == val) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_STRING != val->type || nullptr == val->data.string) {
        rc = DUVA_ERR_INVALID_VAL;
    } else {
        *out = val->data.string;
    }
    duva_value_destruct(val);
    free(val);
    return rc;
}

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (std::string::npos == end) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// The directives of a local-peers get: at the undefined rank, naming the
// node, unless the server predates that form.
struct PeerQuery {
    duva_rank_t rank = DUVA_RANK_UNDEF;
    duva_info_t info[2];
    size_t ninfo = 0;

    explicit PeerQuery(const char *nodename)
    {
        memset(info, 0, sizeof(info));
        duva_peer_t *srv = duva_globals.myserver;
        const bool old_server =
            0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_CLIENT) && nullptr != srv &&
            duva_ptl_base_peer_is_earlier(srv, DUVA_CLIENT_GET_RANK_MAJOR,
                                          DUVA_CLIENT_GET_RANK_MINOR, DUVA_CLIENT_GET_RANK_RELEASE);
        if (old_server) {
            rank = DUVA_RANK_WILDCARD;
            return;
        }
        snprintf(info[0].key, sizeof(info[0].key), "%s", kNodeInfo);
        bool yes = true;
        duva_value_load(&info[0].value, &yes, DUVA_BOOL);
        snprintf(info[1].key, sizeof(info[1].key), "%s", kHostname);
        duva_value_load(&info[1].value, nodename, DUVA_STRING);
        info[1].flags |= DUVA_INFO_ARRAY_END;
        ninfo = 2;
    }
    ~PeerQuery()
    {
        for (size_t n = 0; n < ninfo; ++n) {
            duva_value_destruct(&info[n].value);
        }
    }
    PeerQuery(const PeerQuery &) = delete;
    PeerQuery &operator=(const PeerQuery &) = delete;
};

duva_status_t resolve_peers(const char *nodename, const char *nspace, duva_proc_t **procs,
                            size_t *nprocs)
{
    PeerQuery q(nodename);
    // Namespace and its ranks stay a pair: a namespace may itself contain
    // any character, ":" included.
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    duva_status_t result = DUVA_ERR_NOT_FOUND;
    size_t total = 0;
    if (nullptr != nspace && '\0' != nspace[0]) {
        std::string text;
        duva_status_t rc = get_text(nspace, q.rank, kLocalPeers, q.info, q.ninfo, &text);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        found.emplace_back(std::string(nspace, strnlen(nspace, DUVA_MAX_NSLEN)), split(text));
        total = found.back().second.size();
        result = DUVA_SUCCESS;
    } else {
        for (const std::string &ns : known_namespaces()) {
            std::string text;
            result = get_text(ns.c_str(), q.rank, kLocalPeers, q.info, q.ninfo, &text);
            if (DUVA_SUCCESS == result) {
                found.emplace_back(ns, split(text));
                total += found.back().second.size();
            }
        }
        if (0 == total) {
            return result;
        }
    }
    if (0 == total) {
        return DUVA_SUCCESS;
    }
    auto *out = static_cast<duva_proc_t *>(calloc(total, sizeof(duva_proc_t)));
    if (nullptr == out) {
        return DUVA_ERR_NOMEM;
    }
    size_t n = 0;
    for (const auto &[ns, ranks] : found) {
        for (const std::string &r : ranks) {
            snprintf(out[n].nspace, sizeof(out[n].nspace), "%s", ns.c_str());
            out[n].rank = static_cast<duva_rank_t>(strtoul(r.c_str(), nullptr, 10));
            ++n;
        }
    }
    *procs = out;
    *nprocs = total;
    return DUVA_SUCCESS;
}

duva_status_t resolve_nodes(const char *nspace, char **nodelist)
{
    std::vector<std::string> names;
    duva_status_t result = DUVA_ERR_NOT_FOUND;
    if (nullptr != nspace && '\0' != nspace[0]) {
        std::string text;
        duva_status_t rc = get_text(std::string(nspace, strnlen(nspace, DUVA_MAX_NSLEN)).c_str(),
                                    DUVA_RANK_WILDCARD, kNodeList, nullptr, 0, &text);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        *nodelist = strdup(text.c_str());
        return (nullptr == *nodelist) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    }
    for (const std::string &ns : known_namespaces()) {
        std::string text;
        result = get_text(ns.c_str(), DUVA_RANK_WILDCARD, kNodeList, nullptr, 0, &text);
        if (DUVA_SUCCESS != result) {
            continue;
        }
        for (std::string &node : split(text)) {
            bool seen = false;
            for (const std::string &have : names) {
                seen = seen || have == node;
            }
            if (!seen) {
                names.push_back(std::move(node));
            }
        }
    }
    if (names.empty()) {
        return result;
    }
    std::string joined;
    for (const std::string &node : names) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += node;
    }
    *nodelist = strdup(joined.c_str());
    return (nullptr == *nodelist) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

} // namespace

extern "C" {

void duva_client_put_finalize(void) noexcept
{
    PutLog &log = put_log();
    release_notes(log.notes);
    log.swept = 0;
    log.send_all = false;
}

duva_status_t DUVa_Put(duva_scope_t scope, const char key[], duva_value_t *val) noexcept
{
    duva_output_verbose(2, duva_client_globals.base_output,
                        "duva: executing put for key %s type %d", (nullptr == key) ? "NULL" : key,
                        (nullptr == val) ? 0 : static_cast<int>(val->type));
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    // A scope the store does not keep is the caller's mistake, refused
    // here rather than reported by the store.
    const bool known_scope = DUVA_LOCAL == scope || DUVA_REMOTE == scope || DUVA_GLOBAL == scope ||
                             DUVA_INTERNAL == scope;
    if (!key_fits(key) || nullptr == val || !known_scope) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    cb->key = const_cast<char *>(key);
    cb->value = val;
    cb->scope = scope;
    duva::ptl::on_progress_thread([&] { cb->status = put_value(cb.get()); });
    return cb->status;
}

duva_status_t DUVa_Store_internal(const duva_proc_t *proc, const char key[],
                                  duva_value_t *val) noexcept
{
    if (!duva_globals_initialized() || nullptr == duva_globals.mypeer ||
        nullptr == duva_globals.mypeer->nptr || nullptr == duva_globals.mypeer->nptr->gds) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == proc || !key_fits(key) || nullptr == val) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    cb->pname.nspace = strndup(proc->nspace, DUVA_MAX_NSLEN);
    cb->pname.rank = proc->rank;
    // The key-value travels as the caddy's callback data; the worker
    // releases it after the store.
    duva::ObjRef<duva_kval_t> kv(DUVA_NEW(duva_kval_t));
    if (!kv) {
        return DUVA_ERR_NOMEM;
    }
    kv->key = strdup(key);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr == cb->pname.nspace || nullptr == kv->key || nullptr == kv->value) {
        return DUVA_ERR_NOMEM;
    }
    // The copy is made here, by the library's own encoding module; its
    // failure is returned before anything moves to the progress thread.
    duva_status_t rc = duva_globals.mypeer->nptr->bfrops->value_xfer(kv->value, val);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    cb->cbdata = kv.release();
    duva::ptl::on_progress_thread([&] { cb->status = store_internal(cb.get()); });
    return cb->status;
}

duva_status_t DUVa_Commit(void) noexcept
{
    const duva_client_state_t st = duva_client_state();
    if (!st.initialized) {
        return DUVA_ERR_INIT;
    }
    if (st.singleton || st.is_server) {
        return DUVA_SUCCESS;
    }
    if (!st.connected) {
        return DUVA_ERR_UNREACH;
    }
    duva::ptl::Wait w;
    return w.run_shifted(commit_start);
}

duva_status_t DUVa_Resolve_peers(const char *nodename, const char *nspace, duva_proc_t **procs,
                                 size_t *nprocs) noexcept
try {
    if (nullptr == procs || nullptr == nprocs) {
        return DUVA_ERR_BAD_PARAM;
    }
    *procs = nullptr;
    *nprocs = 0;
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    return resolve_peers(nodename, nspace, procs, nprocs);
} catch (...) {
    return DUVA_ERR_NOMEM;
}

duva_status_t DUVa_Resolve_nodes(const char *nspace, char **nodelist) noexcept
try {
    if (nullptr == nodelist) {
        return DUVA_ERR_BAD_PARAM;
    }
    *nodelist = nullptr;
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    return resolve_nodes(nspace, nodelist);
} catch (...) {
    return DUVA_ERR_NOMEM;
}

} // extern "C"
