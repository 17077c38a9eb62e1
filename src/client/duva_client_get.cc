/*
 * The client's get: DUVa_Get and DUVa_Get_nb.
 *
 * A get is answered, in this order, from the own identity (no process and
 * "duva.procid", or the own rank under the invalid rank and "duva.rank"),
 * from the data the server provided, from the process's own data, and only
 * then by the server (command 4). A get whose request to the server would
 * be the same as one already on its way (the same process, key and
 * directives, time-out included) joins that one and is answered with it;
 * any other get sends its own, so that each waits for its own key with its
 * own time-out.
 *
 * Threading: the entry checks and the answers about the own identity run on
 * the caller's thread; the look-ups in the data store, the pending-request
 * list and the sending run on the progress thread, where the reply handler
 * edits the same list and store. The non-blocking caller waits for that
 * step, so it still answers DUVA_ERR_NOT_FOUND and DUVA_ERR_BAD_PARAM at once; the blocking caller
 * waits only for the answer, which carries a failed step's status as well. A call made on the
 * progress thread itself runs the step directly.
 */
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "include/duva_record.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pcompress/pcompress.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/hash.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"

/* One get request: the callback record, and the request already on its way
 * to the server that this one joined (none for a request that was sent). */
typedef struct duva_get_req_t {
    duva_cb_t super;
    struct duva_get_req_t *leader; /* borrowed: stays on the pending list longer */
    duva_status_t step_status;     /* how the local step went */
    bool hands_over;               /* the callback takes over the answer's value and frees it;
                                      otherwise the value is freed once the callback returns */
    bool key_lent;                 /* super.key is the caller's, who waits for the answer */
    /* Owned: the bytes of the request sent (nsent of them), which a later
     * get's request must match to join it. */
    char *sent;
    size_t nsent;
} duva_get_req_t;
DUVA_CLASS_DECLARATION(duva_get_req_t);

