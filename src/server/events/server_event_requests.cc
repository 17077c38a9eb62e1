/*
 * The event requests of clients and tools: registration for event codes
 * (command 13), deregistration (command 14, never answered) and an event a
 * client raises (command 12).
 *
 * A registration is recorded in the server's registration list, one entry
 * per code with a record per registering peer; the delivery of later events
 * (server_events.cc) reads that list. Codes of environment events can only
 * come from the host, so a registration naming any of them is first passed
 * to the host's register_events. A new registrant then hears the cached
 * notifications it would have heard had it registered earlier, after its
 * registration's reply.
 *
 * An event a client raises reaches the other local peers registered for it
 * and the server's own handlers; unless its range is this node alone it
 * then goes to the resource-manager framework (prm), which hands it to the
 * host. The event is marked as relayed by a server, and an event that
 * already carries that mark is taken and dropped, so that events passed
 * between servers through their hosts never loop.
 *
 * Threading: the handlers run on the progress thread. The host's and
 * prm's completions may arrive on any thread; each only shifts its work
 * back to the progress thread, where the registration list, the
 * notification cache and the peers are touched.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "duva_attributes.h"
#include "event/duva_event.h"
#include "event/duva_event_server.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/prm/prm.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_records.h"
#include "util/name_fns.h"
#include "util/output.h"

using duva::records::free_info_array;

namespace
{

int event_stream()
{
    return (0 < duva_server_globals.event_output) ? duva_server_globals.event_output : -1;
}

duva_proc_t name_of(const duva_peer_t *peer)
{
    duva_proc_t p;
    duva_ptl_base_peer_name(peer, &p);
    return p;
}

/* ---- registration ---- */

// One registration on its way: the peer's codes (none for a default
// registration), the entries it sent and the affected processes they name,
// and the reply still owed (none once the message handler answered).
struct Registration {
    duva_event_t ev;
    duva_peer_t *peer = nullptr; // reference
    duva_status_t *codes = nullptr;
    size_t ncodes = 0;
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    duva_proc_t *affected = nullptr;
    size_t naffected = 0;
    duva_op_cbfunc_t cbfunc = nullptr;
    void *cbdata = nullptr;
    duva_status_t status = DUVA_SUCCESS; // the host's answer

    Registration() { memset(&ev, 0, sizeof(ev)); }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;
    // Progress thread: the peer's reference is dropped here.
    ~Registration()
    {
        if (nullptr != peer) {
            DUVA_RELEASE(peer);
        }
        free(codes);
        free_info_array(info, ninfo);
        free(affected);
    }
};

bool wanted(const Registration *reg, const duva_notify_caddy_t *ncd)
{
    if (nullptr == reg->codes) {
        // A default registration hears only events meant for everyone.
        return !ncd->nondefault;
    }
    for (size_t n = 0; n < reg->ncodes; ++n) {
        if (reg->codes[n] == ncd->status) {
            return true;
        }
    }
    return false;
}

// Sends the registrant every cached notification it registered for and
// that reaches it; a notification for a counted set of targets leaves the
// cache once its last target has it. Then answers the reply still owed
// and ends the registration. Progress thread.
void replay_cached_events(int, short, void *cbdata)
{
    auto *reg = static_cast<Registration *>(cbdata);
    duva_hotel_t *hotel = &duva_globals.notifications;
    const duva_proc_t who = name_of(reg->peer);
    duva_status_t rc = DUVA_SUCCESS;
    for (int room = 0; room < hotel->num_rooms && nullptr != hotel->rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_knock(hotel, room, &occupant);
        auto *ncd = static_cast<duva_notify_caddy_t *>(occupant);
        if (nullptr == ncd || !wanted(reg, ncd) ||
            !duva_notify_check_affected(reg->affected, reg->naffected, ncd->affected,
                                        ncd->naffected)) {
            continue;
        }
        duva_range_t rng;
        rng.range = ncd->range;
        rng.procs = (nullptr != ncd->targets) ? ncd->targets : &ncd->source;
        rng.nprocs = (nullptr != ncd->targets) ? ncd->ntargets : 1;
        if (!duva_notify_check_range(&rng, &who)) {
            continue;
        }
        bool last = false;
        if (nullptr != ncd->targets) {
            if (duva_util_proc_match(&ncd->source, &who)) {
                continue;
            }
            bool target = false;
            for (size_t n = 0; n < ncd->ntargets && !target; ++n) {
                target = duva_util_proc_match(&ncd->targets[n], &who);
            }
            if (!target) {
                continue;
            }
            last = duva_event_count_told(ncd, &who);
        }
        if (reg->peer->finalized) {
            rc = DUVA_ERR_UNREACH;
            break;
        }
        duva_event_send_notification(reg->peer, ncd);
        if (last) {
            duva_event_checkout_notification(ncd);
        }
    }
    if (nullptr != reg->cbfunc) {
        reg->cbfunc(rc, reg->cbdata);
    }
    delete reg;
}

