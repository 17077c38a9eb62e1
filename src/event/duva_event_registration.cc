/*
 * Event-handler registration and deregistration: filing handlers in the
 * registry by their placement, the count of handlers per active code, the
 * registration of new codes with the server (command 13) or, in a server,
 * of environmental codes with the host, the deregistration (command 14),
 * and the offer of cached notifications to a new registration.
 *
 * All registry work runs on the progress thread. A caller without a
 * completion callback waits for it; a caller that already is on the
 * progress thread inside a handler has the work done in place.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/duva_strings.h"
#include "event/duva_event.h"
#include "event/duva_event_internal.h"
#include "event/duva_event_server.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "runtime/progress_threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"

using namespace duva::events;

namespace
{

duva_events_t &registry()
{
    return duva_globals.events;
}

/* ---- active codes ---- */

duva_active_code_t *find_active(duva_status_t code)
{
    duva_active_code_t *a;
    DUVA_LIST_FOREACH(a, &registry().actives, duva_active_code_t)
    {
        if (code == a->code) {
            return a;
        }
    }
    return nullptr;
}

// Counts one handler more for code; true when the code is new. false in
// *ok when memory runs out.
bool count_up(duva_status_t code, bool *ok)
{
    duva_active_code_t *a = find_active(code);
    if (nullptr != a) {
        ++a->nregs;
        return false;
    }
    a = DUVA_NEW(duva_active_code_t);
    if (nullptr == a) {
        *ok = false;
        return false;
    }
    a->code = code;
    a->nregs = 1;
    duva_list_append(&registry().actives, &a->super);
    return true;
}

// Counts one handler less for code; true when that was the last one (the
// code is then no longer active).
bool count_down(duva_status_t code)
{
    duva_active_code_t *a = find_active(code);
    if (nullptr == a) {
        return false;
    }
    if (0 < a->nregs) {
        --a->nregs;
    }
    if (0 == a->nregs) {
        duva_list_remove_item(&registry().actives, &a->super);
        DUVA_RELEASE(a);
        return true;
    }
    return false;
}

// The codes a handler counts under: its own, or the wildcard.
template <typename Fn> void for_each_code(const duva_event_hdlr_t *h, Fn fn)
{
    if (0 == h->ncodes) {
        fn(DUVA_ERR_WILDCARD);
        return;
    }
    for (size_t n = 0; n < h->ncodes; ++n) {
        fn(h->codes[n]);
    }
}

// Counts a filed handler's codes; true when one of them is new. On a
// memory failure the counts taken so far are given back.
bool count_handler(duva_event_hdlr_t *h, bool *ok)
{
    bool created = false;
    size_t done = 0;
    for_each_code(h, [&](duva_status_t c) {
        if (*ok) {
            created = count_up(c, ok) || created;
            if (*ok) {
                ++done;
            }
        }
    });
    if (!*ok) {
        for_each_code(h, [&](duva_status_t c) {
            if (0 < done) {
                (void) count_down(c);
                --done;
            }
        });
        return false;
    }
    h->counted = true;
    return created;
}

// Gives back a handler's counts; fn(code) for each code no longer active.
template <typename Fn> void uncount_handler(duva_event_hdlr_t *h, Fn fn)
{
    if (!h->counted) {
        return;
    }
    h->counted = false;
    for_each_code(h, [&](duva_status_t c) {
        if (count_down(c)) {
            fn(c);
        }
    });
}

/* ---- filing ---- */

void insert_before(duva_list_t *list, duva_list_item_t *pos, duva_list_item_t *item)
{
    item->duva_list_next = pos;
    item->duva_list_prev = pos->duva_list_prev;
    pos->duva_list_prev->duva_list_next = item;
    pos->duva_list_prev = item;
    list->duva_list_length++;
}

void insert_after(duva_list_t *list, duva_list_item_t *pos, duva_list_item_t *item)
{
    insert_before(list, pos->duva_list_next, item);
}

duva_event_hdlr_t *head_of(duva_list_t *list)
{
    return duva_list_is_empty(list)
               ? nullptr
               : reinterpret_cast<duva_event_hdlr_t *>(duva_list_get_first(list));
}

duva_event_hdlr_t *tail_of(duva_list_t *list)
{
    return duva_list_is_empty(list)
               ? nullptr
               : reinterpret_cast<duva_event_hdlr_t *>(list->duva_list_sentinel.duva_list_prev);
}