namespace
{

constexpr const char *kGroupContextId = DUVA_GROUP_CONTEXT_ID;

// A get's callback record holds the key it asked for (a copy, or the
// caller's own while the caller waits for the answer) and its logic record;
// the callback record's own destructor leaves both to the request. The
// process name it asks the server about points into the logic record
// (see local_lookup), so the destructor must not free it.
void release_get_fields(duva_get_req_t &r)
{
    r.super.pname.nspace = nullptr;
    if (r.key_lent) {
        r.super.key = nullptr;
    }
    free(r.sent);
    r.sent = nullptr;
    duva::record::Owned<&duva_cb_t::key>::destruct(r.super);
    duva::record::Ref<&duva_cb_t::lg>::destruct(r.super);
}

using GetReqDesc =
    duva::record::Desc<duva_get_req_t, duva_cb_t, duva::record::Apply<nullptr, release_get_fields>>;

// The progress thread, noted when the client starts and whenever a step
// runs there, so that a get made from a callback does not wait for itself.
std::atomic<pthread_t> progress_tid{};
std::atomic<bool> progress_tid_known{false};

void note_progress_thread()
{
    progress_tid.store(pthread_self());
    progress_tid_known.store(true);
}

bool on_progress_thread()
{
    return progress_tid_known.load() && pthread_equal(progress_tid.load(), pthread_self());
}

const char *or_null(const char *s)
{
    return (nullptr == s) ? "NULL" : s;
}

void release_value(duva_value_t *v)
{
    if (nullptr != v && v != &duva_globals.myidval && v != &duva_globals.myrankval) {
        duva_value_destruct(v);
        free(v);
    }
}

/* ---- set-up ---- */

// What the caller offers for the answer.
struct ValuePlace {
    bool exists;          // the call can take a value at all
    duva_value_t *caller; // the caller's own value ("duva.get.static"), or none
};

// Answers about the own identity without any message: DUVA_OPERATION_SUCCEEDED with *out set,
// or 0 when the set-up found nothing to answer at once, or a failure.
duva_status_t immediate(const duva_get_logic_t *lg, const duva_value_t *own, duva_data_type_t type,
                        const void *datum, ValuePlace place, duva_value_t **out)
{
    if (lg->stval) {
        duva_value_destruct(place.caller);
        duva_value_load(place.caller, datum, type);
        *out = place.caller;
    } else if (lg->pntrval) {
        *out = const_cast<duva_value_t *>(own);
    } else {
        auto *v = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        if (nullptr == v) {
            return DUVA_ERR_NOMEM;
        }
        duva_value_load(v, datum, type);
        *out = v;
    }
    return DUVA_OPERATION_SUCCEEDED;
}

// Creates the lookup record into *lgp. DUVA_OPERATION_SUCCEEDED with *out for an answer known
// at once, 0 to go on, or a failure (the record is then released).
duva_status_t setup(const duva_proc_t *proc, const char *key, const duva_info_t info[],
                    size_t ninfo, ValuePlace place, duva_get_logic_t **lgp, duva_value_t **out)
{
    *lgp = nullptr;
    if (nullptr == proc && nullptr == key) {
        duva_output_verbose(2, duva_client_globals.get_output,
                            "duva: get_nb value error - both proc and key are NULL");
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr != proc && DUVA_RANK_WILDCARD == proc->rank && nullptr == key) {
        duva_output_verbose(2, duva_client_globals.get_output,
                            "duva: get_nb value error - WILDCARD rank and key is NULL");
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_get_logic_t> lg(DUVA_NEW(duva_get_logic_t));
    if (!lg) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        const duva_info_t &i = info[n];
        if (duva_key_is(i.key, DUVA_GET_POINTER_VALUES)) {
            lg->pntrval = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_GET_STATIC_VALUES)) {
            lg->stval = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_OPTIONAL)) {
            lg->optional = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_GET_REFRESH_CACHE)) {
            lg->refresh = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_DATA_SCOPE)) {
            lg->scope = i.value.data.scope;
        }
    }
    if ((lg->stval && nullptr == place.caller) || (!place.exists && (lg->stval || lg->pntrval))) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc = DUVA_SUCCESS;
    if (nullptr == proc && 0 == strcmp(key, DUVA_PROCID)) {
        rc = immediate(lg.get(), &duva_globals.myidval, DUVA_PROC, &duva_globals.myid, place, out);
    } else {
        const char *ns =
            (nullptr == proc || '\0' == proc->nspace[0]) ? duva_globals.myid.nspace : proc->nspace;
        duva_string_copy(lg->p.nspace, ns, sizeof(lg->p.nspace));
        if (nullptr == proc) {
            lg->p.rank = DUVA_RANK_UNDEF;
        } else {
            lg->p.rank = proc->rank;
            if (DUVA_RANK_INVALID == proc->rank && nullptr != key &&
                duva_util_nspace_match(lg->p.nspace, duva_globals.myid.nspace) &&
                0 == strcmp(key, DUVA_RANK)) {
                duva_rank_t me = duva_globals.myid.rank;
                rc = immediate(lg.get(), &duva_globals.myrankval, DUVA_PROC_RANK, &me, place, out);
            }
        }
    }
    if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc) {
        return rc;
    }
    *lgp = lg.release();
    return rc;
}

/* ---- value assembly ---- */

