/*
 * Event notification: DUVa_Notify_event on the client and server paths,
 * the server's delivery to the peers that registered for an event (tag 0),
 * the notification cache with eviction of the oldest, the reading of a
 * received notification, and the delivery of events the transport held
 * back for the event caching window.
 */
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/duva_strings.h" // also the public texts
#include "event/duva_event.h"
#include "event/duva_event_internal.h"
#include "event/duva_event_server.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/base/ptl_base_hooks.h"
#include "runtime/progress_threads.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/string_copy.h"
#include "util/info_flag.h"
#include "util/keys.h"

using namespace duva::events;
using namespace duva::records;

namespace
{

// Carries an event from whoever raises it to the local handler chain and to other processes.
// DUVa_Notify_event picks a path by process type: the server path copies the event into a caddy
// and shifts it to the progress thread, where it is cached, checked, delivered to peers and
// perhaps the host, then run through the local chain; the client path packs it for the server,
// caches it and runs the local chain while the caller waits. Received notifications and transport
// events become chains too. The paths share the notification hotel in duva_globals, which owns one
// reference per occupant, and the duva_event_server table, whose entries are tested for null
// before use.
constexpr const char *kGroupId = DUVA_GROUP_ID;

// The server event stream; stream 0 (hard failures) never carries it.
int server_event_output()
{
    // The table starts out zeroed, so the pointer is null until something sets it. It is read
    // afresh on each call, so a changed stream number takes effect at once; a missing pointer or a
    // value of 0 or less gives -1.
    const int *output = duva_event_server.output;
    return (nullptr != output && 0 < *output) ? *output : -1;
}

// The name a peer goes by: its namespace and rank.
duva_proc_t peer_proc(const duva_peer_t *peer)
{
    duva_proc_t p;
    duva_ptl_base_peer_name(peer, &p);
    return p;
}

// The chain is handed over here. Its final callback may release it, as duva_client_notify_complete
// does, so callers must not touch the chain afterwards.
void run_chain(duva_event_chain_t *chain)
{
    HandlerScope scope;
    duva_invoke_local_event_hdlr(chain);
}

// Ends one server-path notification: the callback first, then the reference that came with the
// thread shift. The cache owns a separate reference, so a cached caddy lives on. It must run once
// per caddy, since a second call would repeat the callback and drop a reference it does not own.
void complete(duva_notify_caddy_t *cd, duva_status_t status)
{
    if (nullptr != cd->cbfunc) {
        HandlerScope scope;
        cd->cbfunc(status, cd->cbdata);
    }
    DUVA_RELEASE(cd);
}

// Packs the tag-0 notification for a peer; 0 or the failure.
duva_status_t pack_notification(duva_peer_t *peer, duva_buffer_t *msg,
                                const duva_notify_caddy_t *cd)
{
    // The order is the wire format that duva_event_unpack_notification reads back: command,
    // status, source, count, infos. The first failure stops the later steps, and its status is
    // what the caller gets.
    duva_status_t rc;
    uint8_t cmd = DUVA_NOTIFY_CMD;
    DUVA_BFROPS_PACK(rc, peer, msg, &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg, &cd->status, 1, DUVA_STATUS);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg, &cd->source, 1, DUVA_PROC);
    }
    size_t n = cd->ninfo;
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg, &n, 1, DUVA_SIZE);
    }
    // With a count of 0 no array follows it; the reading side skips the array on 0 as well.
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, peer, msg, cd->info, static_cast<int32_t>(n), DUVA_INFO);
    }
    return rc;
}

// Queues a message on the peer for tag 0 (one-way, no reply).
void send_tag0(duva_peer_t *peer, duva::ObjRef<duva_buffer_t> msg)
{
    // When this fails the message is freed with msg on return, and the peer simply does not hear
    // of the event.
    duva_ptl_queue_t *q = DUVA_NEW(duva_ptl_queue_t);
    if (nullptr == q) {
        return;
    }
    // The queue entry gets its own reference to the peer, so the peer stays valid while the
    // message waits to be written.
    DUVA_RETAIN(peer);
    q->peer = peer;
    // Ownership of the message moves from msg to the queue entry.
    q->buf = msg.release();
    q->tag = DUVA_PTL_TAG_NOTIFY;
    duva_ptl_base_send(-1, 0, q);
}

// The peers registered with this process's server hear of the event.
void deliver_to_peers(duva_notify_caddy_t *cd, bool tool)
{
    if (nullptr != duva_event_server.deliver) {
        duva_event_server.deliver(cd, tool);
    }
}

// The number of peers a target stands for; SIZE_MAX when unknown.
size_t count_targets(const duva_proc_t *targets, size_t ntargets)
{
    // Two targets with single ranks plus one that stands for a namespace with 4 local processes
    // give 1 + 1 + 4 = 6. An empty list gives 0.
    size_t total = 0;
    for (size_t n = 0; n < ntargets; ++n) {
        // A rank below this bound counts as one process. A rank at or above it is taken to stand
        // for the local processes of its whole namespace, which needs the lookup below.
        if (targets[n].rank < DUVA_RANK_UNDEF - 49) {
            ++total;
            continue;
        }
        duva_namespace_t *ns;
        bool found = false;
        DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
        {
            if (duva_util_nspace_match(ns->nspace, targets[n].nspace)) {
                found = true;
                // One unknown part makes the whole sum unknown. SIZE_MAX then tells
                // duva_event_count_told not to count down, so the entry is not dropped on a wrong
                // total.
                if (SIZE_MAX == ns->nlocalprocs) {
                    return SIZE_MAX;
                }
                total += ns->nlocalprocs;
                break;
            }
        }
        if (!found) {
            return SIZE_MAX;
        }
    }
    return total;
}