// Files h in list by its precedence; false when the placement cannot be
// honoured.
bool place(duva_list_t *list, duva_event_hdlr_t *h)
{
    duva_events_t &reg = registry();
    duva_event_hdlr_t *head = head_of(list);
    duva_event_hdlr_t *tail = tail_of(list);
    if (nullptr == head) {
        // Alone in its list, a handler is where any placement would put it.
        duva_list_prepend(list, &h->super);
        return true;
    }
    switch (h->precedence) {
    case DUVA_EVENT_ORDER_NONE:
        duva_list_prepend(list, &h->super);
        return true;
    case DUVA_EVENT_ORDER_FIRST_IN_CATEGORY:
        if (nullptr != head && DUVA_EVENT_ORDER_FIRST_IN_CATEGORY == head->precedence) {
            return false;
        }
        duva_list_prepend(list, &h->super);
        return true;
    case DUVA_EVENT_ORDER_LAST_IN_CATEGORY:
        if (nullptr != tail && DUVA_EVENT_ORDER_LAST_IN_CATEGORY == tail->precedence) {
            return false;
        }
        duva_list_append(list, &h->super);
        return true;
    case DUVA_EVENT_ORDER_PREPEND:
        if (nullptr != head && DUVA_EVENT_ORDER_FIRST_IN_CATEGORY == head->precedence) {
            insert_after(list, &head->super, &h->super);
        } else {
            duva_list_prepend(list, &h->super);
        }
        return true;
    case DUVA_EVENT_ORDER_APPEND:
        if (nullptr != tail && DUVA_EVENT_ORDER_LAST_IN_CATEGORY == tail->precedence) {
            insert_before(list, &tail->super, &h->super);
        } else {
            duva_list_append(list, &h->super);
        }
        return true;
    default:
        break;
    }
    // Relative to a named handler. Without a name there is nowhere to put
    // it: such a handler would never run, so it is refused.
    if (nullptr == h->locator) {
        return false;
    }
    duva_event_hdlr_t *it;
    DUVA_LIST_FOREACH(it, list, duva_event_hdlr_t)
    {
        if (nullptr != it->name && 0 == strcmp(it->name, h->locator)) {
            if (DUVA_EVENT_ORDER_BEFORE == h->precedence) {
                insert_before(list, &it->super, &h->super);
            } else {
                insert_after(list, &it->super, &h->super);
            }
            return true;
        }
    }
    if (nullptr != reg.first && nullptr != reg.first->name &&
        0 == strcmp(reg.first->name, h->locator)) {
        if (DUVA_EVENT_ORDER_AFTER == h->precedence) {
            duva_list_prepend(list, &h->super);
            return true;
        }
        return false;
    }
    if (nullptr != reg.last && nullptr != reg.last->name &&
        0 == strcmp(reg.last->name, h->locator) && DUVA_EVENT_ORDER_BEFORE == h->precedence) {
        duva_list_append(list, &h->super);
        return true;
    }
    return false;
}

bool list_holds(duva_list_t *list, duva_event_hdlr_t *h)
{
    duva_event_hdlr_t *it;
    DUVA_LIST_FOREACH(it, list, duva_event_hdlr_t)
    {
        if (it == h) {
            return true;
        }
    }
    return false;
}