// The value handed back for what a fetch found: with a key and exactly one
// key-value its value (taken out of the key-value, or copied from a
// borrowed one); otherwise an array of every key-value found. DUVA_ERR_INVALID_VAL
// for a key found more than once.
duva_status_t assemble(const char *key, duva_list_t *kvs, bool from_server, bool borrowed,
                       duva_value_t **out)
{
    *out = nullptr;
    const size_t n = duva_list_get_size(kvs);
    if (nullptr != key && 1 == n) {
        auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(kvs));
        if (!borrowed) {
            *out = kv->value;
            kv->value = nullptr;
            return DUVA_SUCCESS;
        }
        return (nullptr == kv->value) ? DUVA_SUCCESS : duva_hash_copy_value(kv->value, out);
    }
    if (nullptr != key && from_server) {
        return DUVA_ERR_INVALID_VAL;
    }
    auto *v = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    auto *arr = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    auto *info = static_cast<duva_info_t *>(calloc((0 == n) ? 1 : n, sizeof(duva_info_t)));
    if (nullptr == v || nullptr == arr || nullptr == info) {
        free(v);
        free(arr);
        free(info);
        return DUVA_ERR_NOMEM;
    }
    size_t i = 0;
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
    {
        snprintf(info[i].key, sizeof(info[i].key), "%s", or_null(kv->key));
        if (nullptr != kv->value) {
            (void) duva_value_xfer(&info[i].value, kv->value);
        }
        ++i;
    }
    if (0 < n) {
        info[n - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    arr->type = DUVA_INFO;
    arr->size = n;
    arr->array = info;
    v->type = DUVA_DATA_ARRAY;
    v->data.darray = arr;
    *out = v;
    return DUVA_SUCCESS;
}

// Texts longer than the compression threshold are kept, and travel,
// compressed; the caller gets the text back. A block that cannot be
// expanded is handed out as it is.
void expand_text(duva_value_t *v)
{
    if (DUVA_COMPRESSED_STRING != v->type || nullptr == duva_compress.decompress_string) {
        return;
    }
    char *text = nullptr;
    if (!duva_compress.decompress_string(&text, reinterpret_cast<const uint8_t *>(v->data.bo.bytes),
                                         v->data.bo.size) ||
        nullptr == text) {
        free(text);
        return;
    }
    free(v->data.bo.bytes);
    v->type = DUVA_STRING;
    v->data.string = text;
}

void expand_texts(duva_value_t *v)
{
    if (DUVA_DATA_ARRAY == v->type && nullptr != v->data.darray &&
        DUVA_INFO == v->data.darray->type && nullptr != v->data.darray->array) {
        auto *info = static_cast<duva_info_t *>(v->data.darray->array);
        for (size_t n = 0; n < v->data.darray->size; ++n) {
            expand_text(&info[n].value);
        }
        return;
    }
    expand_text(v);
}

// Fetches what the request asks for from one data store: 0 (found, value
// assembled into *out), or the fetch's failure. One key's value is copied
// once, from the store's own where the store lends it.
duva_status_t fetch(duva_gds_base_module_t *gds, duva_cb_t *cb, const duva_proc_t *p,
                    duva_scope_t scope, bool from_server, duva_value_t **out)
{
    if (nullptr == gds || nullptr == gds->fetch) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__, __LINE__,
                        gds->name);
    duva_list_release_items(&cb->kvs);
    const bool borrowed = nullptr != cb->key && nullptr != gds->fetch_borrowed;
    duva_status_t rc = borrowed
                           ? gds->fetch_borrowed(p, scope, cb->key, cb->info, cb->ninfo, &cb->kvs)
                           : gds->fetch(p, scope, cb->copy, cb->key, cb->info, cb->ninfo, &cb->kvs);
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        rc = DUVA_SUCCESS;
    } else if (DUVA_ERR_PROC_ENTRY_NOT_FOUND == rc) {
        // The store holds nothing at all for the process: to the caller
        // that is data not found.
        rc = DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_SUCCESS == rc) {
        rc = assemble(cb->key, &cb->kvs, from_server, borrowed, out);
    }
    if (DUVA_SUCCESS == rc && nullptr != *out) {
        expand_texts(*out);
    }
    duva_list_release_items(&cb->kvs);
    return rc;
}

/* ---- answering ---- */

void answer(duva_get_req_t *r, duva_status_t status, duva_value_t *val)
{
    duva_cb_t *cb = &r->super;
    if (nullptr != cb->cbfunc.valuefn) {
        cb->cbfunc.valuefn(status, val, cb->cbdata);
        if (r->hands_over) {
            return;
        }
    }
    release_value(val);
}

// An answer known at once, delivered on the progress thread.
void answer_later(int, short, void *cbdata)
{
    auto *r = static_cast<duva_get_req_t *>(cbdata);
    answer(r, DUVA_SUCCESS, r->super.value);
    r->super.value = nullptr;
    DUVA_RELEASE(r);
}

/* ---- the request to the server ---- */