// Refuses a notification: the caller hears status, and it leaves the cache.
void refuse(duva_notify_caddy_t *cd, duva_event_chain_t *chain, duva_status_t status)
{
    if (DUVA_ERR_BAD_PARAM == status) {
        DUVA_ERROR_LOG(status);
    }
    // The cache's reference goes first, while the caller's own reference still keeps cd alive for
    // the callback in complete. This does nothing when the cache does not hold cd.
    duva_event_checkout_notification(cd);
    DUVA_RELEASE(chain);
    complete(cd, status);
}

// The first entry with the key decides, later duplicates are ignored. Without a match *value stays
// as it was, so the caller must preset its default. A null array counts as empty.
bool find_flag(const duva_info_t *info, size_t n, const char *key, bool *value)
{
    for (size_t i = 0; i < n && nullptr != info; ++i) {
        if (0 == strncmp(info[i].key, key, DUVA_MAX_KEYLEN)) {
            *value = duva_value_true(&info[i].value);
            return true;
        }
    }
    return false;
}

// The host calls this when it has finished with an event passed to notify_event. cbdata is the
// caddy, whose reference ends here.
void notify_host_done(duva_status_t status, void *cbdata)
{
    complete(static_cast<duva_notify_caddy_t *>(cbdata), status);
}

// Caches the notification unless its directives ask not to; true when the
// cache holds it.
bool cache_unless_asked_not(duva_notify_caddy_t *cd)
{
    // The preset means that an event without the directive is cached.
    bool nocache = false;
    (void) find_flag(cd->info, cd->ninfo, DUVA_EVENT_DO_NOT_CACHE, &nocache);
    if (nocache) {
        return false;
    }
    // The reference made for the cache; dropped when the cache does not take it.
    DUVA_RETAIN(cd);
    duva::ObjRef<duva_notify_caddy_t> ref(cd);
    const duva_status_t rc = duva_cache_notification(cd);
    if (DUVA_SUCCESS == rc) {
        ref.release();
        return true;
    }
    // A full or absent cache does not stop the event: the failure is reported, and delivery goes
    // on with the chain marked as not cached.
    DUVA_REPORT(rc);
    return false;
}

// Copies the targets (not for a tool) and the affected processes the chain
// found in the directives into the notification; 0 or DUVA_ERR_NOMEM.
duva_status_t adopt_chain_procs(duva_notify_caddy_t *cd, const duva_event_chain_t *chain, bool tool)
{
    if (!tool && 0 < chain->ntargets) {
        // copy_procs overwrites the pointer before it allocates, so the former array must be freed
        // first or it would leak.
        free(cd->targets);
        if (!copy_procs(chain->targets, chain->ntargets, &cd->targets)) {
            // copy_procs has left a null pointer, and the count has to match it.
            cd->ntargets = 0;
            return DUVA_ERR_NOMEM;
        }
        cd->ntargets = chain->ntargets;
        // This count decides when a cached entry has served its purpose: duva_event_count_told
        // lowers it for each process told, and duva_event_offer_cached drops the entry when it
        // reaches 0.
        cd->nleft = count_targets(cd->targets, cd->ntargets);
    }
    if (0 < chain->naffected) {
        free(cd->affected);
        if (!copy_procs(chain->affected, chain->naffected, &cd->affected)) {
            cd->naffected = 0;
            return DUVA_ERR_NOMEM;
        }
        cd->naffected = chain->naffected;
    }
    return DUVA_SUCCESS;
}

// A completed group construction names its group; a server records the
// group with its targets as members. DUVA_ERR_BAD_PARAM without a group id.
duva_status_t record_group(duva_notify_caddy_t *cd)
{
    // Borrowed from cd->info, so it is valid only as long as the caddy. An entry with the right
    // key but a type other than string is passed over, and the search goes on.
    const char *grpid = nullptr;
    for (size_t n = 0; n < cd->ninfo; ++n) {
        if (0 == strncmp(cd->info[n].key, kGroupId, DUVA_MAX_KEYLEN) &&
            DUVA_STRING == cd->info[n].value.type) {
            grpid = cd->info[n].value.data.string;
            break;
        }
    }
    if (nullptr == grpid) {
        return DUVA_ERR_BAD_PARAM;
    }
    // A group without targets, or a process without a record_group entry, records nothing and
    // still succeeds; only a missing id is an error.
    if (0 < cd->ntargets && nullptr != duva_event_server.record_group) {
        duva_event_server.record_group(grpid, cd->targets, cd->ntargets);
    }
    return DUVA_SUCCESS;
}