// Takes h out of the registry and drops the registry's reference; false
// when it is no longer there.
bool unfile(duva_event_hdlr_t *h)
{
    duva_events_t &reg = registry();
    if (reg.first == h) {
        reg.first = nullptr;
    } else if (reg.last == h) {
        reg.last = nullptr;
    } else {
        duva_list_t *lists[] = {&reg.default_events, &reg.single_events, &reg.multi_events};
        bool found = false;
        for (duva_list_t *l : lists) {
            if (list_holds(l, h)) {
                duva_list_remove_item(l, &h->super);
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    DUVA_RELEASE(h);
    return true;
}

// Removes a handler whose registration failed after it was filed: it
// leaves the registry and its code counts are given back.
void discard(duva_event_hdlr_t *h)
{
    DUVA_RETAIN(h);
    if (unfile(h)) {
        uncount_handler(h, [](duva_status_t) {});
    }
    DUVA_RELEASE(h);
}

/* ---- completion ---- */

// A blocking registration's completion (cbdata its Wait): the reference
// id, or the failure.
void blocking_reg_done(duva_status_t status, size_t refid, void *cbdata)
{
    duva::ptl::Wait::of(cbdata)->complete(
        (DUVA_SUCCESS == status) ? static_cast<duva_status_t>(refid) : status);
}

// Ends a registration that does not wait for the server or host: offers
// the cached notifications, reports and drops the shifted reference.
void finish(duva_rshift_caddy_t *cd, duva_status_t status, size_t index)
{
    duva_event_check_cached(cd);
    if (nullptr != cd->evregcbfn) {
        HandlerScope scope;
        cd->evregcbfn(status, index, cd->cbdata);
    }
    DUVA_RELEASE(cd);
}

// The outcome of a registration the server or host answered.
void answer(duva_rshift_caddy_t *scd, bool ok)
{
    duva_status_t outcome = DUVA_SUCCESS;
    size_t index = scd->index;
    if (!ok) {
        discard(scd->hdlr);
        outcome = DUVA_ERR_SERVER_FAILED_REQUEST;
        index = DUVA_EVENT_NO_INDEX;
    }
    if (nullptr != scd->cd) {
        duva_event_check_cached(scd->cd);
        if (nullptr != scd->cd->evregcbfn) {
            HandlerScope scope;
            scd->cd->evregcbfn(outcome, index, scd->cd->cbdata);
        }
    }
    DUVA_RELEASE(scd);
}

void regevents_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *scd = static_cast<duva_rshift_caddy_t *>(cbdata);
    duva_output_verbose(2, event_output(), "duva: regevents callback recvd");
    duva_status_t ret = DUVA_ERR_UNPACK_FAILURE;
    if (nullptr != buf && 0 < buf->bytes_used) {
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &ret, &cnt, DUVA_STATUS);
        if (DUVA_SUCCESS != rc) {
            ret = (DUVA_ERR_UNPACK_FAILURE == rc) ? DUVA_ERR_UNPACK_FAILURE : rc;
        }
    }
    answer(scd, DUVA_SUCCESS == ret);
}

void host_done_cb(int, short, void *cbdata)
{
    auto *scd = static_cast<duva_rshift_caddy_t *>(cbdata);
    answer(scd, DUVA_SUCCESS == scd->status);
}

// A registration that failed after its handler was filed (step 11): the
// index is given back, the handler removed and its counts returned.
void fail_filed(duva_rshift_caddy_t *cd, duva_event_hdlr_t *h)
{
    if (0 < registry().nhdlrs) {
        --registry().nhdlrs;
    }
    discard(h);
    finish(cd, DUVA_ERR_EVENT_REGISTRATION, DUVA_EVENT_NO_INDEX);
}

// A new handler from the parsed directives; nullptr when memory runs out
// (the counter then stays advanced).
struct Parsed {
    const char *name = nullptr;
    void *cbobject = nullptr;
    uint8_t precedence = DUVA_EVENT_ORDER_NONE;
    bool firstoverall = false;
    bool lastoverall = false;
    const char *locator = nullptr;
    duva_data_range_t range = DUVA_RANGE_UNDEF;
    duva_proc_t *rngprocs = nullptr; /* owned */
    size_t nrngprocs = 0;
    const duva_proc_t *affected = nullptr; /* borrowed */
    size_t naffected = 0;
    std::vector<const duva_info_t *> passed;
    ~Parsed() { free(rngprocs); }
};

duva_event_hdlr_t *make_handler(duva_rshift_caddy_t *cd, const Parsed &p, bool keep_locator)
{
    duva_events_t &reg = registry();
    duva::ObjRef<duva_event_hdlr_t> h(DUVA_NEW(duva_event_hdlr_t));
    if (!h) {
        return nullptr;
    }
    h->index = reg.nhdlrs++;
    h->precedence = p.precedence;
    h->range = p.range;
    h->evhdlr = cd->evhdlr;
    h->cbobject = p.cbobject;
    bool ok = true;
    if (nullptr != p.name) {
        ok = nullptr != (h->name = strdup(p.name));
    }
    if (ok && keep_locator && nullptr != p.locator) {
        ok = nullptr != (h->locator = strdup(p.locator));
    }
    if (ok && !copy_procs(p.rngprocs, p.nrngprocs, &h->rngprocs)) {
        ok = false;
    }
    h->nrngprocs = (nullptr == h->rngprocs) ? 0 : p.nrngprocs;
    if (ok && !copy_procs(p.affected, p.naffected, &h->affected)) {
        ok = false;
    }
    h->naffected = (nullptr == h->affected) ? 0 : p.naffected;
    if (ok && 0 < cd->ncodes) {
        h->codes = static_cast<duva_status_t *>(malloc(cd->ncodes * sizeof(duva_status_t)));
        if (nullptr == h->codes) {
            ok = false;
        } else {
            memcpy(h->codes, cd->codes, cd->ncodes * sizeof(duva_status_t));
            h->ncodes = cd->ncodes;
        }
    }
    if (!ok) {
        return nullptr;
    }
    return h.release();
}

// Reads the directives; DUVA_ERR_BAD_PARAM for a bad "duva.evrange".
duva_status_t parse(duva_rshift_caddy_t *cd, Parsed &p)
{
    for (size_t n = 0; n < cd->ninfo && nullptr != cd->info; ++n) {
        const duva_info_t *e = &cd->info[n];
        const char *k = e->key;
        auto is = [k](const char *key) { return duva_key_is(k, key); };
        if (is(DUVA_EVENT_HDLR_FIRST)) {
            p.precedence = DUVA_EVENT_ORDER_FIRST;
            p.firstoverall = duva_value_true(&e->value);
        } else if (is(DUVA_EVENT_HDLR_LAST)) {
            p.precedence = DUVA_EVENT_ORDER_LAST;
            p.lastoverall = duva_value_true(&e->value);
        } else if (is(DUVA_EVENT_HDLR_PREPEND)) {
            if (duva_value_true(&e->value)) {
                p.precedence = DUVA_EVENT_ORDER_PREPEND;
            }
        } else if (is(DUVA_EVENT_HDLR_APPEND)) {
            if (duva_value_true(&e->value)) {
                p.precedence = DUVA_EVENT_ORDER_APPEND;
            }
        } else if (is(DUVA_EVENT_HDLR_NAME)) {
            p.name = (DUVA_STRING == e->value.type) ? e->value.data.string : nullptr;
        } else if (is(DUVA_EVENT_RETURN_OBJECT)) {
            p.cbobject = (DUVA_POINTER == e->value.type) ? e->value.data.ptr : nullptr;
        } else if (is(DUVA_EVENT_HDLR_FIRST_IN_CATEGORY)) {
            if (duva_value_true(&e->value)) {
                p.precedence = DUVA_EVENT_ORDER_FIRST_IN_CATEGORY;
            }
        } else if (is(DUVA_EVENT_HDLR_LAST_IN_CATEGORY)) {
            if (duva_value_true(&e->value)) {
                p.precedence = DUVA_EVENT_ORDER_LAST_IN_CATEGORY;
            }
        } else if (is(DUVA_EVENT_HDLR_BEFORE)) {
            p.locator = (DUVA_STRING == e->value.type) ? e->value.data.string : nullptr;
            p.precedence = DUVA_EVENT_ORDER_BEFORE;
        } else if (is(DUVA_EVENT_HDLR_AFTER)) {
            p.locator = (DUVA_STRING == e->value.type) ? e->value.data.string : nullptr;
            p.precedence = DUVA_EVENT_ORDER_AFTER;
        } else if (is(DUVA_RANGE)) {
            p.range = e->value.data.range;
        } else if (is(DUVA_EVENT_CUSTOM_RANGE)) {
            free(p.rngprocs);
            p.rngprocs = nullptr;
            duva_status_t rc = procs_of(&e->value, &p.rngprocs, &p.nrngprocs);
            if (DUVA_SUCCESS != rc) {
                return (DUVA_ERR_NOMEM == rc) ? rc : DUVA_ERR_BAD_PARAM;
            }
        } else if (is(DUVA_EVENT_AFFECTED_PROC)) {
            if (DUVA_PROC == e->value.type && nullptr != e->value.data.proc) {
                p.affected = e->value.data.proc;
                p.naffected = 1;
            }
            p.passed.push_back(e);
        } else if (is(DUVA_EVENT_AFFECTED_PROCS)) {
            if (DUVA_DATA_ARRAY == e->value.type && nullptr != e->value.data.darray &&
                DUVA_PROC == e->value.data.darray->type) {
                p.affected = static_cast<const duva_proc_t *>(e->value.data.darray->array);
                p.naffected = (nullptr == p.affected) ? 0 : e->value.data.darray->size;
            }
            p.passed.push_back(e);
        } else {
            p.passed.push_back(e);
        }
    }
    return DUVA_SUCCESS;
}

// The request carrier for the server or host: copies of the directives
// passed on, a reference to the public carrier and to the handler.
duva_rshift_caddy_t *request_carrier(duva_rshift_caddy_t *cd, duva_event_hdlr_t *h, size_t index,
                                     const Parsed &p)
{
    duva::ObjRef<duva_rshift_caddy_t> scd(DUVA_NEW(duva_rshift_caddy_t));
    if (!scd) {
        return nullptr;
    }
    scd->index = index;
    scd->firstoverall = cd->firstoverall;
    scd->list = cd->list;
    DUVA_RETAIN(h);
    scd->hdlr = h;
    DUVA_RETAIN(cd);
    scd->cd = cd;
    scd->enviro = cd->enviro;
    if (!p.passed.empty()) {
        auto *copies = static_cast<duva_info_t *>(calloc(p.passed.size(), sizeof(duva_info_t)));
        if (nullptr == copies) {
            return nullptr;
        }
        // The carrier owns the copies from here, also those not made.
        scd->copies = copies;
        scd->info = copies;
        scd->ninfo = p.passed.size();
        for (size_t n = 0; n < p.passed.size(); ++n) {
            duva_string_copy(copies[n].key, p.passed[n]->key, DUVA_MAX_KEYLEN + 1);
            copies[n].flags = p.passed[n]->flags;
            if (DUVA_SUCCESS != duva_value_xfer(&copies[n].value, &p.passed[n]->value)) {
                return nullptr;
            }
        }
    }
    return scd.release();
}

// Packs command 13 for the server; 0 or the failure.
duva_status_t pack_register(duva_peer_t *server, duva_buffer_t *msg, duva_rshift_caddy_t *cd,
                            duva_rshift_caddy_t *scd)
{
    duva_status_t rc;
    uint8_t cmd = DUVA_REGEVENTS_CMD;
    DUVA_BFROPS_PACK(rc, server, msg, &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    size_t n = cd->ncodes;
    DUVA_BFROPS_PACK(rc, server, msg, &n, 1, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, server, msg, cd->codes, static_cast<int32_t>(n), DUVA_STATUS);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    n = scd->ninfo;
    DUVA_BFROPS_PACK(rc, server, msg, &n, 1, DUVA_SIZE);
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, server, msg, scd->info, static_cast<int32_t>(n), DUVA_INFO);
    }
    return rc;
}