// The host's answer to a registration it took; any thread.
void regevents_host_cbfunc(duva_status_t status, void *cbdata)
{
    auto *reg = static_cast<Registration *>(cbdata);
    reg->status = status;
    duva_threadshift(
        &reg->ev, nullptr,
        [](int sd, short args, void *arg) {
            auto *r = static_cast<Registration *>(arg);
            if (DUVA_SUCCESS == r->status) {
                replay_cached_events(sd, args, r);
                return;
            }
            if (nullptr != r->cbfunc) {
                r->cbfunc(r->status, r->cbdata);
            }
            delete r;
        },
        reg);
}

// Reads "duva.evproc" (one process) and "duva.evaffected" (several) into
// the registration; either may appear once, and not both.
duva_status_t read_affected(Registration *reg)
{
    bool seen = false;
    for (size_t n = 0; n < reg->ninfo; ++n) {
        const bool one = 0 == strncmp(reg->info[n].key, DUVA_EVENT_AFFECTED_PROC, DUVA_MAX_KEYLEN);
        const bool many =
            0 == strncmp(reg->info[n].key, DUVA_EVENT_AFFECTED_PROCS, DUVA_MAX_KEYLEN);
        if (!one && !many) {
            continue;
        }
        if (seen) {
            return DUVA_ERR_BAD_PARAM;
        }
        seen = true;
        const duva_value_t &v = reg->info[n].value;
        const duva_proc_t *src = nullptr;
        size_t count = 0;
        if (one && DUVA_PROC == v.type && nullptr != v.data.proc) {
            src = v.data.proc;
            count = 1;
        } else if (many && DUVA_DATA_ARRAY == v.type && nullptr != v.data.darray &&
                   DUVA_PROC == v.data.darray->type &&
                   (nullptr != v.data.darray->array || 0 == v.data.darray->size)) {
            src = static_cast<const duva_proc_t *>(v.data.darray->array);
            count = v.data.darray->size;
        } else {
            return DUVA_ERR_BAD_PARAM;
        }
        if (0 < count) {
            reg->affected = static_cast<duva_proc_t *>(malloc(count * sizeof(duva_proc_t)));
            if (nullptr == reg->affected) {
                return DUVA_ERR_NOMEM;
            }
            memcpy(reg->affected, src, count * sizeof(duva_proc_t));
            reg->naffected = count;
        }
    }
    return DUVA_SUCCESS;
}

// A peer record for the registration (the peer retained, the affected
// processes copied); nullptr when memory runs out.
duva_peer_events_info_t *peer_record(const Registration *reg, bool enviro)
{
    auto *pr = DUVA_NEW(duva_peer_events_info_t);
    if (nullptr == pr) {
        return nullptr;
    }
    DUVA_RETAIN(reg->peer);
    pr->peer = reg->peer;
    pr->enviro_events = enviro;
    if (0 < reg->naffected) {
        pr->affected = static_cast<duva_proc_t *>(malloc(reg->naffected * sizeof(duva_proc_t)));
        if (nullptr == pr->affected) {
            DUVA_RELEASE(pr);
            return nullptr;
        }
        memcpy(pr->affected, reg->affected, reg->naffected * sizeof(duva_proc_t));
        pr->naffected = reg->naffected;
    }
    return pr;
}

duva_regevents_info_t *entry_for(duva_status_t code, bool create)
{
    duva_regevents_info_t *entry;
    DUVA_LIST_FOREACH(entry, &duva_server_globals.events, duva_regevents_info_t)
    {
        if (code == entry->code) {
            return entry;
        }
    }
    if (!create) {
        return nullptr;
    }
    entry = DUVA_NEW(duva_regevents_info_t);
    if (nullptr != entry) {
        entry->code = code;
        duva_list_append(&duva_server_globals.events, &entry->super);
    }
    return entry;
}

// Files the peer under each of its codes (under the default entry, when one
// exists, for a registration without codes).
duva_status_t store(const Registration *reg, bool enviro)
{
    if (nullptr == reg->codes) {
        duva_regevents_info_t *deflt = entry_for(DUVA_ERR_WILDCARD, false);
        if (nullptr == deflt) {
            return DUVA_SUCCESS;
        }
        duva_peer_events_info_t *pr = peer_record(reg, false);
        if (nullptr == pr) {
            return DUVA_ERR_NOMEM;
        }
        duva_list_append(&deflt->peers, &pr->super);
        return DUVA_SUCCESS;
    }
    for (size_t n = 0; n < reg->ncodes; ++n) {
        if (DUVA_ERR_WILDCARD == reg->codes[n]) {
            // The default entry's code names no event.
            continue;
        }
        duva_regevents_info_t *entry = entry_for(reg->codes[n], true);
        duva_peer_events_info_t *pr = (nullptr == entry) ? nullptr : peer_record(reg, enviro);
        if (nullptr == pr) {
            return DUVA_ERR_NOMEM;
        }
        duva_list_append(&entry->peers, &pr->super);
    }
    return DUVA_SUCCESS;
}