duva_buffer_t *pack_request(duva_cb_t *cb)
{
    duva_peer_t *srv = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return nullptr;
    }
    // Room for the whole request at once (the texts and, for each item, its
    // count, type tags and widest integer form), so it is not grown while
    // packed; directives may still grow it.
    constexpr size_t kRoomPerItem = 24;
    const size_t room =
        5 * kRoomPerItem + strlen(cb->pname.nspace) + ((nullptr == cb->key) ? 0 : strlen(cb->key));
    if (nullptr == duva_bfrop_buffer_extend(msg.get(), room)) {
        return nullptr;
    }
    uint8_t cmd = DUVA_GET_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg.get(), &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &cb->pname.nspace, 1, DUVA_STRING);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &cb->pname.rank, 1, DUVA_PROC_RANK);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &cb->ninfo, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc && 0 < cb->ninfo) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), cb->info, static_cast<int32_t>(cb->ninfo), DUVA_INFO);
    }
    if (DUVA_SUCCESS == rc && nullptr != cb->key) {
        DUVA_BFROPS_PACK(rc, srv, msg.get(), &cb->key, 1, DUVA_STRING);
    }
    if (DUVA_SUCCESS != rc) {
        return nullptr;
    }
    return msg.release();
}

// Whether r was sent as leader or joined it.
bool in_group(const duva_get_req_t *r, const duva_get_req_t *leader)
{
    return r == leader || r->leader == leader;
}

void get_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva_output_verbose(2, duva_client_globals.get_output, "duva: get_nb callback recvd");
    auto *leader = static_cast<duva_get_req_t *>(cbdata);
    if (nullptr == leader) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return;
    }
    note_progress_thread();
    duva_list_t *pending = &duva_client_globals.pending_requests;
    duva_gds_base_module_t *own = duva_globals.mypeer->nptr->gds;
    duva_status_t failure = DUVA_SUCCESS;
    if (nullptr != buf && 0 < duva_bfrop_buffer_remaining(buf)) {
        duva_status_t ret = DUVA_SUCCESS;
        duva_status_t rc = duva::ptl::reply_head(peer, buf, &ret);
        if (DUVA_SUCCESS != rc) {
            failure = rc;
        } else if (DUVA_SUCCESS == ret) {
            if (nullptr != own->accept_kvs_resp) {
                duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS ACCEPT RESP WITH %s",
                                    __FILE__, __LINE__, own->name);
                rc = own->accept_kvs_resp(peer, buf);
                if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
                    DUVA_ERROR_LOG(rc);
                }
            }
        } else {
            duva_output_verbose(2, duva_client_globals.get_output,
                                "duva: get_nb server returned %s", DUVa_Error_string(ret));
        }
    } else {
        duva_output_verbose(2, duva_client_globals.get_output,
                            "duva: get_nb server lost connection");
    }
    duva_output_verbose(2, duva_client_globals.get_output,
                        "duva: get_nb looking for requested key");
    // Every request joined to this one is answered here: each looks for its
    // own process in what came back (a request for a job's data serves gets
    // of any of its ranks). The leader is answered last: the others point at
    // it until then.
    duva_list_item_t *item = duva_list_get_first(pending);
    while (item != duva_list_get_end(pending)) {
        duva_list_item_t *next = duva_list_get_next(item);
        auto *r = reinterpret_cast<duva_get_req_t *>(item);
        if (r != leader && in_group(r, leader)) {
            duva_list_remove_item(pending, item);
            duva_value_t *val = nullptr;
            const duva_status_t st = (DUVA_SUCCESS != failure)
                                         ? failure
                                         : fetch(own, &r->super, &r->super.lg->p, 0, true, &val);
            answer(r, st, val);
            DUVA_RELEASE(r);
        }
        item = next;
    }
    duva_list_remove_item(pending, &leader->super.super);
    duva_value_t *val = nullptr;
    duva_output_verbose(2, duva_client_globals.get_output,
                        "duva: get_nb searching for key %s for rank %u", or_null(leader->super.key),
                        static_cast<unsigned>(leader->super.lg->p.rank));
    const duva_status_t st = (DUVA_SUCCESS != failure)
                                 ? failure
                                 : fetch(own, &leader->super, &leader->super.lg->p, 0, true, &val);
    answer(leader, st, val);
    DUVA_RELEASE(leader);
}

