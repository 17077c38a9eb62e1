/*
 * The tool's server connections: attach (and its short form connect),
 * set-server, disconnect and get-servers, and the relay with which a
 * launcher tool passes its own clients' spawn requests on to its active
 * server.
 *
 * Each public call checks the init count under duva_global_lock, then
 * hands its work to the progress thread in a duva_cb_t and waits on it:
 * the client array, the active server and the connected flag change only
 * there. An attach connects on the caller's thread first, because reading
 * a rendezvous file waits on a timer of the progress thread; only its
 * bookkeeping is shifted.
 */
#include "common/duva_strings.h"
#include "tool/duva_tool.h"

#include <event2/event.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/duva_client.h"
#include "client/duva_singleton.h"
#include "duva.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/ptl.h"
#include "runtime/progress_threads.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/core/server_records.h"
#include "threads/threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

// Retries of a waiting set-server per second of its time-out.
constexpr int kRetriesPerSecond = 4;
constexpr suseconds_t kRetryMicroseconds = 250000;

bool initialized()
{
    return duva_globals_initialized();
}

// Runs fn on the progress thread with cb and waits until the worker wakes
// cb's lock.
void shift_and_wait(duva_cb_t *cb, duva_event_cbfunc_t fn)
{
    duva_threadshift(&cb->ev, nullptr, fn, cb);
    DUVA_WAIT_THREAD(&cb->lock);
}

const char *peer_nspace(const duva_peer_t *peer)
{
    return (nullptr != peer->info && nullptr != peer->info->pname.nspace) ? peer->info->pname.nspace
                                                                          : nullptr;
}

duva_rank_t peer_rank(const duva_peer_t *peer)
{
    return (nullptr != peer->info) ? peer->info->pname.rank : DUVA_RANK_UNDEF;
}

// Makes peer the active server, dropping the reference to the one before,
// so that a later disconnect of that one really closes it.
void make_active(duva_peer_t *peer)
{
    duva_peer_t *old = duva_globals.myserver;
    if (old == peer) {
        return;
    }
    DUVA_RETAIN(peer);
    duva_globals.myserver = peer;
    if (nullptr != old) {
        DUVA_RELEASE(old);
    }
}

// The first peer of the client array, in index order, whose identity
// matches name; its index in *idx.
duva_peer_t *find_server(const duva_proc_t *name, int *idx)
{
    for (int n = 0; n < duva_server_globals.clients.size; ++n) {
        auto *peer = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, n));
        if (nullptr != peer && duva_tool_name_matches(name, peer_nspace(peer), peer_rank(peer))) {
            *idx = n;
            return peer;
        }
    }
    return nullptr;
}

/* ---- attach ---- */

bool is_primary(const duva_info_t info[], size_t ninfo)
{
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_PRIMARY_SERVER)) {
            return duva_info_true(&info[n]);
        }
    }
    return false;
}

// Progress thread: files the connected peer (cb->obj, whose reference the
// array takes) and, for a primary attach, makes it the active server.
void attach_worker(int, short, void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    auto *peer = static_cast<duva_peer_t *>(cb->cbdata);
    cb->cbdata = nullptr;
    if (0 > duva_pointer_array_add(&duva_server_globals.clients, peer)) {
        DUVA_RELEASE(peer);
        cb->status = DUVA_ERR_NOMEM;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    cb->status = DUVA_SUCCESS;
    if (cb->checked) {
        make_active(peer);
        duva_globals_set_connected(true);
        const duva_status_t rc = duva_client_store_server_name(cb->pname.nspace, cb->pname.rank);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
        }
    } else {
        // The transport's completion of the connection set the connected
        // flag; it follows the active server, which has not changed.
        duva_globals_set_connected(cb->copy);
    }
    DUVA_WAKEUP_THREAD(&cb->lock);
}