duva_status_t unpack_registration(duva_peer_t *peer, duva_buffer_t *msg, Registration *reg)
{
    size_t ncodes = 0;
    duva_status_t rc =
        duva_server_data::unpack_counted(peer, msg, DUVA_STATUS, &reg->codes, &ncodes);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    reg->ncodes = ncodes;
    return duva_server_data::unpack_infos(peer, msg, &reg->info, &reg->ninfo);
}

// Passes a registration naming environment codes to the host; the host's
// answer decides the reply. Consumes reg.
duva_status_t register_with_host(Registration *reg)
{
    const duva_status_t rc = duva_host_server.register_events(
        reg->codes, reg->ncodes, reg->info, reg->ninfo, regevents_host_cbfunc, reg);
    if (DUVA_SUCCESS == rc) {
        duva_output_verbose(2, event_stream(),
                            "server register events: host server processing event registration");
        return DUVA_SUCCESS;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        reg->cbfunc = nullptr;
        DUVA_THREADSHIFT(reg, replay_cached_events);
        return DUVA_OPERATION_SUCCEEDED;
    }
    duva_output_verbose(2, event_stream(),
                        "server register events: host server reg events returned rc =%d", rc);
    delete reg;
    return rc;
}

/* ---- an event a client raised ---- */

// One client event on its way through the local delivery and prm.
struct Relay {
    duva_event_t ev;
    duva_status_t status = DUVA_SUCCESS;
    duva_proc_t source;
    duva_data_range_t range = DUVA_RANGE_UNDEF;
    duva_info_t *info = nullptr; // owned, with the relayed mark last
    size_t ninfo = 0;
    duva_op_cbfunc_t cbfunc = nullptr;
    void *cbdata = nullptr;
    duva_status_t outcome = DUVA_SUCCESS;

    Relay()
    {
        memset(&ev, 0, sizeof(ev));
        memset(&source, 0, sizeof(source));
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay() { free_info_array(info, ninfo); }
};

// Answers the client and ends the relay; progress thread.
void relay_done(Relay *r, duva_status_t status)
{
    if (nullptr != r->cbfunc) {
        r->cbfunc(status, r->cbdata);
    }
    delete r;
}

void notify_prm_cbfunc(duva_status_t status, void *cbdata)
{
    auto *r = static_cast<Relay *>(cbdata);
    r->outcome = status;
    duva_threadshift(
        &r->ev, nullptr,
        [](int, short, void *arg) {
            auto *rr = static_cast<Relay *>(arg);
            relay_done(rr, rr->outcome);
        },
        r);
}

// After the local delivery: an event meant beyond this node goes on to
// prm, whose completion (if it promises one) answers the client.
void relay_onward(int, short, void *cbdata)
{
    auto *r = static_cast<Relay *>(cbdata);
    duva_status_t status = r->outcome;
    if (DUVA_SUCCESS == status && DUVA_RANGE_LOCAL != r->range) {
        status = duva_prm.notify(r->status, &r->source, r->range, r->info, r->ninfo,
                                 notify_prm_cbfunc, r);
        if (DUVA_SUCCESS == status) {
            return;
        }
        if (DUVA_OPERATION_SUCCEEDED == status) {
            status = DUVA_SUCCESS;
        }
    }
    relay_done(r, status);
}

// The local delivery's completion; any thread.
void notify_relay_cbfunc(duva_status_t status, void *cbdata)
{
    auto *r = static_cast<Relay *>(cbdata);
    r->outcome = status;
    duva_threadshift(&r->ev, nullptr, relay_onward, r);
}

} // namespace