// Looks for the data in the store the server provided, then in the
// process's own when that is a different one. DUVA_OPERATION_SUCCEEDED with
// *out when found, DUVA_ERR_NOMEM, or DUVA_ERR_NOT_FOUND.
duva_status_t look_in_stores(duva_cb_t *cb, duva_peer_t *srv, duva_value_t **out)
{
    duva_get_logic_t *lg = cb->lg;
    duva_gds_base_module_t *srvgds =
        (nullptr == srv || nullptr == srv->nptr) ? nullptr : srv->nptr->gds;
    duva_gds_base_module_t *own = duva_globals.mypeer->nptr->gds;

    duva_status_t rc = fetch(srvgds, cb, &lg->p, lg->scope, false, out);
    if (DUVA_SUCCESS == rc) {
        duva_output_verbose(5, duva_client_globals.get_output,
                            "duva:client data found in server-provided data");
        return DUVA_OPERATION_SUCCEEDED;
    }
    if (DUVA_ERR_NOMEM == rc) {
        return rc;
    }
    duva_output_verbose(5, duva_client_globals.get_output,
                        "duva:client data NOT found in server-provided data");
    if (nullptr != srvgds && 0 != strcmp(srvgds->name, "hash") && own != srvgds) {
        rc = fetch(own, cb, &lg->p, lg->scope, false, out);
        if (DUVA_SUCCESS == rc) {
            duva_output_verbose(5, duva_client_globals.get_output,
                                "duva:client data found in internal hash data");
            return DUVA_OPERATION_SUCCEEDED;
        }
    }
    return DUVA_ERR_NOT_FOUND;
}

// A get whose request would be the same, byte for byte, as one already on
// its way to the server joins that one and is answered with it: the server
// answers both alike. A get that differs in anything the server reads (its
// process, its key, a directive such as its time-out) does not: the other
// one's answer, held for another key or ended at another time-out, is not
// its own. True when it joined (the pending list then holds it).
bool join_request_on_its_way(duva_get_req_t *r, const duva_buffer_t *msg)
{
    duva_list_t *pending = &duva_client_globals.pending_requests;
    duva_get_req_t *p;
    DUVA_LIST_FOREACH(p, pending, duva_get_req_t)
    {
        // Joined requests are not on their way themselves.
        if (nullptr == p->leader && nullptr != p->sent && p->nsent == msg->bytes_used &&
            0 == memcmp(p->sent, msg->base_ptr, msg->bytes_used)) {
            r->leader = p;
            DUVA_RETAIN(r);
            duva_list_append(pending, &r->super.super);
            return true;
        }
    }
    return false;
}

duva_status_t send_request(duva_get_req_t *r, duva_peer_t *srv, duva_buffer_t *request);