// The server's delivery, on the progress thread.
void notify_client_event(int, short, void *cbdata)
{
    // This function holds the reference given up by duva_server_notify_client_of_event. Each way
    // out ends in one call of complete: directly, through refuse, or later through
    // notify_host_done.
    auto *cd = static_cast<duva_notify_caddy_t *>(cbdata);
    const bool tool = 0 != (own_type() & DUVA_PROC_TOOL);
    duva_output_verbose(2, server_event_output(),
                        "duva_server: _notify_client_event notifying clients of event %s range %s",
                        DUVa_Error_string(cd->status), DUVa_Data_range_string(cd->range));
    // Caching comes before the directives are read, so the targets are not known yet. The cache
    // holds this same object, not a copy, so the targets adopted below appear in the cached entry
    // as well.
    const bool held = cache_unless_asked_not(cd);
    duva::ObjRef<duva_event_chain_t> made(DUVA_NEW(duva_event_chain_t));
    if (!made || DUVA_SUCCESS != duva_event_chain_alloc_info(made.get(), cd->ninfo)) {
        // Without this, a notification that the caller hears has failed would stay in the cache
        // and be offered to peers later.
        duva_event_checkout_notification(cd);
        complete(cd, DUVA_ERR_NOMEM);
        return;
    }
    duva_event_chain_t *chain = made.release();
    chain->status = cd->status;
    chain->cached = held;
    chain->source = cd->source;
    chain->range = cd->range;
    (void) duva_prep_event_chain(chain, cd->info, cd->ninfo, true);
    cd->nondefault = chain->nondefault;

    // This range runs the local handlers only: target checks, group records, peers and the host
    // are all skipped.
    if (DUVA_RANGE_RM == cd->range) {
        run_chain(chain);
        complete(cd, DUVA_SUCCESS);
        return;
    }
    duva_status_t rc = adopt_chain_procs(cd, chain, tool);
    // A target list is accepted only with the custom range. Targets combined with
    // DUVA_RANGE_LOCAL, for example, end in refuse with DUVA_ERR_BAD_PARAM before any peer or
    // handler has heard of the event.
    if (DUVA_SUCCESS == rc && 0 < cd->ntargets && DUVA_RANGE_CUSTOM != cd->range) {
        rc = DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_SUCCESS == rc && DUVA_GROUP_CONSTRUCT_COMPLETE == cd->status) {
        rc = record_group(cd);
    }
    if (DUVA_SUCCESS != rc) {
        refuse(cd, chain, rc);
        return;
    }
    if (DUVA_RANGE_PROC_LOCAL != cd->range) {
        deliver_to_peers(cd, tool);
    }
    // The host is told only of events that this process raised itself and that reach beyond the
    // node-local ranges. With the source equal to myid, DUVA_RANGE_CUSTOM goes to the host and
    // DUVA_RANGE_LOCAL does not.
    if (DUVA_RANGE_PROC_LOCAL != cd->range && DUVA_RANGE_LOCAL != cd->range &&
        duva_util_proc_match(&cd->source, &duva_globals.myid) &&
        nullptr != duva_event_server.notify_event) {
        {
            HandlerScope scope;
            rc = duva_event_server.notify_event(cd->status, &cd->source, cd->range, cd->info,
                                                cd->ninfo, notify_host_done, cd);
        }
        run_chain(chain);
        // On success the host owes the call of notify_host_done, which may already have run and
        // released cd, so cd must not be used here. Any other status means no callback is
        // expected, so cd is completed now, and the caller hears DUVA_SUCCESS.
        if (DUVA_SUCCESS != rc) {
            complete(cd, DUVA_SUCCESS);
        }
        return;
    }
    run_chain(chain);
    complete(cd, DUVA_SUCCESS);
}

void notify_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    if (nullptr == cb) {
        // Nobody asked for the outcome.
        return;
    }
    duva_status_t ret;
    // A reply without content is taken as the sign that the connection went away, and the caller's
    // callback hears that instead of a server status.
    if (nullptr == buf || nullptr == buf->unpack_ptr || 0 == buf->bytes_used) {
        ret = DUVA_ERR_LOST_CONNECTION;
    } else {
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &ret, &cnt, DUVA_STATUS);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            // An unreadable reply still completes the callback, with the unpack failure as the
            // outcome.
            ret = rc;
        }
    }
    if (nullptr != cb->cbfunc.opfn) {
        HandlerScope scope;
        cb->cbfunc.opfn(ret, cb->cbdata);
    }
    // This is the reference that send_notify gave up when the send was accepted.
    DUVA_RELEASE(cb);
}

// A notification record built from a chain's event; nullptr when memory
// runs out.
duva_notify_caddy_t *record_of(const duva_event_chain_t *chain, size_t ninfo)
{
    // The holder frees a half-built record on the early return below.
    duva::ObjRef<duva_notify_caddy_t> cd(DUVA_NEW(duva_notify_caddy_t));
    if (!cd) {
        return nullptr;
    }
    cd->status = chain->status;
    cd->source = chain->source;
    cd->range = chain->range;
    cd->nondefault = chain->nondefault;
    // The info count is a parameter because a chain's array can have more slots than the event has
    // infos. Each count is then derived from its pointer, so a failed or empty copy leaves null
    // with 0 and the record can be released at any stage.
    bool ok = copy_info_array(chain->info, ninfo, &cd->info, true);
    cd->ninfo = (nullptr == cd->info) ? 0 : ninfo;
    ok = ok && copy_procs(chain->targets, chain->ntargets, &cd->targets);
    cd->ntargets = (nullptr == cd->targets) ? 0 : chain->ntargets;
    ok = ok && copy_procs(chain->affected, chain->naffected, &cd->affected);
    cd->naffected = (nullptr == cd->affected) ? 0 : chain->naffected;
    if (!ok) {
        return nullptr;
    }
    return cd.release();
}

