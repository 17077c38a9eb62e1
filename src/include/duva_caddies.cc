/*
 * The caddies that carry requests between threads and callbacks, the
 * small list items, and the event-handler registry, each described once
 * (include/duva_record.h): the fields that start other than zero and what
 * each owns. A field not listed starts at zero and is borrowed.
 */
#include "include/duva_globals.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "include/duva_globals_internal.h"
#include "include/duva_record.h"

namespace
{

using namespace duva::record;

/* ---- rules of a single record ---- */

// A process name held by reference: its text owned, its rank undefined
// until set.
template <auto M> struct Name {
    template <class T> static void construct(T &r) { (r.*M).rank = DUVA_RANK_UNDEF; }
    template <class T> static void destruct(T &r)
    {
        free((r.*M).nspace);
        (r.*M).nspace = nullptr;
    }
};

// A process named by value: empty namespace, rank undefined.
template <auto M> struct UndefinedProc {
    template <class T> static void construct(T &r) { (r.*M).rank = DUVA_RANK_UNDEF; }
    template <class T> static void destruct(T &) {}
};

// A block of bytes with its size: freed, the size cleared.
template <auto M> struct Bytes {
    template <class T> static void construct(T &) {}
    template <class T> static void destruct(T &r)
    {
        free((r.*M).bytes);
        (r.*M).bytes = nullptr;
        (r.*M).size = 0;
    }
};

// The device distances of a distance request: each entry's texts, then the
// array.
void free_distances(duva_cb_t &cb)
{
    for (size_t n = 0; nullptr != cb.dist && n < cb.ndist; ++n) {
        free(cb.dist[n].uuid);
        free(cb.dist[n].osname);
    }
    Counted<&duva_cb_t::dist, &duva_cb_t::ndist>::destruct(cb);
}

// A notification is stamped with the monotonic time it was made at, so the
// cache can evict the oldest.
void stamp_now(duva_notify_caddy_t &c)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    c.ts = now.tv_sec;
}

void destruct_value(duva_infolist_t &p)
{
    duva_value_destruct(&p.info.value);
}

/* ---- the descriptions ---- */

using IofReqDesc = Desc<duva_iof_req_t, duva_object_t, Ref<&duva_iof_req_t::requestor>,
                        Counted<&duva_iof_req_t::procs, &duva_iof_req_t::nprocs>>;
using ShiftDesc = Desc<duva_shift_caddy_t, duva_object_t, Owned<&duva_shift_caddy_t::nspace>,
                       Starts<&duva_shift_caddy_t::rank, DUVA_RANK_UNDEF>,
                       Ref<&duva_shift_caddy_t::obj>, Ref<&duva_shift_caddy_t::kv>>;
// Its timer, listed last, is deleted first.
using CbDesc = Desc<duva_cb_t, duva_list_item_t, Embedded<&duva_cb_t::data, &duva_buffer_t_class>,
                    Name<&duva_cb_t::pname>, Infos<&duva_cb_t::info, &duva_cb_t::ninfo>,
                    Apply<nullptr, free_distances>, List<&duva_cb_t::kvs>,
                    Event<&duva_cb_t::ev, &duva_cb_t::timer_running>>;
using QueryDesc =
    Desc<duva_query_caddy_t, duva_object_t, Lock<&duva_query_caddy_t::lock>,
         Counted<&duva_query_caddy_t::targets, &duva_query_caddy_t::ntargets>,
         Owned<&duva_query_caddy_t::nspace>,
         Infos<&duva_query_caddy_t::info, &duva_query_caddy_t::ninfo>,
         Bytes<&duva_query_caddy_t::bo>, List<&duva_query_caddy_t::results>,
         Infos<&duva_query_caddy_t::info_results, &duva_query_caddy_t::ninfo_results>>;
using NotifyDesc =
    Desc<duva_notify_caddy_t, duva_object_t, Apply<stamp_now>,
         Starts<&duva_notify_caddy_t::room, -1>, UndefinedProc<&duva_notify_caddy_t::source>,
         Counted<&duva_notify_caddy_t::targets, &duva_notify_caddy_t::ntargets>,
         Starts<&duva_notify_caddy_t::nleft, SIZE_MAX>,
         Counted<&duva_notify_caddy_t::told, &duva_notify_caddy_t::ntold>,
         Counted<&duva_notify_caddy_t::affected, &duva_notify_caddy_t::naffected>,
         Infos<&duva_notify_caddy_t::info, &duva_notify_caddy_t::ninfo>>;
using TrkrCaddyDesc = Desc<duva_trkr_caddy_t, duva_object_t, Ref<&duva_trkr_caddy_t::trk>>;
using InfoListDesc = Desc<duva_infolist_t, duva_list_item_t, Apply<nullptr, destruct_value>>;
using QueryListDesc = Desc<duva_querylist_t, duva_list_item_t>;
using InfoCaddyDesc = Desc<duva_info_caddy_t, duva_list_item_t>;
using ProcListDesc = Desc<duva_proclist_t, duva_list_item_t>;
using NameListDesc = Desc<duva_namelist_t, duva_list_item_t>;
using GetLogicDesc = Desc<duva_get_logic_t, duva_object_t>;
using EventsDesc =
    Desc<duva_events_t, duva_object_t, Ref<&duva_events_t::first>, Ref<&duva_events_t::last>,
         List<&duva_events_t::actives>, List<&duva_events_t::single_events>,
         List<&duva_events_t::multi_events>, List<&duva_events_t::default_events>>;

} // namespace

extern "C" {

DUVA_RECORD_INSTANCE(duva_iof_req_t, duva_object_t, IofReqDesc);
DUVA_RECORD_INSTANCE(duva_shift_caddy_t, duva_object_t, ShiftDesc);
DUVA_RECORD_INSTANCE(duva_cb_t, duva_list_item_t, CbDesc);
DUVA_RECORD_INSTANCE(duva_query_caddy_t, duva_object_t, QueryDesc);
DUVA_RECORD_INSTANCE(duva_notify_caddy_t, duva_object_t, NotifyDesc);
DUVA_RECORD_INSTANCE(duva_trkr_caddy_t, duva_object_t, TrkrCaddyDesc);
DUVA_RECORD_INSTANCE(duva_infolist_t, duva_list_item_t, InfoListDesc);
DUVA_RECORD_INSTANCE(duva_querylist_t, duva_list_item_t, QueryListDesc);
DUVA_RECORD_INSTANCE(duva_info_caddy_t, duva_list_item_t, InfoCaddyDesc);
DUVA_RECORD_INSTANCE(duva_proclist_t, duva_list_item_t, ProcListDesc);
DUVA_RECORD_INSTANCE(duva_namelist_t, duva_list_item_t, NameListDesc);
DUVA_RECORD_INSTANCE(duva_get_logic_t, duva_object_t, GetLogicDesc);
DUVA_RECORD_INSTANCE(duva_events_t, duva_object_t, EventsDesc);

} // extern "C"