// The local step of a get, on the progress thread: DUVA_OPERATION_SUCCEEDED with *out when the
// data are held locally, 0 when the request went to the server or joined
// one there (the list then holds it), or a failure.
duva_status_t local_lookup(duva_get_req_t *r, duva_value_t **out)
{
    duva_cb_t *cb = &r->super;
    duva_get_logic_t *lg = cb->lg;
    duva_output_verbose(2, duva_client_globals.get_output, "duva: getnbfn value for proc %s key %s",
                        duva_util_print_name_args(&lg->p), or_null(cb->key));
    cb->scope = lg->scope;
    duva_peer_t *srv = duva_globals.myserver;
    duva_status_t rc = look_in_stores(cb, srv, out);
    if (DUVA_OPERATION_SUCCEEDED == rc || DUVA_ERR_NOMEM == rc) {
        return rc;
    }
    duva_output_verbose(5, duva_client_globals.get_output, "duva:client job-level data NOT found");
    // The request holds its logic record as long as it lives: the name is
    // borrowed from there, not copied.
    cb->pname.nspace = lg->p.nspace;
    cb->pname.rank = lg->p.rank;

    if (nullptr == cb->key || 0 == strncmp(cb->key, "duva", 4)) {
        const bool other_ns = '\0' != lg->p.nspace[0] && '\0' != duva_globals.myid.nspace[0] &&
                              0 != strncmp(lg->p.nspace, duva_globals.myid.nspace, DUVA_MAX_NSLEN);
        const bool old_server =
            nullptr != srv &&
            duva_ptl_base_peer_is_earlier(srv, DUVA_CLIENT_GET_RANK_MAJOR,
                                          DUVA_CLIENT_GET_RANK_MINOR, DUVA_CLIENT_GET_RANK_RELEASE);
        if (old_server || other_ns) {
            cb->pname.rank = DUVA_RANK_WILDCARD;
        } else if (nullptr != cb->key && 0 != strcmp(cb->key, kGroupContextId)) {
            duva_output_verbose(2, duva_client_globals.get_output,
                                "duva:client returning NOT FOUND error");
            return DUVA_ERR_NOT_FOUND;
        }
    }
    if (0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER) ||
        !duva_globals_connected() || nullptr == srv) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (lg->optional) {
        duva_output_verbose(2, duva_client_globals.get_output,
                            "DUVa_Get key=%s for rank = %u, namespace = %s was not found - "
                            "request was optional",
                            or_null(cb->key), static_cast<unsigned>(lg->p.rank), lg->p.nspace);
        return DUVA_ERR_NOT_FOUND;
    }
    duva::ObjRef<duva_buffer_t> msg(pack_request(cb));
    if (!msg) {
        DUVA_ERROR_LOG(DUVA_ERROR);
        return DUVA_ERROR;
    }
    if (join_request_on_its_way(r, msg.get())) {
        return DUVA_SUCCESS;
    }
    return send_request(r, srv, msg.release());
}

// Sends the request (whose reference it takes) to the server; its reply
// answers it. 0 when it is on its way (the pending list then holds it) or
// the failure.
duva_status_t send_request(duva_get_req_t *r, duva_peer_t *srv, duva_buffer_t *request)
{
    duva_cb_t *cb = &r->super;
    duva_list_t *pending = &duva_client_globals.pending_requests;
    duva::ObjRef<duva_buffer_t> msg(request);
    duva_output_verbose(2, duva_client_globals.get_output,
                        "%s REQUESTING DATA FROM SERVER FOR %s:%u KEY %s",
                        duva_util_print_name_args(&duva_globals.myid), cb->pname.nspace,
                        static_cast<unsigned>(cb->pname.rank), or_null(cb->key));
    if (srv->finalized) {
        return DUVA_ERROR;
    }
    // Kept for the gets that may join it: the message itself goes with
    // the send.
    r->sent = static_cast<char *>(malloc((0 == msg->bytes_used) ? 1 : msg->bytes_used));
    if (nullptr == r->sent) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(r->sent, msg->base_ptr, msg->bytes_used);
    r->nsent = msg->bytes_used;
    DUVA_RETAIN(r);
    duva::ObjRef<duva_get_req_t> held(r); // the reply's reference
    duva_list_append(pending, &cb->super);
    duva_status_t rc;
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), get_reply, r);
    if (DUVA_SUCCESS != rc) {
        duva_list_remove_item(pending, &cb->super);
        return rc;
    }
    msg.release();
    held.release();
    return DUVA_SUCCESS;
}

// Runs the local step; an answer found locally is delivered here (on the
// progress thread). The step's outcome is left in step_status.
void lookup_step(duva_get_req_t *r)
{
    note_progress_thread();
    duva_value_t *val = nullptr;
    duva_status_t rc = local_lookup(r, &val);
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        answer(r, DUVA_SUCCESS, val);
        rc = DUVA_SUCCESS;
    }
    r->step_status = rc;
}

// The step of a caller that does not wait for it: a failed step is
// answered through the callback.
void lookup_worker(int, short, void *cbdata)
{
    auto *r = static_cast<duva_get_req_t *>(cbdata);
    lookup_step(r);
    if (DUVA_SUCCESS != r->step_status) {
        answer(r, r->step_status, nullptr);
    }
    DUVA_RELEASE(r);
}

