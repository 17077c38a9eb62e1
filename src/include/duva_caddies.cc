/*
 * The caddies that carry requests between threads and callbacks, the
 * small list items, and the event-handler registry: their constructors and
 * destructors.
 */
#include "include/duva_globals.h"

#include <cstdlib>
#include <cstring>

#include "include/duva_globals_internal.h"

using namespace duva::records;

namespace
{

/* ---- caddies ---- */

void iof_req_construct(duva_iof_req_t *req)
{
    memset(&req->ev, 0, sizeof(req->ev));
    req->requestor = nullptr;
    req->local_id = 0;
    req->remote_id = 0;
    req->procs = nullptr;
    req->nprocs = 0;
    req->channels = 0;
    req->cbfunc = nullptr;
    req->regcbfunc = nullptr;
    req->cbdata = nullptr;
}

void iof_req_destruct(duva_iof_req_t *req)
{
    if (nullptr != req->requestor) {
        DUVA_RELEASE(req->requestor);
        req->requestor = nullptr;
    }
    if (0 != req->nprocs) {
        free(req->procs);
    }
    req->procs = nullptr;
    req->nprocs = 0;
}

void shift_caddy_construct(duva_shift_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    c->status = DUVA_SUCCESS;
    c->peer = nullptr;
    c->tag = 0;
    c->nspace = nullptr;
    c->rank = DUVA_RANK_UNDEF;
    c->obj = nullptr;
    c->data = nullptr;
    c->ndata = 0;
    c->refid = nullptr;
    c->info = nullptr;
    c->ninfo = 0;
    c->directives = nullptr;
    c->ndirs = 0;
    c->cd = nullptr;
    c->iofreq = nullptr;
    c->kv = nullptr;
    c->handler = nullptr;
    c->flag = false;
    c->cbfunc.ptr = nullptr;
    c->cbdata = nullptr;
    c->relcbfunc = nullptr;
    c->relcbdata = nullptr;
}

void shift_caddy_destruct(duva_shift_caddy_t *c)
{
    duva_sync_lock_destruct(&c->lock);
    if (nullptr != c->obj) {
        DUVA_RELEASE(c->obj);
        c->obj = nullptr;
    }
    free(c->nspace);
    c->nspace = nullptr;
    if (nullptr != c->kv) {
        DUVA_RELEASE(c->kv);
        c->kv = nullptr;
    }
}

void cb_construct(duva_cb_t *cb)
{
    memset(&cb->ev, 0, sizeof(cb->ev));
    duva_sync_lock_construct(&cb->lock);
    cb->checked = false;
    cb->status = DUVA_SUCCESS;
    cb->scope = 0;
    DUVA_CONSTRUCT(&cb->data, duva_buffer_t);
    cb->cbfunc.ptr = nullptr;
    cb->cbdata = nullptr;
    cb->pname.nspace = nullptr;
    cb->pname.rank = DUVA_RANK_UNDEF;
    cb->key = nullptr;
    cb->value = nullptr;
    cb->proc = nullptr;
    cb->pdata = nullptr;
    cb->nvals = 0;
    cb->info = nullptr;
    cb->ninfo = 0;
    cb->dist = nullptr;
    cb->infocopy = false;
    cb->ndist = 0;
    DUVA_CONSTRUCT(&cb->kvs, duva_list_t);
    cb->copy = false;
    cb->lg = nullptr;
    cb->timer_running = false;
    cb->results = nullptr;
    cb->nresults = 0;
    cb->hdlr = nullptr;
    cb->fabric = nullptr;
}

void cb_destruct(duva_cb_t *cb)
{
    if (cb->timer_running) {
        event_del(&cb->ev);
        cb->timer_running = false;
    }
    free(cb->pname.nspace);
    cb->pname.nspace = nullptr;
    DUVA_DESTRUCT(&cb->data);
    if (cb->infocopy) {
        free_info_array(cb->info, cb->ninfo);
        cb->info = nullptr;
        cb->ninfo = 0;
    }
    if (nullptr != cb->dist) {
        for (size_t n = 0; n < cb->ndist; ++n) {
            free(cb->dist[n].uuid);
            free(cb->dist[n].osname);
        }
        free(cb->dist);
        cb->dist = nullptr;
        cb->ndist = 0;
    }
    release_and_destruct_list(&cb->kvs);
    // Unlike the other records the callback record once kept its lock alive
    // here; destructing it stops every blocking call from leaking a mutex
    // and a condition variable.
    duva_sync_lock_destruct(&cb->lock);
}

void query_caddy_construct(duva_query_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    c->status = DUVA_SUCCESS;
    c->targets = nullptr;
    c->ntargets = 0;
    c->queries = nullptr;
    c->nqueries = 0;
    c->nspace = nullptr;
    c->info = nullptr;
    c->ninfo = 0;
    c->bo.bytes = nullptr;
    c->bo.size = 0;
    DUVA_CONSTRUCT(&c->results, duva_list_t);
    c->nreplies = 0;
    c->nrequests = 0;
    c->info_results = nullptr;
    c->ninfo_results = 0;
    c->cbfunc = nullptr;
    c->cbfunc2.ptr = nullptr;
    c->cbdata = nullptr;
}

void query_caddy_destruct(duva_query_caddy_t *c)
{
    duva_sync_lock_destruct(&c->lock);
    free(c->nspace);
    c->nspace = nullptr;
    free(c->bo.bytes);
    c->bo.bytes = nullptr;
    c->bo.size = 0;
    free_info_array(c->info, c->ninfo);
    c->info = nullptr;
    c->ninfo = 0;
    release_and_destruct_list(&c->results);
    free_info_array(c->info_results, c->ninfo_results);
    c->info_results = nullptr;
    c->ninfo_results = 0;
}

void notify_caddy_construct(duva_notify_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    duva_sync_lock_construct(&c->lock);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    c->ts = now.tv_sec;
    c->room = -1;
    c->status = DUVA_SUCCESS;
    memset(c->source.nspace, 0, sizeof(c->source.nspace));
    c->source.rank = DUVA_RANK_UNDEF;
    c->range = 0;
    c->targets = nullptr;
    c->ntargets = 0;
    c->nleft = SIZE_MAX;
    c->affected = nullptr;
    c->naffected = 0;
    c->nondefault = false;
    c->info = nullptr;
    c->ninfo = 0;
    c->buf = nullptr;
    c->cbfunc = nullptr;
    c->cbdata = nullptr;
}

void notify_caddy_destruct(duva_notify_caddy_t *c)
{
    duva_sync_lock_destruct(&c->lock);
    free(c->targets);
    c->targets = nullptr;
    free(c->affected);
    c->affected = nullptr;
    free_info_array(c->info, c->ninfo);
    c->info = nullptr;
    c->ninfo = 0;
}

void trkr_caddy_construct(duva_trkr_caddy_t *c)
{
    memset(&c->ev, 0, sizeof(c->ev));
    c->trk = nullptr;
}

void trkr_caddy_destruct(duva_trkr_caddy_t *c)
{
    if (nullptr != c->trk) {
        DUVA_RELEASE(c->trk);
        c->trk = nullptr;
    }
}

void infolist_construct(duva_infolist_t *p)
{
    memset(&p->info, 0, sizeof(p->info));
}
void infolist_destruct(duva_infolist_t *p)
{
    duva_value_destruct(&p->info.value);
}

void querylist_construct(duva_querylist_t *p)
{
    memset(p->q, 0, sizeof(p->q));
}

void get_logic_construct(duva_get_logic_t *lg)
{
    memset(reinterpret_cast<char *>(lg) + sizeof(duva_object_t), 0,
           sizeof(*lg) - sizeof(duva_object_t));
}

/* ---- the event-handler registry ---- */

void events_construct(duva_events_t *ev)
{
    ev->nhdlrs = 0;
    ev->first = nullptr;
    ev->last = nullptr;
    DUVA_CONSTRUCT(&ev->actives, duva_list_t);
    DUVA_CONSTRUCT(&ev->single_events, duva_list_t);
    DUVA_CONSTRUCT(&ev->multi_events, duva_list_t);
    DUVA_CONSTRUCT(&ev->default_events, duva_list_t);
}

void events_destruct(duva_events_t *ev)
{
    if (nullptr != ev->first) {
        DUVA_RELEASE(ev->first);
        ev->first = nullptr;
    }
    if (nullptr != ev->last) {
        DUVA_RELEASE(ev->last);
        ev->last = nullptr;
    }
    release_and_destruct_list(&ev->actives);
    release_and_destruct_list(&ev->single_events);
    release_and_destruct_list(&ev->multi_events);
    release_and_destruct_list(&ev->default_events);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_iof_req_t, duva_object_t, iof_req_construct, iof_req_destruct);
DUVA_CLASS_INSTANCE(duva_shift_caddy_t, duva_object_t, shift_caddy_construct, shift_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_cb_t, duva_list_item_t, cb_construct, cb_destruct);
DUVA_CLASS_INSTANCE(duva_query_caddy_t, duva_object_t, query_caddy_construct, query_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_notify_caddy_t, duva_object_t, notify_caddy_construct,
                    notify_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_trkr_caddy_t, duva_object_t, trkr_caddy_construct, trkr_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_infolist_t, duva_list_item_t, infolist_construct, infolist_destruct);
DUVA_CLASS_INSTANCE(duva_querylist_t, duva_list_item_t, querylist_construct, nullptr);
DUVA_CLASS_INSTANCE(duva_info_caddy_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_proclist_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_namelist_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_get_logic_t, duva_object_t, get_logic_construct, nullptr);
DUVA_CLASS_INSTANCE(duva_events_t, duva_object_t, events_construct, events_destruct);

} // extern "C"
