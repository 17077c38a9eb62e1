/*
 * The server's answer to a new connection, once the transport has read its
 * connect message (duva_ptl_hooks.peer_accepted): the client road (a
 * registered rank connects) and the tool road (the host assigns or confirms
 * the identity through tool_connected), the filing of the peer in the
 * server's client array, and the offer of cached notifications to it.
 *
 * The replies are a few bytes on a fresh socket, written with blocking
 * sends the transport bounded by the handshake time.
 *
 * Everything here runs on the progress thread, except cnct_cbfunc, which
 * the host may call from any thread and which only shifts its answer here.
 */
#include "include/duva_globals_internal.h"
#include "server/core/server_accept.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <arpa/inet.h>

#include "event/duva_event.h"
#include "mca/bfrops/base/base.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/psec/base/base.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_records.h"
#include "util/output.h"

using duva::records::free_info_array;
using duva_server_data::find_rank;

namespace
{

// Output channels a tool is registered for: stdout, stderr, diagnostics.
constexpr duva_iof_channel_t kToolChannels = 14;

char *dup_text(const char *text)
{
    return strdup(text);
}

void set_ids(duva_peer_t *peer)
{
    peer->epilog.uid = peer->info->uid;
    peer->epilog.gid = peer->info->gid;
    peer->nptr->epilog.uid = peer->info->uid;
    peer->nptr->epilog.gid = peer->info->gid;
}

// Assigns the data-store module the peer named (none named: the default).
duva_gds_base_module_t *assign_gds(const char *name)
{
    if (nullptr == name || '\0' == *name) {
        return duva_gds_base_assign_module(nullptr, 0);
    }
    duva_info_t dir = {};
    snprintf(dir.key, sizeof(dir.key), "%s", DUVA_GDS_MODULE);
    duva_value_load(&dir.value, name, DUVA_STRING);
    duva_gds_base_module_t *gds = duva_gds_base_assign_module(&dir, 1);
    duva_value_destruct(&dir.value);
    return gds;
}

// Caches the job information of ns once, through the own data store. The
// namespace's wire version is filed under "duva.bfrops.mod" as the name of
// the module assigned to it ("v41"), which is what the data calls read to
// pick a module for another namespace; the peer's version text would name
// no module.
void cache_job_info(duva_namespace_t *ns)
{
    if (ns->jobinfo_cached || nullptr == ns->bfrops || nullptr == ns->bfrops->version) {
        return;
    }
    duva_gds_base_module_t *own =
        (nullptr == duva_globals.mypeer->nptr) ? nullptr : duva_globals.mypeer->nptr->gds;
    if (nullptr == own || nullptr == own->cache_job_info) {
        return;
    }
    duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS CACHE JOB INFO WITH %s",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                        own->name);
    duva_info_t item = {};
    snprintf(item.key, sizeof(item.key), "%s", DUVA_BFROPS_MODULE);
    duva_value_load(&item.value, ns->bfrops->version, DUVA_STRING);
    (void) own->cache_job_info(ns, &item, 1, &duva_server_globals.gdata);
    duva_value_destruct(&item.value);
    ns->jobinfo_cached = true;
}

// Validates the peer's credential with its namespace's security module.
// Without validate_cred nothing can check the peer: a server handshake is
// never run in its place (the modules' handshakes check nothing).
duva_status_t validate(duva_peer_t *peer, duva_pending_connection_t *pnd)
{
    duva_psec_module_t *psec = peer->nptr->psec;
    if (nullptr == psec->validate_cred) {
        if (nullptr != psec->server_handshake) {
            duva_output_verbose(2, duva_globals.debug_output, "requesting handshake");
            return DUVA_ERR_READY_FOR_HANDSHAKE;
        }
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_byte_object_t cred = {pnd->cred, pnd->len};
    duva_status_t rc = psec->validate_cred(peer, nullptr, 0, nullptr, nullptr, &cred);
    if (DUVA_SUCCESS == rc) {
        duva_output_verbose(2, duva_globals.debug_output, "credential validated");
    } else {
        duva_output_verbose(2, duva_globals.debug_output, "validation of credential failed: %s",
                            DUVa_Error_string(rc));
    }
    return rc;
}

duva_status_t send_u32(int sd, uint32_t v)
{
    const uint32_t net = htonl(v);
    duva_status_t rc = duva_ptl_base_send_blocking(sd, reinterpret_cast<const char *>(&net), 4);
    if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

duva_status_t send_nspace(int sd, const char *nspace)
{
    char field[DUVA_MAX_NSLEN + 1] = {};
    snprintf(field, sizeof(field), "%s", nspace);
    duva_status_t rc = duva_ptl_base_send_blocking(sd, field, sizeof(field));
    if (DUVA_SUCCESS != rc && DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

// Drops a connection in the handler: the peer leaves the client array when
// it got there, a raised process count goes back, the socket is closed (by
// the pending record, when the caller's reference to it goes).
void fail_connection(duva_pending_connection_t *pnd, duva_peer_t *peer, bool counted)
{
    if (nullptr != peer) {
        if (0 <= peer->index &&
            peer == duva_pointer_array_get_item(&duva_server_globals.clients, peer->index)) {
            duva_pointer_array_set_item(&duva_server_globals.clients, peer->index, nullptr);
            if (nullptr != peer->info) {
                peer->info->peerid = -1;
            }
            DUVA_RELEASE(peer);
        }
        if (counted && nullptr != peer->info) {
            --peer->info->proc_cnt;
        }
        // The socket is the pending record's to close, also when it had
        // been handed to the peer already.
        if (0 > pnd->sd) {
            pnd->sd = peer->sd;
        }
        peer->sd = -1;
    }
}

// Adds a peer to the client array; the array takes a reference.
bool register_peer(duva_peer_t *peer)
{
    DUVA_RETAIN(peer);
    duva::ObjRef<duva_peer_t> ref(peer);
    const int32_t index = duva_pointer_array_add(&duva_server_globals.clients, peer);
    if (0 > index) {
        return false;
    }
    ref.release();
    peer->index = index;
    peer->info->peerid = index;
    peer->info->departed = false;
    return true;
}

// Hands the socket over from the pending record to the peer and starts the
// engine on it.
bool start(duva_pending_connection_t *pnd, duva_peer_t *peer)
{
    peer->sd = pnd->sd;
    pnd->sd = -1;
    return DUVA_SUCCESS == duva_ptl_base_start_peer(peer);
}

// A peer for a client of a registered rank, counted in the rank's process
// count. The pending record holds the creation reference.
duva_peer_t *new_client_peer(duva_pending_connection_t *pnd, duva_namespace_t *ns,
                             duva_rank_info_t *info)
{
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    if (nullptr == peer) {
        return nullptr;
    }
    pnd->peer = peer;
    peer->proc_type = pnd->proc_type;
    peer->protocol = pnd->protocol;
    DUVA_RETAIN(ns);
    peer->nptr = ns;
    DUVA_RETAIN(info);
    peer->info = info;
    set_ids(peer);
    ++info->proc_cnt;
    peer->proc_cnt = info->proc_cnt;
    peer->index = -1;
    peer->sd = pnd->sd;
    return peer;
}

// The wire version and buffer type a client or tool named are its own:
// the processes of one namespace may have chosen different ones, and each
// is answered in what it speaks. The namespace keeps those of its first
// process, for what is chosen once for the whole job. False when the wire
// version is not available.
bool assign_wire(const duva_pending_connection_t *pnd, duva_peer_t *peer, duva_namespace_t *ns)
{
    peer->bfrops = duva_bfrops_base_assign_module(pnd->bfrops);
    peer->buffer_type = pnd->buffer_type;
    if (nullptr == peer->bfrops) {
        return false;
    }
    if (nullptr == ns->bfrops) {
        ns->bfrops = peer->bfrops;
        ns->buffer_type = peer->buffer_type;
    }
    return true;
}

// A client's wire (assign_wire). The security and data-store modules are
// the namespace's; their records are written only when they change, as a
// host thread may be using them for another client of the namespace right
// now. False when a module is not available.
bool assign_client_modules(duva_pending_connection_t *pnd, duva_peer_t *peer, duva_namespace_t *ns)
{
    if (!assign_wire(pnd, peer, ns)) {
        return false;
    }
    auto set = [](auto &field, auto value) {
        if (field != value) {
            field = value;
        }
    };
    set(ns->psec, duva_psec_base_assign_module(pnd->psec));
    set(ns->gds, assign_gds(pnd->gds));
    return nullptr != ns->psec && nullptr != ns->gds;
}

// Tells the host of a new client, by client_connected2 when it has one;
// false when the host refuses it.
bool host_accepts_client(duva_rank_info_t *info)
{
    duva_proc_t proc;
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", info->pname.nspace);
    proc.rank = info->pname.rank;
    duva_status_t rc;
    if (nullptr != duva_host_server.client_connected2) {
        rc = duva_host_call<&duva_server_module_t::client_connected2>(&proc, info->server_object,
                                                                      nullptr, 0, nullptr, nullptr);
        if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc && DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
            return false;
        }
    } else if (nullptr != duva_host_server.client_connected) {
        rc = duva_host_call<&duva_server_module_t::client_connected>(&proc, info->server_object,
                                                                     nullptr, nullptr);
        if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc) {
            if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
            return false;
        }
    }
    return true;
}

void client_road(duva::ObjRef<duva_pending_connection_t> pnd)
{
    duva_namespace_t *ns = duva_find_nspace(pnd->nspace);
    duva_rank_info_t *info = (nullptr == ns) ? nullptr : find_rank(ns, pnd->rank);
    if (nullptr == info) {
        // Only ranks the host registered may connect as clients.
        return;
    }
    if (0 == ns->version.major) {
        ns->version.major = pnd->proc_type.major;
        ns->version.minor = pnd->proc_type.minor;
        ns->version.release = pnd->proc_type.release;
    }
    duva_peer_t *peer = new_client_peer(pnd.get(), ns, info);
    if (nullptr == peer) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    if (!assign_client_modules(pnd.get(), peer, ns)) {
        fail_connection(pnd.get(), peer, true);
        return;
    }
    cache_job_info(ns);

    duva_status_t rc = validate(peer, pnd.get());
    if (DUVA_SUCCESS != rc) {
        duva_output_verbose(2, duva_ptl_base_output, "validation of client connection failed");
        fail_connection(pnd.get(), peer, true);
        return;
    }
    duva_output_verbose(2, duva_ptl_base_output, "client connection validated");

    // The host hears of the client before the client hears it is accepted,
    // so a refusal reaches the client as a refused connection.
    if (!host_accepts_client(info) || !register_peer(peer)) {
        fail_connection(pnd.get(), peer, true);
        return;
    }
    if (DUVA_SUCCESS != send_u32(pnd->sd, DUVA_SUCCESS) ||
        DUVA_SUCCESS != send_u32(pnd->sd, static_cast<uint32_t>(peer->index))) {
        fail_connection(pnd.get(), peer, true);
        return;
    }
    duva_output_verbose(2, duva_ptl_base_output, "connect-ack from client completed");
    if (!start(pnd.get(), peer)) {
        fail_connection(pnd.get(), peer, true);
        return;
    }
    duva_output_verbose(2, duva_ptl_base_output,
                        "duva:server client %s:%u has connected on socket %d", info->pname.nspace,
                        static_cast<unsigned>(info->pname.rank), peer->sd);
    pnd.reset();
    duva_event_offer_cached(peer);
}

void load_item(duva_info_t *item, const char *key, const void *data, duva_data_type_t type)
{
    snprintf(item->key, sizeof(item->key), "%s", key);
    duva_value_load(&item->value, data, type);
}

void free_info_array(duva_pending_connection_t *pnd)
{
    if (nullptr != pnd->info) {
        for (size_t n = 0; n < pnd->ninfo; ++n) {
            duva_value_destruct(&pnd->info[n].value);
        }
        free(pnd->info);
        pnd->info = nullptr;
        pnd->ninfo = 0;
    }
}

void process_cbfunc(int, short, void *cbdata);

// The host's answer to tool_connected; any thread.
void cnct_cbfunc(duva_status_t status, duva_proc_t *proc, void *cbdata)
{
    auto *pnd = static_cast<duva_pending_connection_t *>(cbdata);
    duva_output_verbose(2, duva_ptl_base_output, "duva:tool:cnct_cbfunc returning %s:%d %s",
                        (nullptr == proc) ? "NULL" : proc->nspace,
                        (nullptr == proc) ? -1 : static_cast<int>(proc->rank),
                        DUVa_Error_string(status));
    auto *cd = DUVA_NEW(duva_setup_caddy_t);
    if (nullptr == cd) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    cd->status = status;
    if (nullptr != proc) {
        snprintf(cd->proc.nspace, sizeof(cd->proc.nspace), "%.*s", DUVA_MAX_NSLEN, proc->nspace);
        cd->proc.rank = proc->rank;
    }
    cd->cbdata = pnd;
    DUVA_THREADSHIFT(cd, process_cbfunc);
}

// Fails a tool connection after the host answered; the caller's references
// to the caddy and the pending record (which closes the socket) go after.
void fail_tool(duva_pending_connection_t *pnd, duva_namespace_t *listed, duva_iof_req_t *req)
{
    if (nullptr != pnd->peer) {
        if (0 > pnd->sd) {
            pnd->sd = pnd->peer->sd;
        }
        pnd->peer->sd = -1;
    }
    if (nullptr != listed) {
        duva_list_remove_item(&duva_globals.nspaces, &listed->super);
        DUVA_RELEASE(listed);
    }
    if (nullptr != req) {
        duva_pointer_array_set_item(&duva_globals.iof_requests, static_cast<int32_t>(req->local_id),
                                    nullptr);
        DUVA_RELEASE(req);
    }
}

void process_cbfunc(int, short, void *cbdata)
{
    duva::ObjRef<duva_setup_caddy_t> cd(static_cast<duva_setup_caddy_t *>(cbdata));
    duva::ObjRef<duva_pending_connection_t> pnd(
        static_cast<duva_pending_connection_t *>(cd->cbdata));
    duva_peer_t *peer = pnd->peer;
    const bool joins = 5 == pnd->flag || 8 == pnd->flag;

    // Replies in the order the tool reads them.
    duva_status_t rc = send_u32(pnd->sd, static_cast<uint32_t>(cd->status));
    if (DUVA_SUCCESS != rc || DUVA_SUCCESS != cd->status) {
        fail_tool(pnd.get(), nullptr, nullptr);
        return;
    }
    if (pnd->need_id && (DUVA_SUCCESS != send_nspace(pnd->sd, cd->proc.nspace) ||
                         DUVA_SUCCESS != send_u32(pnd->sd, cd->proc.rank))) {
        fail_tool(pnd.get(), nullptr, nullptr);
        return;
    }
    if (DUVA_SUCCESS != send_nspace(pnd->sd, duva_globals.myid.nspace) ||
        DUVA_SUCCESS != send_u32(pnd->sd, duva_globals.myid.rank)) {
        fail_tool(pnd.get(), nullptr, nullptr);
        return;
    }

    duva_namespace_t *listed = nullptr;
    if (!joins) {
        duva_namespace_t *ns = peer->nptr;
        free(ns->nspace);
        ns->nspace = dup_text(cd->proc.nspace);
        free(peer->info->pname.nspace);
        peer->info->pname.nspace = dup_text(cd->proc.nspace);
        peer->info->pname.rank = cd->proc.rank;
        if (nullptr == ns->nspace || nullptr == peer->info->pname.nspace) {
            fail_tool(pnd.get(), nullptr, nullptr);
            return;
        }
        DUVA_RETAIN(ns);
        duva_list_append(&duva_globals.nspaces, &ns->super);
        listed = ns;
        DUVA_RETAIN(peer->info);
        duva_list_append(&ns->ranks, &peer->info->super);
    }
    set_ids(peer);
    peer->proc_cnt = 1;

    peer->nptr->gds = assign_gds(pnd->gds);
    if (nullptr == peer->nptr->gds) {
        fail_tool(pnd.get(), listed, nullptr);
        return;
    }
    cache_job_info(peer->nptr);

    duva::ObjRef<duva_iof_req_t> made(DUVA_NEW(duva_iof_req_t));
    if (!made) {
        fail_tool(pnd.get(), listed, nullptr);
        return;
    }
    made->procs = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
    if (nullptr == made->procs) {
        fail_tool(pnd.get(), listed, nullptr);
        return;
    }
    DUVA_RETAIN(peer);
    made->requestor = peer;
    made->procs[0] = duva_globals.myid;
    made->nprocs = 1;
    made->channels = kToolChannels;
    const int32_t local = duva_pointer_array_add(&duva_globals.iof_requests, made.get());
    if (0 > local) {
        fail_tool(pnd.get(), listed, nullptr);
        return;
    }
    // The array holds the request's reference from here on.
    duva_iof_req_t *req = made.release();
    req->local_id = static_cast<size_t>(local);

    // The credential was checked before the host was asked; the second
    // status confirms it.
    if (DUVA_SUCCESS != send_u32(pnd->sd, DUVA_SUCCESS) || !register_peer(peer)) {
        fail_tool(pnd.get(), listed, req);
        return;
    }
    if (!start(pnd.get(), peer)) {
        duva_pointer_array_set_item(&duva_server_globals.clients, peer->index, nullptr);
        DUVA_RELEASE(peer);
        fail_tool(pnd.get(), listed, req);
        return;
    }
    duva_output_verbose(
        2, duva_ptl_base_output, "duva:server tool %s:%d has connected on socket %d",
        peer->info->pname.nspace, static_cast<int>(peer->info->pname.rank), peer->sd);
    DUVA_RETAIN(peer);
    duva::ObjRef<duva_peer_t> held(peer);
    pnd.reset();
    cd.reset();
    duva_event_offer_cached(peer);
}

// Gives a tool's peer its namespace and rank records: a tool joining a
// namespace (flags 5 and 8) shares or adds records there, any other tool
// gets fresh ones named once the host has answered. False on failure; the
// peer then holds what was attached.
bool attach_tool_records(duva_pending_connection_t *pnd, duva_peer_t *peer)
{
    if (5 == pnd->flag || 8 == pnd->flag) {
        duva_namespace_t *ns = duva_find_nspace(pnd->nspace);
        if (nullptr == ns) {
            duva::ObjRef<duva_namespace_t> made(DUVA_NEW(duva_namespace_t));
            if (!made || nullptr == (made->nspace = dup_text(pnd->nspace))) {
                return false;
            }
            ns = made.release();
            ns->version.major = pnd->proc_type.major;
            ns->version.minor = pnd->proc_type.minor;
            ns->version.release = pnd->proc_type.release;
        } else {
            DUVA_RETAIN(ns);
        }
        peer->nptr = ns;
        duva_rank_info_t *info = find_rank(ns, pnd->rank);
        if (nullptr == info) {
            duva::ObjRef<duva_rank_info_t> made(DUVA_NEW(duva_rank_info_t));
            if (!made || nullptr == (made->pname.nspace = dup_text(pnd->nspace))) {
                return false;
            }
            info = made.release();
            info->pname.rank = pnd->rank;
            info->uid = pnd->uid;
            info->gid = pnd->gid;
            duva_list_append(&ns->ranks, &info->super);
        }
        DUVA_RETAIN(info);
        peer->info = info;
    } else {
        // The rank record gets its name once the host has answered; its ids
        // are the claim the credential check in tool_road holds against the
        // kernel.
        peer->nptr = DUVA_NEW(duva_namespace_t);
        peer->info = DUVA_NEW(duva_rank_info_t);
        if (nullptr == peer->nptr || nullptr == peer->info) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            return false;
        }
        peer->info->uid = pnd->uid;
        peer->info->gid = pnd->gid;
    }
    return true;
}

// The description of the tool the host's tool_connected receives, kept in
// the pending record; false when it cannot be allocated.
bool load_tool_info(duva_pending_connection_t *pnd, duva_peer_t *peer)
{
    const size_t n = pnd->need_id ? 3 : 5;
    pnd->info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
    if (nullptr == pnd->info) {
        return false;
    }
    pnd->ninfo = n;
    const uint32_t uid = static_cast<uint32_t>(peer->info->uid);
    const uint32_t gid = static_cast<uint32_t>(peer->info->gid);
    load_item(&pnd->info[0], DUVA_VERSION_INFO, pnd->version, DUVA_STRING);
    load_item(&pnd->info[1], DUVA_USERID, &uid, DUVA_UINT32);
    load_item(&pnd->info[2], DUVA_GRPID, &gid, DUVA_UINT32);
    if (!pnd->need_id) {
        load_item(&pnd->info[3], DUVA_NSPACE, pnd->nspace, DUVA_STRING);
        load_item(&pnd->info[4], DUVA_RANK, &pnd->rank, DUVA_PROC_RANK);
    }
    pnd->info[n - 1].flags |= DUVA_INFO_ARRAY_END;
    return true;
}

void tool_road(duva::ObjRef<duva_pending_connection_t> pnd)
{
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    if (nullptr == peer) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    pnd->peer = peer;
    peer->proc_type = pnd->proc_type;
    peer->protocol = pnd->protocol;
    peer->index = -1;
    if (!attach_tool_records(pnd.get(), peer)) {
        fail_connection(pnd.get(), peer, false);
        return;
    }
    // A tool, too, is answered in what it speaks; a namespace it shares
    // with others (a client's, connecting as a tool) keeps its own.
    if (!assign_wire(pnd.get(), peer, peer->nptr)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_AVAILABLE);
        fail_connection(pnd.get(), peer, false);
        return;
    }
    peer->nptr->psec = duva_psec_base_assign_module(pnd->psec);
    if (nullptr == peer->nptr->psec) {
        fail_connection(pnd.get(), peer, false);
        return;
    }

    // The ids the host hears of must be ones the security module verified
    // (the native module holds the claim against the kernel's owner of the
    // socket), so the credential is checked before the host is asked. A
    // refused tool gets the failure as its first status.
    peer->sd = pnd->sd;
    duva_status_t rc = validate(peer, pnd.get());
    if (DUVA_SUCCESS != rc) {
        duva_output_verbose(2, duva_ptl_base_output, "validation of tool credentials failed: %s",
                            DUVa_Error_string(rc));
        (void) send_u32(pnd->sd, static_cast<uint32_t>(rc));
        fail_connection(pnd.get(), peer, false);
        return;
    }
    peer->sd = -1;

    if (!load_tool_info(pnd.get(), peer)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        fail_connection(pnd.get(), peer, false);
        return;
    }

    if (nullptr != duva_host_server.tool_connected) {
        // The pending record's reference passes to the completion.
        duva_pending_connection_t *held = pnd.release();
        duva_host_server.tool_connected(held->info, held->ninfo, cnct_cbfunc, held);
        // The completion runs on this thread after this returns, so the
        // array can go now.
        free_info_array(held);
        return;
    }
    free_info_array(pnd.get());
    if (pnd->need_id) {
        // Nobody can assign the tool an identity.
        DUVA_ERROR_LOG(DUVA_ERR_NOT_SUPPORTED);
        fail_connection(pnd.get(), peer, false);
        return;
    }
    duva_proc_t proc;
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", pnd->nspace);
    proc.rank = pnd->rank;
    cnct_cbfunc(DUVA_SUCCESS, &proc, pnd.release());
}

} // namespace

extern "C" {

void duva_server_peer_accepted(duva_pending_connection_t *pnd) noexcept
{
    duva::ObjRef<duva_pending_connection_t> ref(pnd);
    if (0 == pnd->flag) {
        client_road(std::move(ref));
    } else {
        tool_road(std::move(ref));
    }
}

} // extern "C"