// Copies the caller's directives into the request, which outlives the call.
duva_status_t take_directives(duva_cb_t *cb, const duva_info_t info[], size_t ninfo)
{
    if (nullptr == info || 0 == ninfo) {
        return DUVA_SUCCESS;
    }
    cb->info = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
    if (nullptr == cb->info) {
        return DUVA_ERR_NOMEM;
    }
    cb->ninfo = ninfo;
    for (size_t n = 0; n < ninfo; ++n) {
        memcpy(cb->info[n].key, info[n].key, sizeof(cb->info[n].key));
        cb->info[n].flags = info[n].flags;
        duva_status_t rc = duva_value_xfer(&cb->info[n].value, &info[n].value);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// How a caller off the progress thread learns how the local step went.
enum class StepOutcome {
    returned, // waited for: a failure is returned, and cbfunc is not called
    answered, // not waited for: a failure reaches cbfunc like any answer
};

// Who frees the answer's value.
enum class AnswerValue {
    lent,        // the request, once cbfunc returns (what DUVa_Get_nb's callers are promised)
    handed_over, // cbfunc, which keeps it
};

// Whether the request may use the caller's key as it is.
enum class CallerKey {
    copied,   // the call returns before the answer: the request keeps a copy
    borrowed, // the caller waits until cbfunc has run, and the request reads
              // the key only before it calls cbfunc
};

// The common path of both calls after set-up: the local step on the
// progress thread. 0 when cbfunc will be (or was) called. A blocking caller
// waits for the answer anyway, so it lets a failed step be answered through
// cbfunc: waking it once for the step and again for the answer would put a
// thread wake-up before the request is even sent.
duva_status_t start_get(duva_get_logic_t *lgin, const char *key, const duva_info_t info[],
                        size_t ninfo, duva_value_cbfunc_t cbfunc, void *cbdata, StepOutcome outcome,
                        AnswerValue value, CallerKey caller_key)
{
    duva::ObjRef<duva_get_logic_t> lg(lgin);
    duva::ObjRef<duva_get_req_t> r(DUVA_NEW(duva_get_req_t));
    if (!r) {
        return DUVA_ERR_NOMEM;
    }
    duva_cb_t *cb = &r->super;
    cb->lg = lg.release();
    cb->cbfunc.valuefn = cbfunc;
    cb->cbdata = cbdata;
    r->hands_over = AnswerValue::handed_over == value;
    if (CallerKey::borrowed == caller_key) {
        r->key_lent = true;
        cb->key = const_cast<char *>(key);
    } else if (nullptr != key && nullptr == (cb->key = strdup(key))) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = take_directives(cb, info, ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (on_progress_thread()) {
        lookup_step(r.get());
    } else if (StepOutcome::answered == outcome) {
        // The worker's reference is the creation one: r is not touched here
        // once it is shifted.
        duva_threadshift(&cb->ev, nullptr, lookup_worker, r.release());
        return DUVA_SUCCESS;
    } else {
        duva::ptl::on_progress_thread([&] { lookup_step(r.get()); });
    }
    return r->step_status;
}

bool key_ok(const char *key)
{
    return nullptr == key || nullptr != memchr(key, '\0', DUVA_MAX_KEYLEN + 1);
}

// Takes over the answer's value into the Wait's out slot (a duva_value_t *):
// every value an answer carries was made for that answer alone, so the
// caller receives it without a copy.
void get_done(duva_status_t status, duva_value_t *kv, void *cbdata)
{
    duva::ptl::Wait *w = duva::ptl::Wait::of(cbdata);
    if (DUVA_SUCCESS == status) {
        *static_cast<duva_value_t **>(w->out) = kv;
    } else {
        release_value(kv);
    }
    w->complete(status);
}

duva_status_t entry_checks(const char *key)
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    return key_ok(key) ? DUVA_SUCCESS : DUVA_ERR_BAD_PARAM;
}

} // namespace

DUVA_RECORD_INSTANCE(duva_get_req_t, duva_cb_t, GetReqDesc);

extern "C" {

duva_status_t DUVa_Get(const duva_proc_t *proc, const char key[], const duva_info_t info[],
                       size_t ninfo, duva_value_t **val) noexcept
{
    duva_status_t rc = entry_checks(key);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_client_globals.get_output, "duva:client get for %s key %s",
                        (nullptr == proc) ? "NULL" : duva_util_print_name_args(proc), or_null(key));
    const ValuePlace place{nullptr != val, (nullptr == val) ? nullptr : *val};
    duva_get_logic_t *made = nullptr;
    duva_value_t *now = nullptr;
    rc = setup(proc, key, info, ninfo, place, &made, &now);
    duva::ObjRef<duva_get_logic_t> lg(made);
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        *val = now;
        return DUVA_SUCCESS;
    }
    if (DUVA_SUCCESS != rc) {
        if (nullptr != val) {
            *val = nullptr;
        }
        return rc;
    }
    if (nullptr == val) {
        return DUVA_ERR_BAD_PARAM;
    }
    const bool stval = lg->stval;
    duva_value_t *answer = nullptr;
    duva::ptl::Wait w(&answer);
    rc = w.run([&](duva::ptl::Wait *wp) {
        return start_get(lg.release(), key, info, ninfo, get_done, wp, StepOutcome::answered,
                         AnswerValue::handed_over, CallerKey::borrowed);
    });
    if (DUVA_SUCCESS != rc) {
        release_value(answer);
        *val = stval ? *val : nullptr;
    } else if (stval) {
        // The caller's own value receives the answer.
        duva_value_destruct(*val);
        **val = *answer;
        free(answer);
    } else {
        *val = answer;
    }
    duva_output_verbose(2, duva_client_globals.get_output,
                        "duva:client get completed with status %s", DUVa_Error_string(rc));
    return rc;
}