// What one DUVa_Notify_event on the client path carries to the progress
// thread; the caller waits for the status, so the arrays stay borrowed.
struct ClientNotify {
    duva_status_t status;
    duva_proc_t source;
    duva_data_range_t range;
    // Borrowed from the caller of DUVa_Notify_event; record_of copies the entries before the cache
    // keeps them.
    const duva_info_t *info;
    size_t ninfo;
    // May be null, in which case the server's reply is dropped by notify_reply.
    duva_op_cbfunc_t cbfunc;
    void *cbdata;
    // Set for a tool, which after telling its server also delivers to its own peers.
    bool tool;
};

// Only logs. The status reaches the caller as the return value of DUVa_Notify_event, and the
// callback is not called from here.
void client_fail(duva_status_t rc)
{
    duva_output_verbose(2, event_output(), "client: notifying server - unable to send");
    DUVA_REPORT(rc);
}

// Packs the notify command for the server; 0 or the failure.
duva_status_t pack_notify(duva_peer_t *server, duva_buffer_t *msg, const ClientNotify *a)
{
    // This layout differs from pack_notification: the range stands where that one has the source,
    // so the two messages cannot be read by the same unpacking code.
    duva_status_t rc;
    uint8_t cmd = DUVA_NOTIFY_CMD;
    size_t n = a->ninfo;
    DUVA_BFROPS_PACK(rc, server, msg, &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, server, msg, &a->status, 1, DUVA_STATUS);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, server, msg, &a->range, 1, DUVA_DATA_RANGE);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, server, msg, &n, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, server, msg, a->info, static_cast<int32_t>(n), DUVA_INFO);
    }
    return rc;
}

// Sends the packed notification to the server, whose reply completes the
// caller's callback. A lost connection is not reported to a server that is
// gone: the callback hears success at once. The message is consumed either
// way. Without a callback the reply is received with no record: the caller
// does not wait for it and may finalize first, and a record would then be
// left behind with the receive the transport drops at its close.
duva_status_t send_notify(const ClientNotify *a, duva_peer_t *server,
                          duva::ObjRef<duva_buffer_t> msg)
{
    if (DUVA_ERR_LOST_CONNECTION == a->status) {
        if (nullptr != a->cbfunc) {
            a->cbfunc(DUVA_SUCCESS, a->cbdata);
        }
        return DUVA_SUCCESS;
    }
    duva_output_verbose(2, event_output(), "[%s:%d] client: notifying server %s:%d - sending",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                        peer_proc(server).nspace, static_cast<int>(peer_proc(server).rank));
    // No message is queued for a server that has finalized; msg is freed on return and the caller
    // gets the status back.
    if (server->finalized) {
        return DUVA_ERR_UNREACH;
    }
    duva::ObjRef<duva_cb_t> cb;
    if (nullptr != a->cbfunc) {
        cb.reset(DUVA_NEW(duva_cb_t));
        if (!cb) {
            return DUVA_ERR_NOMEM;
        }
        cb->cbfunc.opfn = a->cbfunc;
        cb->cbdata = a->cbdata;
    }
    duva_status_t rc;
    // If the send is refused, msg and cb still own their objects and free them on return. The
    // callback then stays silent, and the return value alone carries the failure.
    DUVA_PTL_SEND_RECV(rc, server, msg.get(), notify_reply, cb.get());
    if (DUVA_SUCCESS == rc) {
        // The send holds both now.
        msg.release();
        cb.release();
    }
    return rc;
}