void report_pack_failure(duva_status_t rc)
{
    DUVA_REPORT(rc);
}

// Files the new handler: first or last overall, or in the list its number of
// codes selects. Returns the handler, or nullptr after finishing `cd` with
// the failure.
duva_event_hdlr_t *file_handler(duva_rshift_caddy_t *cd, const Parsed &p)
{
    duva_events_t &reg = registry();
    duva_event_hdlr_t *h = nullptr;
    if (p.firstoverall || p.lastoverall) {
        if ((p.firstoverall && nullptr != reg.first) || (p.lastoverall && nullptr != reg.last)) {
            finish(cd, DUVA_ERR_EVENT_REGISTRATION, DUVA_EVENT_NO_INDEX);
            return nullptr;
        }
        h = make_handler(cd, p, false);
        if (nullptr == h) {
            finish(cd, DUVA_ERR_EVENT_REGISTRATION, DUVA_EVENT_NO_INDEX);
            return nullptr;
        }
        if (p.firstoverall) {
            reg.first = h;
            cd->firstoverall = true;
        } else {
            reg.last = h;
        }
        cd->list = nullptr;
    } else {
        duva::ObjRef<duva_event_hdlr_t> made(make_handler(cd, p, true));
        if (!made) {
            finish(cd, DUVA_ERR_EVENT_REGISTRATION, DUVA_EVENT_NO_INDEX);
            return nullptr;
        }
        duva_list_t *list = (0 == cd->ncodes)   ? &reg.default_events
                            : (1 == cd->ncodes) ? &reg.single_events
                                                : &reg.multi_events;
        if (!place(list, made.get())) {
            --reg.nhdlrs;
            finish(cd, DUVA_ERR_EVENT_REGISTRATION, DUVA_EVENT_NO_INDEX);
            return nullptr;
        }
        h = made.release();
        cd->list = list;
        cd->firstoverall = false;
    }
    cd->index = h->index;
    cd->hdlr = nullptr;
    return h;
}

