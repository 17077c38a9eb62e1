/*
 * Sets up and tears down a collective tracker for the class system: construction gives each
 * pointer, count and list an empty state that destruction can handle even if nothing was filled
 * in, and destruction frees what the tracker owns but leaves grp alone.
 */
#include "server/server_trkr.h"

#include <cstdlib>
#include <cstring>

#include "mca/bfrops/bfrops_types.h"

namespace
{

void release_items(duva_list_t *list)
{
    duva_list_item_t *item;
    // Each item leaves the list before its reference is dropped, so the list never points at a
    // freed item.
    while (nullptr != (item = duva_list_remove_first(list))) {
        DUVA_RELEASE(item);
    }
}

void trkr_construct(duva_server_trkr_t *t)
{
    memset(&t->ev, 0, sizeof(t->ev));
    t->event_active = false;
    t->host_called = false;
    t->local = true;
    t->id = nullptr;
    t->type = 0;
    t->hybrid = false;
    t->pcs = nullptr;
    t->npcs = 0;
    DUVA_CONSTRUCT(&t->nslist, duva_list_t);
    duva_sync_lock_construct(&t->lock);
    t->def_complete = false;
    DUVA_CONSTRUCT(&t->local_cbs, duva_list_t);
    t->nlocal = 0;
    t->info = nullptr;
    t->ninfo = 0;
    t->collect_type = -1;
    t->modexcbfunc = nullptr;
    t->op_cbfunc = nullptr;
    t->grp = nullptr;
}

void trkr_destruct(duva_server_trkr_t *t)
{
    free(t->id);
    t->id = nullptr;
    duva_sync_lock_destruct(&t->lock);
    free(t->pcs);
    t->pcs = nullptr;
    release_items(&t->local_cbs);
    DUVA_DESTRUCT(&t->local_cbs);
    // Values can own memory of their own, so they go before the array; an unfilled tracker has
    // ninfo 0 and skips the loop.
    for (size_t i = 0; i < t->ninfo; ++i) {
        duva_value_destruct(&t->info[i].value);
    }
    free(t->info);
    t->info = nullptr;
    release_items(&t->nslist);
    DUVA_DESTRUCT(&t->nslist);
}

} // namespace

extern "C" {
DUVA_CLASS_INSTANCE(duva_server_trkr_t, duva_list_item_t, trkr_construct, trkr_destruct);
}
