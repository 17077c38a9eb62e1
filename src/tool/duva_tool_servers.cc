/*
 * The tool's server connections: attach (and its short form connect),
 * set-server, disconnect and get-servers, and the relay with which a
 * launcher tool passes its own clients' spawn requests on to its active
 * server.
 *
 * Each public call checks the init count under duva_global_lock, then
 * hands its work to the progress thread and waits for it to be done:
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
#include "mca/ptl/base/ptl_base_request.h"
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

// Progress thread: files the connected peer (whose reference the array
// takes, also on failure) and, for a primary attach, makes it the active
// server. was_connected is the connected flag before the attach.
duva_status_t file_server(duva_peer_t *peer, bool primary, bool was_connected)
{
    if (0 > duva_pointer_array_add(&duva_server_globals.clients, peer)) {
        DUVA_RELEASE(peer);
        return DUVA_ERR_NOMEM;
    }
    if (primary) {
        make_active(peer);
        duva_globals_set_connected(true);
        const char *ns = peer_nspace(peer);
        const duva_status_t rc =
            duva_client_store_server_name(nullptr == ns ? "" : ns, peer_rank(peer));
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
        }
    } else {
        // The transport's completion of the connection set the connected
        // flag; it follows the active server, which has not changed.
        duva_globals_set_connected(was_connected);
    }
    return DUVA_SUCCESS;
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
    const bool primary = is_primary(info, ninfo);
    duva_proc_t srv;
    memset(&srv, 0, sizeof(srv));
    const char *srv_ns = peer_nspace(peer.get());
    snprintf(srv.nspace, sizeof(srv.nspace), "%.*s", DUVA_MAX_NSLEN,
             nullptr == srv_ns ? "" : srv_ns);
    srv.rank = peer_rank(peer.get());
    duva_peer_t *filed = peer.release();
    duva::ptl::on_progress_thread([&] { rc = file_server(filed, primary, was_connected); });
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr != server) {
        *server = srv;
    }
    return DUVA_SUCCESS;
}

/* ---- set-server ---- */

// A set-server on the progress thread, which retries from its timer while
// it waits for the server to connect.
struct SetServer {
    duva_proc_t name;
    bool wait = false;  // wait for the server to connect
    size_t retries = 0; // left: none without a time-out
    duva_event_t timer;
    duva::ptl::Wait *w = nullptr;
};

// Progress thread: makes the named server active, or arms the retry while
// retries are left; DUVA_SUCCESS once the wait is completed or handed to
// the timer.
duva_status_t set_server_step(SetServer *ss)
{
    const duva_proc_t *name = &ss->name;
    int idx = -1;
    duva_peer_t *peer =
        duva_tool_name_matches(name, duva_globals.myid.nspace, duva_globals.myid.rank)
            ? duva_globals.mypeer
            : find_server(name, &idx);
    if (nullptr != peer) {
        make_active(peer);
        duva_globals_set_connected(true);
        ss->w->complete(DUVA_SUCCESS);
        return DUVA_SUCCESS;
    }
    if (!ss->wait) {
        return DUVA_ERR_UNREACH;
    }
    if (0 == ss->retries) {
        return DUVA_ERR_NOT_FOUND;
    }
    --ss->retries;
    duva_event_assign(
        &ss->timer, duva_globals.evbase, -1, 0,
        [](int, short, void *cbdata) {
            auto *again = static_cast<SetServer *>(cbdata);
            const duva_status_t rc = set_server_step(again);
            if (DUVA_SUCCESS != rc) {
                again->w->complete(rc);
            }
        },
        ss);
    struct timeval tv = {0, kRetryMicroseconds};
    event_add(&ss->timer, &tv);
    return DUVA_SUCCESS;
}

/* ---- disconnect ---- */

// Progress thread: closes the connection to the server named (the active
// one's connected flag alone without a name).
duva_status_t disconnect(const duva_proc_t *name)
{
    if (nullptr == name) {
        duva_globals_set_connected(false);
        return DUVA_SUCCESS;
    }
    int idx = -1;
    duva_peer_t *peer = find_server(name, &idx);
    if (nullptr == peer) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_pointer_array_set_item(&duva_server_globals.clients, idx, nullptr);
    if (peer == duva_globals.myserver) {
        make_active(duva_globals.mypeer);
        duva_globals_set_connected(false);
    }
    // The array's reference: with the last one the socket closes and the
    // server sees the tool leave.
    DUVA_RELEASE(peer);
    return DUVA_SUCCESS;
}

/* ---- get-servers ---- */

// Progress thread: the identities of the servers, the active one first, in
// a new array (the caller's).
duva_status_t list_servers(duva_proc_t **servers, size_t *nservers)
{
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
    if (list.empty()) {
        return DUVA_ERR_UNREACH;
    }
    auto *procs = static_cast<duva_proc_t *>(calloc(list.size(), sizeof(duva_proc_t)));
    if (nullptr == procs) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t n = 0; n < list.size(); ++n) {
        const char *ns = peer_nspace(list[n]);
        snprintf(procs[n].nspace, sizeof(procs[n].nspace), "%.*s", DUVA_MAX_NSLEN,
                 nullptr == ns ? "" : ns);
        procs[n].rank = peer_rank(list[n]);
    }
    *servers = procs;
    *nservers = list.size();
    return DUVA_SUCCESS;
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
    reply->type = duva_peer_buffer_type(peer);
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
        reply->type = duva_peer_buffer_type(requester);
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
    if (!copy || nullptr == duva_peer_bfrops(requester)) {
        return DUVA_ERR_NOMEM;
    }
    // The whole message travels on, the command byte the handler already
    // read included.
    msg->unpack_ptr = msg->base_ptr;
    const duva_status_t rc = duva_peer_bfrops(requester)->copy_payload(copy.get(), msg);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    copy->type = duva_peer_buffer_type(requester);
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
                                 duva_ptl_tag_t tag) noexcept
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
    SetServer ss;
    ss.name = *server;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_TIMEOUT)) {
            // Any number type, as every other call reads it; a value that is
            // not a number, or a negative one, leaves no time to wait.
            uint32_t secs = 0;
            if (DUVA_SUCCESS != duva_value_get_uint32(&info[n].value, &secs) || secs > INT32_MAX) {
                secs = 0;
            }
            ss.retries = static_cast<size_t>(secs) * kRetriesPerSecond;
        } else if (duva_key_is(info[n].key, DUVA_WAIT_FOR_CONNECTION)) {
            ss.wait = duva_info_true(&info[n]);
        }
    }
    duva::ptl::Wait w;
    return w.run_shifted([&](duva::ptl::Wait *wp) {
        ss.w = wp;
        return set_server_step(&ss);
    });
}

duva_status_t DUVa_tool_disconnect(const duva_proc_t *server) noexcept
{
    if (!initialized()) {
        return DUVA_ERR_INIT;
    }
    duva_status_t rc = DUVA_SUCCESS;
    duva::ptl::on_progress_thread([&] { rc = disconnect(server); });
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
    duva_status_t rc = DUVA_SUCCESS;
    duva::ptl::on_progress_thread([&] { rc = list_servers(servers, nservers); });
    return rc;
}

} // extern "C"