// Hands the environment codes to the host's register_events. Consumes the
// caller's references to `cd` and `scd`.
void register_with_host(duva_rshift_caddy_t *cd, duva_rshift_caddy_t *scd, duva_event_hdlr_t *h,
                        size_t index)
{
    duva_output_verbose(2, event_output(), "duva: _add_hdlr registering with server");
    duva::ObjRef<duva_rshift_caddy_t> req(scd);
    HandlerScope scope;
    const duva_status_t rc = duva_event_server.register_events(
        cd->codes, cd->ncodes, scd->info, scd->ninfo, duva_regevents_host_done, scd);
    if (DUVA_SUCCESS == rc) {
        // The host calls back once; that completes the registration.
        req.release();
        DUVA_RELEASE(cd);
        return;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        finish(cd, DUVA_SUCCESS, index);
    } else {
        fail_filed(cd, h);
    }
}

// Sends the registration to the server; its reply completes it. Consumes
// the caller's references to `cd` and `scd`.
void register_with_server(duva_rshift_caddy_t *cd, duva_rshift_caddy_t *scd, duva_event_hdlr_t *h,
                          duva_peer_t *server)
{
    duva_output_verbose(2, event_output(), "duva: _add_hdlr sending to server");
    duva::ObjRef<duva_rshift_caddy_t> req(scd);
    if (nullptr == server || server->finalized) {
        DUVA_ERROR_LOG(DUVA_ERR_UNREACH);
        fail_filed(cd, h);
        return;
    }
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    duva_status_t rc = !msg ? DUVA_ERR_NOMEM : pack_register(server, msg.get(), cd, scd);
    if (DUVA_SUCCESS != rc) {
        report_pack_failure(rc);
        duva_output_verbose(2, event_output(),
                            "duva: add_hdlr - pack send_to_server failed status=%d", rc);
        fail_filed(cd, h);
        return;
    }
    DUVA_PTL_SEND_RECV(rc, server, msg.get(), regevents_reply, scd);
    if (DUVA_SUCCESS != rc) {
        fail_filed(cd, h);
        return;
    }
    // The send holds the message and the request carrier now.
    msg.release();
    req.release();
    DUVA_RELEASE(cd);
}