duva_status_t client_notify(ClientNotify *a)
{
    HandlerScope scope;
    duva_peer_t *server = duva_globals.myserver;
    duva_output_verbose(2, event_output(),
                        "duva_client_notify_event source = %s:%d event_status =%d",
                        a->source.nspace, static_cast<int>(a->source.rank), a->status);
    // Left empty for a process-local event. Further down, a non-empty msg is the sign that the
    // server has to be told.
    duva::ObjRef<duva_buffer_t> msg;
    duva_status_t rc = DUVA_SUCCESS;
    if (DUVA_RANGE_PROC_LOCAL != a->range) {
        if (nullptr == server) {
            client_fail(DUVA_ERR_UNREACH);
            return DUVA_ERR_UNREACH;
        }
        msg.reset(DUVA_NEW(duva_buffer_t));
        if (!msg) {
            return DUVA_ERR_NOMEM;
        }
        // Packing comes before the cache and the chain are touched, so a packing failure leaves
        // nothing to undo.
        rc = pack_notify(server, msg.get(), a);
        if (DUVA_SUCCESS != rc) {
            client_fail(rc);
            return rc;
        }
    }
    duva::ObjRef<duva_event_chain_t> chain(DUVA_NEW(duva_event_chain_t));
    if (!chain || DUVA_SUCCESS != duva_event_chain_alloc_info(chain.get(), a->ninfo)) {
        client_fail(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    chain->status = a->status;
    chain->range = a->range;
    chain->source = a->source;
    (void) duva_prep_event_chain(chain.get(), a->info, a->ninfo, true);

    // The record is separate from the chain because their lives differ: the chain goes to the
    // handlers at the end of this function, while the record stays in the cache.
    duva::ObjRef<duva_notify_caddy_t> made(record_of(chain.get(), a->ninfo));
    if (!made) {
        client_fail(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    rc = duva_cache_notification(made.get());
    if (DUVA_SUCCESS != rc) {
        // The cache did not take the record.
        client_fail(rc);
        return rc;
    }
    duva_notify_caddy_t *cd = made.release(); // the cache's reference
    // Marks the event as already held by the cache, the flag duva_client_notify_complete tests
    // before it would cache a chain's event.
    chain->cached = true;

    if (msg) {
        rc = send_notify(a, server, std::move(msg));
        if (DUVA_SUCCESS != rc) {
            client_fail(rc);
            return rc;
        }
    } else if (nullptr != a->cbfunc) {
        // Nothing travels to a server for a process-local event, so there is no reply to wait for.
        // The callback hears success before the local handlers run.
        a->cbfunc(DUVA_SUCCESS, a->cbdata);
    }
    if (a->tool && DUVA_RANGE_PROC_LOCAL != a->range) {
        // A tool also serves its own clients; they hear it from here.
        deliver_to_peers(cd, true);
    }
    // The handlers come last, so an event whose send was refused does not reach them. The holder
    // gives up the chain here.
    duva_invoke_local_event_hdlr(chain.release());
    return DUVA_SUCCESS;
}

// Whether a cached notification's range reaches the peer: the range taken
// over its target list when it has one, else over its source.
bool range_reaches(const duva_notify_caddy_t *cd, const duva_proc_t *who)
{
    // rng only borrows the arrays for the length of the check. The cast on the source is needed
    // because procs takes a non-const pointer.
    duva_range_t rng;
    rng.range = cd->range;
    if (nullptr != cd->targets) {
        rng.procs = cd->targets;
        rng.nprocs = cd->ntargets;
    } else {
        rng.procs = const_cast<duva_proc_t *>(&cd->source);
        rng.nprocs = 1;
    }
    return duva_notify_check_range(&rng, who);
}

} // namespace

extern "C" {

// All entries start out null. Where they stay null, peer delivery, group records and the host call
// are skipped, and the local handlers still run.
duva_event_server_t duva_event_server = {};

// One-way: a failure to build the message is logged and the event is dropped for this peer,
// without a status for the caller.
void duva_event_send_notification(duva_peer_t *peer, const duva_notify_caddy_t *cd) noexcept
{
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    duva_status_t rc = !msg ? DUVA_ERR_NOMEM : pack_notification(peer, msg.get(), cd);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return;
    }
    send_tag0(peer, std::move(msg));
}

// Takes a notification out of the cache and drops the cache's reference. That may be the last one,
// so a caller that goes on using cd needs a reference of its own.
void duva_event_checkout_notification(duva_notify_caddy_t *cd) noexcept
{
    duva_hotel_t *hotel = &duva_globals.notifications;
    // Room -1 means not cached. With 8 rooms the valid numbers are 0 to 7, so room 8 is refused
    // before it can index past the hotel.
    if (nullptr == cd || 0 > cd->room || nullptr == hotel->rooms || cd->room >= hotel->num_rooms) {
        return;
    }
    void *occupant = nullptr;
    // The stored number alone is not proof, as the room may hold another notification by now.
    // Comparing the occupant keeps that other one from being thrown out.
    duva_hotel_knock(hotel, cd->room, &occupant);
    if (occupant != cd) {
        cd->room = -1;
        return;
    }
    duva_hotel_checkout(hotel, cd->room);
    // Must come before the release, which may free cd.
    cd->room = -1;
    DUVA_RELEASE(cd);
}

// On success the cache takes over the reference the caller passed in; on failure the caller still
// owns it. Room -1 is restored on each failure, so a later checkout does nothing.
duva_status_t duva_cache_notification(duva_notify_caddy_t *cd) noexcept
{
    duva_hotel_t *hotel = &duva_globals.notifications;
    cd->room = -1;
    if (nullptr == hotel->rooms || 0 >= hotel->num_rooms) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // A negative value means that no room is free.
    if (0 > hotel->last_unoccupied_room) {
        // Full: the oldest occupant leaves (the lowest room among equals).
        duva_notify_caddy_t *oldest = nullptr;
        for (int room = 0; room < hotel->num_rooms; ++room) {
            void *occupant = nullptr;
            duva_hotel_knock(hotel, room, &occupant);
            auto *o = static_cast<duva_notify_caddy_t *>(occupant);
            // The strict comparison keeps the first of equals: times 5, 3, 3 in rooms 0, 1, 2 pick
            // room 1. Empty rooms are passed over.
            if (nullptr != o && (nullptr == oldest || o->ts < oldest->ts)) {
                oldest = o;
            }
        }
        if (nullptr == oldest) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        // Frees one room for the newcomer, even if the evicted entry still had targets left to
        // tell.
        duva_event_checkout_notification(oldest);
    }
    int room = -1;
    if (DUVA_SUCCESS != duva_hotel_checkin(hotel, cd, &room)) {
        cd->room = -1;
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    cd->room = room;
    return DUVA_SUCCESS;
}

// Copies the event and queues it for notify_client_event. Each return is DUVA_SUCCESS, so the
// outcome, including a lack of memory, reaches the caller through cbfunc alone, and a caller
// without a callback does not learn of it.
duva_status_t duva_server_notify_client_of_event(duva_status_t status, const duva_proc_t *source,
                                                 duva_data_range_t range, const duva_info_t info[],
                                                 size_t ninfo, duva_op_cbfunc_t cbfunc,
                                                 void *cbdata) noexcept
{
    duva_output_verbose(2, server_event_output(), "duva_server: notify client of event %s range %s",
                        DUVa_Error_string(status), DUVa_Data_range_string(range));
    duva::ObjRef<duva_notify_caddy_t> cd(DUVA_NEW(duva_notify_caddy_t));
    if (!cd) {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_NOMEM, cbdata);
        }
        return DUVA_SUCCESS;
    }
    cd->status = status;
    if (nullptr != source) {
        duva_string_copy(cd->source.nspace, source->nspace, DUVA_MAX_NSLEN + 1);
        cd->source.rank = source->rank;
    } else {
        duva_string_copy(cd->source.nspace, "UNDEF", DUVA_MAX_NSLEN + 1);
        cd->source.rank = DUVA_RANK_UNDEF;
    }
    cd->range = range;
    // The work happens later on the progress thread, when the caller may have freed its array, so
    // the caddy needs its own copy.
    if (!copy_info_array(info, ninfo, &cd->info, true)) {
        cd->info = nullptr;
        cd->ninfo = 0;
        cd.reset();
        if (nullptr != cbfunc) {
            cbfunc(DUVA_ERR_NOMEM, cbdata);
        }
        return DUVA_SUCCESS;
    }
    // A null array gives a count of 0 whatever ninfo said.
    cd->ninfo = (nullptr == cd->info) ? 0 : ninfo;
    cd->cbfunc = cbfunc;
    cd->cbdata = cbdata;
    duva_output_verbose(2, server_event_output(),
                        "duva_server_notify_event status =%d, source = %s:%d, ninfo =%lu", status,
                        cd->source.nspace, static_cast<int>(cd->source.rank),
                        static_cast<unsigned long>(ninfo));
    // From the shift on the caddy belongs to the progress thread, which may already have released
    // it, so it must not be touched here again.
    duva_notify_caddy_t *shifted = cd.release();
    DUVA_THREADSHIFT(shifted, notify_client_event);
    return DUVA_SUCCESS;
}

duva_status_t DUVa_Notify_event(duva_status_t status, const duva_proc_t *source,
                                duva_data_range_t range, const duva_info_t info[], size_t ninfo,
                                duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    uint32_t type;
    bool connected;
    {
        // The lock covers only the reading of the state. It is dropped before any handler or
        // callback can run, because those may call this function again and it takes the same lock.
        duva::SyncLockGuard g(&duva_global_lock);
        if (!duva_globals_initialized_locked()) {
            return DUVA_ERR_INIT;
        }
        type = own_type();
        connected = duva_globals_connected();
    }
    // A null array with a count above 0 is treated as no directives, so later code may trust the
    // count.
    if (nullptr == info) {
        ninfo = 0;
    }
    // A server that is not a tool takes the server path. A process with both bits takes the client
    // path when connected and the server path when not. A plain client takes the client path in
    // either case.
    const bool server = 0 != (type & DUVA_PROC_SERVER);
    const bool tool = 0 != (type & DUVA_PROC_TOOL);
    // One path per process, so the caller hears back once and each local
    // handler sees the event once: a server (and a tool without a server of
    // its own) delivers; a client (and a connected tool) tells its server.
    if ((server && !tool) || (tool && !connected)) {
        duva_output_verbose(
            2, server_event_output(), "duva_server_notify_event source = %s:%d event_status = %s",
            (nullptr == source) ? "UNKNOWN" : source->nspace,
            (nullptr == source) ? -2 : static_cast<int>(source->rank), DUVa_Error_string(status));
        return duva_server_notify_client_of_event(status, source, range, info, ninfo, cbfunc,
                                                  cbdata);
    }
    // A process-local event goes ahead without a connection, since it never leaves this process.
    if (DUVA_RANGE_PROC_LOCAL != range && !connected) {
        return DUVA_ERR_UNREACH;
    }
    ClientNotify a;
    a.status = status;
    memset(&a.source, 0, sizeof(a.source));
    if (nullptr != source) {
        duva_string_copy(a.source.nspace, source->nspace, DUVA_MAX_NSLEN + 1);
        a.source.rank = source->rank;
    } else {
        // Without a source the event counts as raised by this process; the server path uses an
        // undefined source instead.
        a.source = duva_globals.myid;
    }
    a.range = range;
    a.info = info;
    a.ninfo = ninfo;
    a.cbfunc = cbfunc;
    a.cbdata = cbdata;
    a.tool = tool;
    // The lambda below reaches rc and a by reference in this stack frame, so on_progress_thread
    // must not return before the lambda has run.
    duva_status_t rc = DUVA_SUCCESS;
    if (HandlerScope::active()) {
        rc = client_notify(&a);
    } else {
        // The cache and the handler chain belong to the progress thread.
        duva::ptl::on_progress_thread([&] { rc = client_notify(&a); });
    }
    return rc;
}

// The final callback of a chain built from a received or transport event. cbdata must be the chain
// itself, whose reference ends here on every path.
void duva_client_notify_complete(duva_status_t status, void *cbdata) noexcept
{
    auto *chain = static_cast<duva_event_chain_t *>(cbdata);
    // DUVA_ERR_NOT_FOUND for an event that is not yet cached puts a record of it into the cache.
    // The flag prevents a second entry for the same event.
    if (DUVA_ERR_NOT_FOUND == status && !chain->cached) {
        // The chain's allocation is taken to hold two slots beyond the event's own infos, so 5
        // allocated slots mean 3 infos to copy.
        duva::ObjRef<duva_notify_caddy_t> cd(record_of(chain, chain->nallocated - 2));
        if (cd) {
            duva_output_verbose(2, event_output(),
                                "%s duva:client_notify - processing complete, caching",
                                duva_util_print_name_args(&duva_globals.myid));
            duva_status_t rc = duva_cache_notification(cd.get());
            if (DUVA_SUCCESS == rc) {
                cd.release(); // the cache's reference
                chain->cached = true;
            } else if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
        }
    }
    DUVA_RELEASE(chain);
}

// Reads what pack_notification wrote. On success the caller owns the chain in *out; on failure
// *out is null and the partly filled chain is released.
duva_status_t duva_event_unpack_notification(duva_peer_t *peer, duva_buffer_t *buf,
                                             duva_event_chain_t **out) noexcept
{
    *out = nullptr;
    if (nullptr == buf || nullptr == buf->unpack_ptr || nullptr == buf->base_ptr) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    duva::ObjRef<duva_event_chain_t> chain(DUVA_NEW(duva_event_chain_t));
    if (!chain) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc;
    // cnt is both input and output of the unpack step, so it is set again before each one.
    int32_t cnt = 1;
    uint8_t cmd = 0;
    DUVA_BFROPS_UNPACK(rc, peer, buf, &cmd, &cnt, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &chain->status, &cnt, DUVA_STATUS);
    }
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &chain->source, &cnt, DUVA_PROC);
    }
    size_t n = 0;
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &n, &cnt, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc) {
        // The count comes from the peer: every entry takes at least one
        // byte, so a count above the bytes left cannot be honest.
        const size_t used = static_cast<size_t>(buf->unpack_ptr - buf->base_ptr);
        // With 100 bytes used in the buffer and 40 already read, 60 are left and a count of 61 is
        // refused. The comparison keeps the unsigned subtraction from wrapping round.
        const size_t left = (used < buf->bytes_used) ? buf->bytes_used - used : 0;
        // The second bound is needed because the count is passed on as an int32_t. Both tests come
        // before the allocation, so a huge count cannot ask for a huge array.
        if (n > left || n > static_cast<size_t>(INT32_MAX)) {
            rc = DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
    }
    if (DUVA_SUCCESS == rc) {
        rc = duva_event_chain_alloc_info(chain.get(), n);
    }
    if (DUVA_SUCCESS == rc && 0 < n) {
        cnt = static_cast<int32_t>(n);
        DUVA_BFROPS_UNPACK(rc, peer, buf, chain->info, &cnt, DUVA_INFO);
        // Fewer entries than announced make the whole notification invalid.
        if (DUVA_SUCCESS == rc && static_cast<size_t>(cnt) != n) {
            rc = DUVA_ERR_UNPACK_FAILURE;
        }
        chain->ninfo = n;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    *out = chain.release();
    return DUVA_SUCCESS;
}

void duva_client_notify_recv(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf,
                             void *) noexcept
{
    duva_output_verbose(2, event_output(), "%s duva:client_notify_recv - processing event",
                        duva_util_print_name_args(&duva_globals.myid));
    // A message with nothing left to read is dropped without an event; only content that cannot be
    // unpacked leads to the error chain below.
    if (nullptr == buf || nullptr == buf->unpack_ptr || 0 == buf->bytes_used ||
        buf->unpack_ptr >= buf->base_ptr + buf->bytes_used) {
        return;
    }
    duva_event_chain_t *chain = nullptr;
    duva_status_t rc = duva_event_unpack_notification(peer, buf, &chain);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        duva_output_verbose(2, event_output(),
                            "%s duva:client_notify_recv - unpack error status =%s, calling def "
                            "errhandler",
                            duva_util_print_name_args(&duva_globals.myid), DUVa_Error_string(rc));
        // A broken notification becomes an event of its own: an empty chain with the unpack
        // failure as its status, so that local handlers can hear of it.
        duva::ObjRef<duva_event_chain_t> made(DUVA_NEW(duva_event_chain_t));
        if (!made || DUVA_SUCCESS != duva_event_chain_alloc_info(made.get(), 0)) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            return;
        }
        made->status = rc;
        run_chain(made.release());
        return;
    }
    chain->final_cbfunc = duva_client_notify_complete;
    // The chain is its own callback data: the completion may cache the event from it and then
    // releases it. For that reason chain is a plain pointer here and must not be used after
    // run_chain.
    chain->final_cbdata = chain;
    (void) duva_prep_event_chain(chain, chain->info, chain->ninfo, false);
    duva_output_verbose(
        2, event_output(), "%s duva:client_notify_recv - processing event %s, calling errhandler",
        duva_util_print_name_args(&duva_globals.myid), DUVa_Error_string(chain->status));
    run_chain(chain);
}