duva_status_t attach(duva_proc_t *myproc, duva_proc_t *server, duva_info_t info[], size_t ninfo)
{
    if (!initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == info || 0 == ninfo) {
        duva_show_help("help-duva-runtime.txt", "tool:no-server", 1);
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_peer_t> peer(DUVA_NEW(duva_peer_t));
    if (!peer) {
        return DUVA_ERR_NOMEM;
    }
    peer->nptr = DUVA_NEW(duva_namespace_t);
    peer->info = DUVA_NEW(duva_rank_info_t);
    if (nullptr == peer->nptr || nullptr == peer->info) {
        return DUVA_ERR_NOMEM;
    }
    // The modules chosen at start-up; the handshake may change them.
    const duva_namespace_t *own = duva_globals.mypeer->nptr;
    peer->nptr->psec = own->psec;
    peer->nptr->buffer_type = own->buffer_type;
    peer->nptr->bfrops = own->bfrops;
    peer->nptr->gds = own->gds;

    // The connect runs here: it may wait for rendezvous files on timers of
    // the progress thread.
    const bool was_connected = duva_globals_connected();
    duva_status_t rc = (nullptr == duva_ptl.connect_to_peer)
                           ? DUVA_ERR_UNREACH
                           : duva_ptl.connect_to_peer(peer.get(), info, ninfo);
    if (nullptr != myproc) {
        memset(myproc, 0, sizeof(*myproc));
        *myproc = duva_globals.myid;
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    cb->checked = is_primary(info, ninfo);
    const char *srv_ns = peer_nspace(peer.get());
    cb->pname.nspace = strdup(nullptr == srv_ns ? "" : srv_ns);
    cb->pname.rank = peer_rank(peer.get());
    if (nullptr == cb->pname.nspace) {
        return DUVA_ERR_NOMEM;
    }
    cb->copy = was_connected;
    cb->cbdata = peer.release();
    shift_and_wait(cb.get(), attach_worker);
    if (DUVA_SUCCESS != cb->status) {
        return cb->status;
    }
    if (nullptr != server) {
        memset(server, 0, sizeof(*server));
        snprintf(server->nspace, sizeof(server->nspace), "%.*s", DUVA_MAX_NSLEN, cb->pname.nspace);
        server->rank = cb->pname.rank;
    }
    return DUVA_SUCCESS;
}

/* ---- set-server ---- */

void set_server_worker(int, short, void *cbdata);

void retry_set_server(int, short, void *cbdata)
{
    set_server_worker(-1, 0, cbdata);
}

// Progress thread; runs again from a timer while it waits.
void set_server_worker(int, short, void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    cb->timer_running = false;
    const duva_proc_t *name = cb->proc;
    if (duva_tool_name_matches(name, duva_globals.myid.nspace, duva_globals.myid.rank)) {
        make_active(duva_globals.mypeer);
        duva_globals_set_connected(true);
        cb->status = DUVA_SUCCESS;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    int idx = -1;
    duva_peer_t *peer = find_server(name, &idx);
    if (nullptr != peer) {
        make_active(peer);
        duva_globals_set_connected(true);
        cb->status = DUVA_SUCCESS;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    if (!cb->copy) {
        cb->status = DUVA_ERR_UNREACH;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    // cb->nvals counts the retries left.
    if (0 == cb->nvals) {
        cb->status = DUVA_ERR_NOT_FOUND;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    --cb->nvals;
    duva_event_assign(&cb->ev, duva_globals.evbase, -1, 0, retry_set_server, cb);
    struct timeval tv = {0, kRetryMicroseconds};
    event_add(&cb->ev, &tv);
    cb->timer_running = true;
}

/* ---- disconnect ---- */

void disconnect_worker(int, short, void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    if (nullptr == cb->proc) {
        duva_globals_set_connected(false);
        cb->status = DUVA_SUCCESS;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    int idx = -1;
    duva_peer_t *peer = find_server(cb->proc, &idx);
    if (nullptr == peer) {
        cb->status = DUVA_ERR_NOT_FOUND;
        DUVA_WAKEUP_THREAD(&cb->lock);
        return;
    }
    duva_pointer_array_set_item(&duva_server_globals.clients, idx, nullptr);
    if (peer == duva_globals.myserver) {
        make_active(duva_globals.mypeer);
        duva_globals_set_connected(false);
    }
    // The array's reference: with the last one the socket closes and the
    // server sees the tool leave.
    DUVA_RELEASE(peer);
    cb->status = DUVA_SUCCESS;
    DUVA_WAKEUP_THREAD(&cb->lock);
}

/* ---- get-servers ---- */

void get_servers_worker(int, short, void *cbdata)
{
    auto *cb = static_cast<duva_cb_t *>(cbdata);
    std::vector<const duva_peer_t *> list;
    duva_peer_t *active = duva_globals.myserver;
    if (nullptr != active && active != duva_globals.mypeer) {
        list.push_back(active);
    }
    for (int n = 0; n < duva_server_globals.clients.size; ++n) {
        auto *peer = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, n));
        if (nullptr != peer && peer != active) {
            list.push_back(peer);
        }
    }
    cb->status = DUVA_ERR_UNREACH;
    if (!list.empty()) {
        auto *procs = static_cast<duva_proc_t *>(calloc(list.size(), sizeof(duva_proc_t)));
        if (nullptr == procs) {
            cb->status = DUVA_ERR_NOMEM;
        } else {
            for (size_t n = 0; n < list.size(); ++n) {
                const char *ns = peer_nspace(list[n]);
                snprintf(procs[n].nspace, sizeof(procs[n].nspace), "%.*s", DUVA_MAX_NSLEN,
                         nullptr == ns ? "" : ns);
                procs[n].rank = peer_rank(list[n]);
            }
            cb->proc = procs;
            cb->nvals = list.size();
            cb->status = DUVA_SUCCESS;
        }
    }
    DUVA_WAKEUP_THREAD(&cb->lock);
}

/* ---- the relay ---- */

// Answers the relayed client with a status alone, in its own encoding.
void answer_status(duva_peer_t *peer, uint32_t tag, duva_status_t status)
{
    duva::ObjRef<duva_buffer_t> reply(DUVA_NEW(duva_buffer_t));
    if (!reply || nullptr == peer->nptr) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    reply->type = peer->nptr->buffer_type;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, reply.get(), &status, 1, DUVA_STATUS);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return;
    }
    (void) reply_to_peer(peer, tag, reply.release());
}

// The tool's server answered a relayed request: the answer goes to the
// client that asked, on its request's tag. cbdata is the relay carrier.
void relay_reply(duva_peer_t *, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva::ObjRef<duva_shift_caddy_t> carrier(static_cast<duva_shift_caddy_t *>(cbdata));
    duva_peer_t *requester = carrier->peer;
    duva_buffer_t *copy = nullptr;
    duva_status_t rc = DUVA_ERR_UNREACH;
    if (nullptr != buf && 0 < duva_bfrop_buffer_remaining(buf)) {
        rc = duva_tool_relay_reply_copy(buf, &copy);
    }
    if (DUVA_SUCCESS != rc) {
        // An empty reply is what a lost connection delivers. Either way the
        // client is told, instead of waiting for an answer that never comes.
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        if (!requester->finalized) {
            answer_status(requester, carrier->tag, rc);
        }
        return;
    }
    duva::ObjRef<duva_buffer_t> reply(copy);
    duva_output_verbose(5, duva_ptl_base_output,
                        "[%s:%d] queue callback called: reply to %s:%d on tag %d size %d", __FILE__,
                        __LINE__, nullptr == peer_nspace(requester) ? "" : peer_nspace(requester),
                        static_cast<int>(peer_rank(requester)), static_cast<int>(carrier->tag),
                        static_cast<int>(reply->bytes_used));
    if (requester->finalized) {
        DUVA_ERROR_LOG(DUVA_ERR_UNREACH);
        return;
    }
    // The reply goes out in the client's buffer type.
    if (nullptr != requester->nptr) {
        reply->type = requester->nptr->buffer_type;
    }
    (void) reply_to_peer(requester, carrier->tag, reply.release());
}

} // namespace

extern "C" {

bool duva_tool_name_matches(const duva_proc_t *given, const char *nspace, duva_rank_t rank) noexcept
{
    const bool ns_match = '\0' == given->nspace[0] || nullptr == nspace || '\0' == nspace[0] ||
                          0 == strncmp(given->nspace, nspace, DUVA_MAX_NSLEN);
    const bool rank_match =
        DUVA_RANK_WILDCARD == given->rank || DUVA_RANK_WILDCARD == rank || given->rank == rank;
    return ns_match && rank_match;
}

duva_status_t duva_tool_relay_copy(duva_peer_t *requester, duva_buffer_t *msg,
                                   duva_buffer_t **out) noexcept
{
    duva::ObjRef<duva_buffer_t> copy(DUVA_NEW(duva_buffer_t));
    if (!copy || nullptr == requester->nptr || nullptr == requester->nptr->bfrops) {
        return DUVA_ERR_NOMEM;
    }
    // The whole message travels on, the command byte the handler already
    // read included.
    msg->unpack_ptr = msg->base_ptr;
    const duva_status_t rc = requester->nptr->bfrops->copy_payload(copy.get(), msg);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    copy->type = requester->nptr->buffer_type;
    *out = copy.release();
    return DUVA_SUCCESS;
}

duva_status_t duva_tool_relay_reply_copy(duva_buffer_t *reply, duva_buffer_t **out) noexcept
{
    const duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva::ObjRef<duva_buffer_t> copy(DUVA_NEW(duva_buffer_t));
    if (!copy || nullptr == own || nullptr == own->bfrops) {
        return DUVA_ERR_NOMEM;
    }
    const duva_status_t rc = own->bfrops->copy_payload(copy.get(), reply);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    copy->type = own->buffer_type;
    *out = copy.release();
    return DUVA_SUCCESS;
}

duva_status_t duva_tool_relay_op(uint8_t cmd, duva_peer_t *peer, duva_buffer_t *msg,
                                 uint32_t tag) noexcept
{
    if (DUVA_SPAWN_CMD != cmd) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (!duva_globals_connected()) {
        return DUVA_ERR_UNREACH;
    }
    duva_peer_t *srv = duva_globals.myserver;
    if (nullptr == srv || srv == duva_globals.mypeer || srv->finalized) {
        return DUVA_ERR_UNREACH;
    }
    duva::ObjRef<duva_shift_caddy_t> carrier(DUVA_NEW(duva_shift_caddy_t));
    if (!carrier) {
        return DUVA_ERR_NOMEM;
    }
    duva_buffer_t *copy = nullptr;
    duva_status_t rc = duva_tool_relay_copy(peer, msg, &copy);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva::ObjRef<duva_buffer_t> fwd(copy);
    // The carrier holds the requester until the answer has gone to it.
    DUVA_RETAIN(peer);
    carrier->obj = &peer->super;
    carrier->peer = peer;
    carrier->tag = tag;
    DUVA_PTL_SEND_RECV(rc, srv, fwd.get(), relay_reply, carrier.get());
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    fwd.release();
    carrier.release();
    return DUVA_SUCCESS;
}

duva_status_t DUVa_tool_attach_to_server(duva_proc_t *myproc, duva_proc_t *server,
                                         duva_info_t info[], size_t ninfo) noexcept
{
    return attach(myproc, server, info, ninfo);
}

duva_status_t DUVa_tool_connect_to_server(duva_proc_t *myproc, duva_info_t info[],
                                          size_t ninfo) noexcept
{
    return attach(myproc, nullptr, info, ninfo);
}

duva_status_t DUVa_tool_set_server(const duva_proc_t *server, duva_info_t info[],
                                   size_t ninfo) noexcept
{
    if (!initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == server) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    duva_proc_t name = *server;
    cb->proc = &name;
    cb->copy = false; // waits
    cb->nvals = 0;    // retries left: none without a time-out
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_TIMEOUT)) {
            // Any number type, as every other call reads it; a value that is
            // not a number, or a negative one, leaves no time to wait.
            uint32_t secs = 0;
            if (DUVA_SUCCESS != duva_value_get_uint32(&info[n].value, &secs) || secs > INT32_MAX) {
                secs = 0;
            }
            cb->nvals = static_cast<size_t>(secs) * kRetriesPerSecond;
        } else if (duva_key_is(info[n].key, DUVA_WAIT_FOR_CONNECTION)) {
            cb->copy = duva_info_true(&info[n]);
        }
    }
    shift_and_wait(cb.get(), set_server_worker);
    const duva_status_t rc = cb->status;
    cb->proc = nullptr;
    return rc;
}

duva_status_t DUVa_tool_disconnect(const duva_proc_t *server) noexcept
{
    if (!initialized()) {
        return DUVA_ERR_INIT;
    }
    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    duva_proc_t name;
    if (nullptr != server) {
        name = *server;
        cb->proc = &name;
    }
    shift_and_wait(cb.get(), disconnect_worker);
    const duva_status_t rc = cb->status;
    cb->proc = nullptr;
    return rc;
}

duva_status_t DUVa_tool_get_servers(duva_proc_t **servers, size_t *nservers) noexcept
{
    if (!initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == servers || nullptr == nservers) {
        return DUVA_ERR_BAD_PARAM;
    }
    *servers = nullptr;
    *nservers = 0;
    duva::ObjRef<duva_cb_t> cb(DUVA_NEW(duva_cb_t));
    if (!cb) {
        return DUVA_ERR_NOMEM;
    }
    shift_and_wait(cb.get(), get_servers_worker);
    *servers = cb->proc;
    *nservers = cb->nvals;
    cb->proc = nullptr;
    cb->nvals = 0;
    return cb->status;
}

} // extern "C"