void register_worker(duva_rshift_caddy_t *cd)
{
    duva_output_verbose(2, event_output(), "[%s]: register event_hdlr with %d infos",
                        duva_util_print_name_args(&duva_globals.myid), static_cast<int>(cd->ninfo));
    Parsed p;
    duva_status_t rc = parse(cd, p);
    if (DUVA_SUCCESS != rc) {
        finish(cd, rc, 0);
        return;
    }
    cd->affected = const_cast<duva_proc_t *>(p.affected);
    cd->naffected = p.naffected;
    for (size_t n = 0; n < cd->ncodes; ++n) {
        if (DUVA_EVENT_IS_ENVIRO(cd->codes[n])) {
            cd->enviro = true;
        }
    }

    duva_event_hdlr_t *h = file_handler(cd, p);
    if (nullptr == h) {
        return;
    }
    const size_t index = h->index;

    if (DUVA_RANGE_PROC_LOCAL == p.range) {
        finish(cd, DUVA_SUCCESS, index);
        return;
    }

    duva_output_verbose(2, event_output(), "duva: _add_hdlr");
    bool ok = true;
    const bool created = count_handler(h, &ok);
    if (!ok) {
        fail_filed(cd, h);
        return;
    }

    duva_peer_t *server = duva_globals.myserver;
    const bool to_server = !duva_globals_is_plain_server() && duva_globals_connected() &&
                           (nullptr == server || 1 != server->proc_type.major) &&
                           (created || !p.passed.empty());
    const bool to_host = !to_server && duva_globals_is_plain_server() && cd->enviro &&
                         nullptr != duva_event_server.register_events;
    if (!to_server && !to_host) {
        finish(cd, DUVA_SUCCESS, index);
        return;
    }
    duva_rshift_caddy_t *scd = request_carrier(cd, h, index, p);
    if (nullptr == scd) {
        fail_filed(cd, h);
        return;
    }
    if (to_host) {
        register_with_host(cd, scd, h, index);
    } else {
        register_with_server(cd, scd, h, server);
    }
}