extern "C" {

duva_status_t duva_server_register_events(duva_peer_t *peer, duva_buffer_t *msg,
                                          duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    const duva_proc_t who = name_of(peer);
    duva_output_verbose(2, event_stream(), "recvd register events for peer %s:%d", who.nspace,
                        static_cast<int>(who.rank));
    auto *reg = new (std::nothrow) Registration;
    if (nullptr == reg) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(peer);
    reg->peer = peer;
    duva_status_t rc = unpack_registration(peer, msg, reg);
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_BAD_PARAM != rc && DUVA_ERR_NOMEM != rc) {
            DUVA_REPORT(rc);
        }
    } else {
        rc = read_affected(reg);
    }
    bool enviro = false;
    for (size_t n = 0; n < reg->ncodes; ++n) {
        enviro = enviro || DUVA_EVENT_IS_ENVIRO(reg->codes[n]);
    }
    if (DUVA_SUCCESS == rc && enviro && nullptr == duva_host_server.register_events) {
        // Only the host raises environment events: without its operation
        // nobody could deliver them, and nothing is stored.
        rc = DUVA_ERR_NOT_SUPPORTED;
    }
    if (DUVA_SUCCESS == rc) {
        rc = store(reg, enviro);
    }
    if (DUVA_SUCCESS != rc || nullptr == reg->codes) {
        duva_output_verbose(2, event_stream(), "server register events: ninfo =%lu rc =%d",
                            static_cast<unsigned long>(reg->ninfo), rc);
        delete reg;
        return (DUVA_SUCCESS == rc) ? DUVA_OPERATION_SUCCEEDED : rc;
    }
    if (enviro) {
        reg->cbfunc = cbfunc;
        reg->cbdata = cbdata;
        return register_with_host(reg);
    }
    // The message handler answers success at once; the replayed
    // notifications follow that reply.
    DUVA_THREADSHIFT(reg, replay_cached_events);
    return DUVA_OPERATION_SUCCEEDED;
}

duva_status_t duva_server_deregister_events(duva_peer_t *peer, duva_buffer_t *msg) noexcept
{
    duva_output_verbose(2, event_stream(), "recvd deregister events");
    for (;;) {
        duva_status_t code = DUVA_SUCCESS;
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, msg, &code, &cnt, DUVA_STATUS);
        if (DUVA_SUCCESS != rc) {
            if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc && DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
            return DUVA_SUCCESS;
        }
        duva_regevents_info_t *entry;
        duva_regevents_info_t *next;
        DUVA_LIST_FOREACH_SAFE(entry, next, &duva_server_globals.events, duva_regevents_info_t)
        {
            if (code != entry->code) {
                continue;
            }
            duva_peer_events_info_t *pr;
            DUVA_LIST_FOREACH(pr, &entry->peers, duva_peer_events_info_t)
            {
                if (peer == pr->peer) {
                    duva_list_remove_item(&entry->peers, &pr->super);
                    DUVA_RELEASE(pr);
                    break;
                }
            }
            if (duva_list_is_empty(&entry->peers)) {
                duva_list_remove_item(&duva_server_globals.events, &entry->super);
                DUVA_RELEASE(entry);
            }
        }
    }
}

duva_status_t duva_server_event_recvd_from_client(duva_peer_t *peer, duva_buffer_t *msg,
                                                  duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    const duva_proc_t who = name_of(peer);
    duva_output_verbose(2, event_stream(), "%s:%d recvd event notification from client %s:%d",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                        who.nspace, static_cast<int>(who.rank));
    auto *r = new (std::nothrow) Relay;
    if (nullptr == r) {
        return DUVA_ERR_NOMEM;
    }
    r->cbfunc = cbfunc;
    r->cbdata = cbdata;
    r->source = who;
    size_t ninfo = 0;
    duva_status_t rc = duva_server_data::unpack_one(peer, msg, &r->status, DUVA_STATUS);
    if (DUVA_SUCCESS == rc) {
        rc = duva_server_data::unpack_one(peer, msg, &r->range, DUVA_DATA_RANGE);
    }
    if (DUVA_SUCCESS == rc) {
        // One entry more for the relayed mark.
        rc = duva_server_data::unpack_infos(peer, msg, &r->info, &ninfo, 1);
    }
    if (DUVA_SUCCESS != rc) {
        delete r;
        return rc;
    }
    r->ninfo = ninfo + 1;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strncmp(r->info[n].key, DUVA_SERVER_INTERNAL_NOTIFY, DUVA_MAX_KEYLEN)) {
            // A server relayed it already: it is not delivered again.
            delete r;
            return DUVA_OPERATION_SUCCEEDED;
        }
    }
    // A group formed among the clients becomes known here.
    duva_server_group_from_event(r->status, r->info, ninfo);
    duva_info_t *mark = &r->info[ninfo];
    snprintf(mark->key, sizeof(mark->key), "%s", DUVA_SERVER_INTERNAL_NOTIFY);
    mark->flags = 0;
    const bool yes = true;
    duva_value_load(&mark->value, &yes, DUVA_BOOL);
    rc = duva_server_notify_client_of_event(r->status, &r->source, r->range, r->info, r->ninfo,
                                            notify_relay_cbfunc, r);
    if (DUVA_SUCCESS != rc) {
        delete r;
    }
    return rc;
}

} // extern "C"