duva_status_t DUVa_Get_nb(const duva_proc_t *proc, const char key[], const duva_info_t info[],
                          size_t ninfo, duva_value_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_status_t rc = entry_checks(key);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == cbfunc) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_get_logic_t *made = nullptr;
    duva_value_t *now = nullptr;
    rc = setup(proc, key, info, ninfo, ValuePlace{true, nullptr}, &made, &now);
    duva::ObjRef<duva_get_logic_t> lg(made);
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        lg.reset();
        auto *r = DUVA_NEW(duva_get_req_t);
        if (nullptr == r) {
            release_value(now);
            return DUVA_ERR_NOMEM;
        }
        r->super.value = now;
        r->super.cbfunc.valuefn = cbfunc;
        r->super.cbdata = cbdata;
        duva_threadshift(&r->super.ev, nullptr, answer_later, r);
        return DUVA_SUCCESS;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = start_get(lg.release(), key, info, ninfo, cbfunc, cbdata, StepOutcome::returned,
                   AnswerValue::lent, CallerKey::copied);
    duva_output_verbose(2, duva_client_globals.get_output, "duva:client get completed with %s",
                        DUVa_Error_string(rc));
    return rc;
}

void duva_client_get_init(duva_event_cbfunc_t step, void *step_cbdata) noexcept
{
    duva::ptl::on_progress_thread([&] {
        if (nullptr != step) {
            step(-1, 0, step_cbdata);
        }
        note_progress_thread();
    });
}

duva_status_t duva_client_start_progress(void) noexcept
{
    duva_ptl_posted_recv_t *iof = DUVA_NEW(duva_ptl_posted_recv_t);
    if (nullptr == iof) {
        return DUVA_ERR_NOMEM;
    }
    iof->tag = DUVA_PTL_TAG_IOF;
    iof->cbfunc = duva_client_iof_recv;
    iof->cbdata = nullptr;
    if (duva_globals.external_progress) {
        DUVA_THREADSHIFT(iof, duva_ptl_base_post_recv);
    } else {
        duva_client_get_init(duva_ptl_base_post_recv, iof);
    }
    return DUVA_SUCCESS;
}

void duva_client_get_finalize(void) noexcept
{
    progress_tid_known.store(false);
}

} // extern "C"