/* ---- deregistration ---- */

duva_event_hdlr_t *find_handler(size_t index)
{
    duva_events_t &reg = registry();
    if (nullptr != reg.first && index == reg.first->index) {
        return reg.first;
    }
    if (nullptr != reg.last && index == reg.last->index) {
        return reg.last;
    }
    duva_list_t *lists[] = {&reg.default_events, &reg.single_events, &reg.multi_events};
    for (duva_list_t *l : lists) {
        duva_event_hdlr_t *h;
        DUVA_LIST_FOREACH(h, l, duva_event_hdlr_t)
        {
            if (index == h->index) {
                return h;
            }
        }
    }
    return nullptr;
}

duva_status_t deregister(size_t index)
{
    duva_peer_t *server = duva_globals.myserver;
    duva::ObjRef<duva_buffer_t> msg;
    duva_status_t rc = DUVA_SUCCESS;
    if (!duva_globals_is_plain_server() && duva_globals_connected() && nullptr != server) {
        msg.reset(DUVA_NEW(duva_buffer_t));
        if (!msg) {
            return DUVA_ERR_NOMEM;
        }
        uint8_t cmd = DUVA_DEREGEVENTS_CMD;
        DUVA_BFROPS_PACK(rc, server, msg.get(), &cmd, 1, DUVA_COMMAND);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    duva_event_hdlr_t *h = find_handler(index);
    if (nullptr == h) {
        return DUVA_SUCCESS;
    }
    DUVA_RETAIN(h);
    (void) unfile(h);
    // Every code no longer wanted by any handler is withdrawn from the
    // server; the counts stay exact whatever the handler's kind.
    uncount_handler(h, [&](duva_status_t code) {
        if (msg && DUVA_SUCCESS == rc) {
            DUVA_BFROPS_PACK(rc, server, msg.get(), &code, 1, DUVA_STATUS);
        }
    });
    DUVA_RELEASE(h);
    if (!msg) {
        return DUVA_SUCCESS;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (server->finalized) {
        DUVA_ERROR_LOG(DUVA_ERR_UNREACH);
        return DUVA_ERR_UNREACH;
    }
    DUVA_PTL_SEND_RECV(rc, server, msg.get(), nullptr, nullptr);
    if (DUVA_SUCCESS == rc) {
        msg.release(); // the send holds it now
    }
    return rc;
}

// Runs a carrier's work: in place on the progress thread when the caller
// is already there, otherwise shifted there.
void run(duva_rshift_caddy_t *cd, duva_event_cbfunc_t fn)
{
    if (HandlerScope::active()) {
        fn(-1, 0, cd);
    } else {
        duva_threadshift(&cd->ev, nullptr, fn, cd);
    }
}

// Runs a blocking caller's carrier (its completion given the Wait as its
// data) and waits for its outcome.
duva_status_t run_and_wait(duva_rshift_caddy_t *cd, duva_event_cbfunc_t fn)
{
    duva::ptl::Wait w;
    cd->cbdata = &w;
    return w.run([&](duva::ptl::Wait *) {
        run(cd, fn);
        return DUVA_SUCCESS;
    });
}

} // namespace

extern "C" {

void duva_register_event_hdlr_worker(int, short, void *cbdata) noexcept
{
    HandlerScope scope;
    register_worker(static_cast<duva_rshift_caddy_t *>(cbdata));
}

void duva_deregister_event_hdlr_worker(int, short, void *cbdata) noexcept
{
    HandlerScope scope;
    auto *cd = static_cast<duva_rshift_caddy_t *>(cbdata);
    duva_status_t rc = deregister(cd->index);
    if (nullptr != cd->opcbfn) {
        cd->opcbfn(rc, cd->cbdata);
    }
    DUVA_RELEASE(cd);
}

void duva_regevents_host_done(duva_status_t status, void *cbdata) noexcept
{
    auto *scd = static_cast<duva_rshift_caddy_t *>(cbdata);
    scd->status = status;
    duva_threadshift(&scd->ev, nullptr, host_done_cb, scd);
}

void duva_event_check_cached(duva_rshift_caddy_t *cd) noexcept
{
    duva_hotel_t *hotel = &duva_globals.notifications;
    if (nullptr == hotel->rooms) {
        return;
    }
    for (int room = 0; room < hotel->num_rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_knock(hotel, room, &occupant);
        if (nullptr == occupant) {
            continue;
        }
        auto *ncd = static_cast<duva_notify_caddy_t *>(occupant);
        if (nullptr == cd->codes || 0 == cd->ncodes) {
            if (ncd->nondefault) {
                continue;
            }
        } else {
            bool wanted = false;
            for (size_t n = 0; n < cd->ncodes; ++n) {
                if (cd->codes[n] == ncd->status) {
                    wanted = true;
                    break;
                }
            }
            if (!wanted) {
                continue;
            }
        }
        if (nullptr != ncd->targets) {
            bool mine = false;
            for (size_t n = 0; n < ncd->ntargets; ++n) {
                if (duva_util_proc_match(&duva_globals.myid, &ncd->targets[n])) {
                    mine = true;
                    break;
                }
            }
            if (!mine) {
                continue;
            }
        }
        if (!duva_notify_check_affected(cd->affected, cd->naffected, ncd->affected,
                                        ncd->naffected)) {
            continue;
        }
        duva::ObjRef<duva_event_chain_t> chain(DUVA_NEW(duva_event_chain_t));
        if (!chain) {
            return;
        }
        chain->status = ncd->status;
        // The event keeps the source and range it was raised with.
        chain->source = ncd->source;
        chain->range = ncd->range;
        if (DUVA_SUCCESS != duva_event_chain_alloc_info(chain.get(), ncd->ninfo) ||
            DUVA_ERR_NOMEM == duva_prep_event_chain(chain.get(), ncd->info, ncd->ninfo, true)) {
            return;
        }
        duva_event_checkout_notification(ncd);
        chain->endchain = true;
        duva_invoke_local_event_hdlr(chain.release());
    }
}

duva_status_t DUVa_Register_event_handler(duva_status_t codes[], size_t ncodes, duva_info_t info[],
                                          size_t ninfo, duva_notification_fn_t evhdlr,
                                          duva_hdlr_reg_cbfunc_t cbfunc, void *cbdata) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == evhdlr || (0 < ncodes && nullptr == codes)) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_rshift_caddy_t> made(DUVA_NEW(duva_rshift_caddy_t));
    if (!made) {
        return DUVA_ERR_NOMEM;
    }
    if (0 < ncodes) {
        made->codes = static_cast<duva_status_t *>(malloc(ncodes * sizeof(duva_status_t)));
        if (nullptr == made->codes) {
            return DUVA_ERR_NOMEM;
        }
        memcpy(made->codes, codes, ncodes * sizeof(duva_status_t));
    }
    duva_rshift_caddy_t *cd = made.release();
    cd->ncodes = ncodes;
    cd->info = info;
    cd->ninfo = (nullptr == info) ? 0 : ninfo;
    cd->evhdlr = evhdlr;
    if (nullptr != cbfunc) {
        duva_output_verbose(2, event_output(),
                            "duva_register_event_hdlr shifting to progress thread");
        cd->evregcbfn = cbfunc;
        cd->cbdata = cbdata;
        run(cd, duva_register_event_hdlr_worker);
        return DUVA_SUCCESS;
    }
    // The registry belongs to the progress thread: the work is done there
    // and the caller waits for its outcome.
    cd->evregcbfn = blocking_reg_done;
    return run_and_wait(cd, duva_register_event_hdlr_worker);
}

duva_status_t DUVa_Deregister_event_handler(size_t evhdlr_ref, duva_op_cbfunc_t cbfunc,
                                            void *cbdata) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    duva_rshift_caddy_t *cd = DUVA_NEW(duva_rshift_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->index = evhdlr_ref;
    duva_output_verbose(2, event_output(),
                        "duva_deregister_event_hdlr shifting to progress thread");
    if (nullptr != cbfunc) {
        cd->opcbfn = cbfunc;
        cd->cbdata = cbdata;
        run(cd, duva_deregister_event_hdlr_worker);
        return DUVA_SUCCESS;
    }
    cd->opcbfn = duva::ptl::wait_op_done;
    return run_and_wait(cd, duva_deregister_event_hdlr_worker);
}

} // extern "C"