void duva_event_deliver_transport_event(duva_ptl_cached_event_t *e) noexcept
{
    // A plain server treats the event like one it was asked to notify, so its peers hear it too.
    // Nobody waits for the outcome, hence no callback.
    if (duva_globals_is_plain_server()) {
        (void) duva_server_notify_client_of_event(e->status, &e->source, e->range, e->info,
                                                  e->ninfo, nullptr, nullptr);
        return;
    }
    duva::ObjRef<duva_event_chain_t> made(DUVA_NEW(duva_event_chain_t));
    if (!made || DUVA_SUCCESS != duva_event_chain_alloc_info(made.get(), e->ninfo)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    duva_event_chain_t *chain = made.release();
    chain->status = e->status;
    chain->source = e->source;
    chain->range = e->range;
    (void) duva_prep_event_chain(chain, e->info, e->ninfo, true);
    // Affected processes named in the directives take precedence; the one in the transport event
    // is used only when there are none and its rank is defined. If the copy fails the event is
    // still delivered, with no affected process.
    if (0 == chain->naffected && DUVA_RANK_UNDEF != e->affected.rank) {
        (void) copy_procs(&e->affected, 1, &chain->affected);
        chain->naffected = (nullptr == chain->affected) ? 0 : 1;
    }
    chain->final_cbfunc = duva_client_notify_complete;
    chain->final_cbdata = chain;
    run_chain(chain);
}

void duva_event_attach_transport(void) noexcept
{
    duva_ptl_hooks.event_delivered = duva_event_deliver_transport_event;
}

// Goes through the cache for one peer and sends it the notifications that concern it. Entries
// without targets stay cached afterwards, while entries with targets leave once the last expected
// process has been counted.
void duva_event_offer_cached(duva_peer_t *peer) noexcept
{
    duva_hotel_t *hotel = &duva_globals.notifications;
    if (nullptr == peer->info || nullptr == duva_peer_bfrops(peer)) {
        return;
    }
    duva_proc_t who;
    // A missing namespace becomes an empty string, and a name that is too long is cut and still
    // terminated.
    snprintf(who.nspace, sizeof(who.nspace), "%s",
             nullptr == peer->info->pname.nspace ? "" : peer->info->pname.nspace);
    who.rank = peer->info->pname.rank;
    // The walk goes by room number, so checking out the current occupant does not disturb the rest
    // of it.
    for (int room = 0; room < hotel->num_rooms; ++room) {
        void *occupant = nullptr;
        duva_hotel_knock(hotel, room, &occupant);
        if (nullptr == occupant) {
            continue;
        }
        duva_output_verbose(10, 10, "occupant %p in room num %d responded to knock", occupant,
                            room);
        auto *cd = static_cast<duva_notify_caddy_t *>(occupant);
        bool reaches = range_reaches(cd, &who);
        if (reaches && nullptr != cd->targets) {
            // For an entry with targets the range check is not enough: the peer must also match
            // one of the listed processes.
            reaches = false;
            for (size_t n = 0; n < cd->ntargets && !reaches; ++n) {
                reaches = duva_util_proc_match(&cd->targets[n], &who);
            }
        }
        if (!reaches) {
            continue;
        }
        const bool last = nullptr != cd->targets && duva_event_count_told(cd, &who);
        if (!peer->finalized && 0 <= peer->sd) {
            duva_event_send_notification(peer, cd);
        }
        // The checkout has to follow the send, because it may free cd while the message is still
        // to be packed from it.
        if (last) {
            duva_event_checkout_notification(cd);
        }
    }
}

// Returns true only for the call that brings the count to 0. With nleft 2, process A gives 1 and
// false, A again changes nothing and gives false, and B gives 0 and true.
bool duva_event_count_told(duva_notify_caddy_t *cd, const duva_proc_t *who) noexcept
{
    // 0 means there is nothing to count down, and lowering it would wrap round; SIZE_MAX marks an
    // unknown total. In both cases no process can be called the last.
    if (0 == cd->nleft || SIZE_MAX == cd->nleft) {
        return false;
    }
    for (size_t n = 0; n < cd->ntold; ++n) {
        if (cd->told[n].rank == who->rank &&
            0 == strncmp(cd->told[n].nspace, who->nspace, DUVA_MAX_NSLEN)) {
            return false;
        }
    }
    // Without room to remember who was told, the process still counts.
    auto *grown =
        static_cast<duva_proc_t *>(realloc(cd->told, (cd->ntold + 1) * sizeof(duva_proc_t)));
    // When realloc fails the old array stays valid, so cd->told is replaced only on success.
    if (nullptr != grown) {
        cd->told = grown;
        cd->told[cd->ntold++] = *who;
    }
    return 0 == --cd->nleft;
}

} // extern "C"
