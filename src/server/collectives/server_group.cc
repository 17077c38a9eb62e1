/*
 * GROUP CONSTRUCT and GROUP DESTRUCT requests: collectives over a group's
 * members. The server records the group (its members fixed by the first
 * construct that names it), gathers its local members' requests in a
 * tracker and, when all have arrived, completes at once for a group that
 * lives on this node, or hands the operation to the host's group
 * operation once. The answer (the host's, or the local one) stores the
 * members' endpoint data and answers every gathered member with the status
 * and, for a construct, the context identifier. A tracker made before its
 * members' jobs were all registered goes on the same way once the
 * registration that completes them comes (duva_server_group_locally_complete).
 * A member whose connection is lost is no longer waited for: once the
 * others have all arrived the operation goes on in the same way, with the
 * lost-connection status in its "duva.loc.col.st" attribute, which is
 * what the members hear when it completes here or at once, and what the
 * host is told otherwise.
 *
 * Invitations are no request: they travel among the clients as events.
 * The server learns of a group formed that way from the events it relays:
 * the leader's GROUP-INVITED names the group and the invited processes, and
 * its GROUP-CONSTRUCT-COMPLETE confirms them; the group is then recorded as
 * a constructed one, so that fences over it and its destruct work.
 *
 * Threading: progress thread, except grpcbfunc, which the host may call
 * from any thread and which only shifts its arguments.
 */
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"
#include "util/report.h"

using namespace duva_server_data;

namespace
{

constexpr duva_rank_t kRankLocalPeers = UINT32_MAX - 4;
constexpr size_t kNoContextId = SIZE_MAX;

__attribute__((format(printf, 3, 4))) void log_on(int stream, int verbose, const char *fmt, ...)
{
    if (2 <= verbose && 0 < stream) {
        va_list ap;
        va_start(ap, fmt);
        duva_output_va(stream, fmt, ap);
        va_end(ap);
    }
}

#define CONNECT_LOG(...)                                                                           \
    log_on(duva_server_globals.connect_output, duva_server_globals.connect_verbose, __VA_ARGS__)
#define BASE_LOG(...)                                                                              \
    log_on(duva_server_globals.base_output, duva_server_globals.base_verbose, __VA_ARGS__)

duva_group_t *find_group(const char *id)
{
    duva_group_t *grp;
    DUVA_LIST_FOREACH(grp, &duva_server_globals.groups, duva_group_t)
    {
        if (nullptr != grp->grpid && 0 == strcmp(grp->grpid, id)) {
            return grp;
        }
    }
    return nullptr;
}

duva_group_t *add_group(const char *id)
{
    duva::ObjRef<duva_group_t> grp(DUVA_NEW(duva_group_t));
    if (!grp || nullptr == (grp->grpid = strdup(id))) {
        return nullptr;
    }
    duva_list_append(&duva_server_globals.groups, &grp->super);
    return grp.release();
}

// The connected clients, in index order.
std::vector<duva_peer_t *> connected_clients()
{
    std::vector<duva_peer_t *> out;
    for (int i = 0; i < duva_server_globals.clients.size; ++i) {
        auto *peer = static_cast<duva_peer_t *>(
            duva_pointer_array_get_item(&duva_server_globals.clients, i));
        if (nullptr != peer && nullptr != peer->info && 0 <= peer->sd) {
            out.push_back(peer);
        }
    }
    return out;
}

duva_proc_t name_of(duva_peer_t *peer)
{
    duva_proc_t p;
    duva_ptl_base_peer_name(peer, &p);
    return p;
}

// Rank -5 stands for the connected clients of its namespace, the local node
// rank for every connected client; any other entry for itself. The members
// are the expanded list when anything was expanded.
std::vector<duva_proc_t> expand_members(const duva_proc_t *procs, size_t nprocs)
{
    std::vector<duva_proc_t> out;
    bool expanded = false;
    const std::vector<duva_peer_t *> clients = connected_clients();
    for (size_t n = 0; n < nprocs; ++n) {
        if (kRankLocalPeers == procs[n].rank || DUVA_RANK_LOCAL_NODE == procs[n].rank) {
            expanded = true;
            for (duva_peer_t *peer : clients) {
                const duva_proc_t p = name_of(peer);
                if (DUVA_RANK_LOCAL_NODE == procs[n].rank ||
                    same_nspace(procs[n].nspace, p.nspace)) {
                    out.push_back(p);
                }
            }
        } else {
            out.push_back(procs[n]);
        }
    }
    if (!expanded) {
        out.assign(procs, procs + nprocs);
    }
    return out;
}

bool matches_client(const duva_proc_t &member, const std::vector<duva_peer_t *> &clients)
{
    for (duva_peer_t *peer : clients) {
        const duva_proc_t p = name_of(peer);
        if (same_nspace(member.nspace, p.nspace) &&
            (member.rank == p.rank || DUVA_RANK_WILDCARD == member.rank ||
             DUVA_RANK_WILDCARD == p.rank)) {
            return true;
        }
    }
    return false;
}

// The directives of a group's first request.
struct Directives {
    uint32_t timeout = 0;
    bool actxid = false;
    bool lcl = false;
    bool barrier_given = false;
    bool barrier = false;
};

Directives directives_of(const duva_info_t *info, size_t ninfo)
{
    Directives d;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        const duva_info_t &i = info[n];
        if (duva_key_is(i.key, DUVA_TIMEOUT)) {
            uint32_t secs = 0;
            d.timeout = (DUVA_SUCCESS == duva_value_get_uint32(&i.value, &secs)) ? secs : 0;
        } else if (duva_key_is(i.key, DUVA_GROUP_ASSIGN_CONTEXT_ID)) {
            d.actxid = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_GROUP_LOCAL_ONLY)) {
            d.lcl = duva_info_true(&i);
        } else if (duva_key_is(i.key, DUVA_EMBED_BARRIER)) {
            d.barrier_given = true;
            d.barrier = duva_info_true(&i);
        }
    }
    return d;
}

// The request's attribute count and attributes, with "duva.loc.col.st" = 0
// appended. On success the caller owns the array.
void send_status(duva_server_caddy_t *cd, duva_status_t status, const size_t *ctxid)
{
    if (nullptr == cd->peer) {
        return;
    }
    duva::ObjRef<duva_buffer_t> reply(DUVA_NEW(duva_buffer_t));
    if (!reply) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    if (nullptr != cd->peer->nptr) {
        reply->type = duva_peer_buffer_type(cd->peer);
    }
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, cd->peer, reply.get(), &status, 1, DUVA_STATUS);
    if (DUVA_SUCCESS == rc && nullptr != ctxid) {
        DUVA_BFROPS_PACK(rc, cd->peer, reply.get(), ctxid, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return;
    }
    (void) reply_to_peer(cd->peer, cd->hdr.tag, reply.release());
}

// Answers every gathered member still listed with status alone, releases
// their requests, and retires the tracker.
void fail_all(duva_server_trkr_t *trk, duva_status_t status)
{
    duva_server_caddy_t *cd;
    while (nullptr != (cd = reinterpret_cast<duva_server_caddy_t *>(
                           duva_list_remove_first(&trk->local_cbs)))) {
        send_status(cd, status, nullptr);
        DUVA_RELEASE(cd);
    }
    duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
    DUVA_RELEASE(trk);
}

void grp_timeout(int, short, void *arg)
{
    auto *cd = static_cast<duva_server_caddy_t *>(arg);
    cd->event_active = false;
    if (2 <= duva_server_globals.fence_verbose && 0 < duva_server_globals.fence_output) {
        duva_output(duva_server_globals.fence_output, "ALERT: grp construct timeout fired");
    }
    if (nullptr != cd->peer) {
        const duva_proc_t who = name_of(cd->peer);
        BASE_LOG("server:grp_timeout reply being sent to %s:%u", who.nspace, who.rank);
    }
    send_status(cd, DUVA_ERR_TIMEOUT, nullptr);
    duva_server_trkr_t *trk;
    DUVA_LIST_FOREACH(trk, &duva_server_globals.collectives, duva_server_trkr_t)
    {
        duva_server_caddy_t *c;
        DUVA_LIST_FOREACH(c, &trk->local_cbs, duva_server_caddy_t)
        {
            if (c == cd) {
                duva_list_remove_item(&trk->local_cbs, &cd->super);
                DUVA_RELEASE(cd);
                return;
            }
        }
    }
}

void arm_timeout(duva_server_caddy_t *cd, uint32_t secs)
{
    if (0 == secs) {
        return;
    }
    duva_event_assign(&cd->ev, duva_globals.evbase, -1, 0, grp_timeout, cd);
    struct timeval tv = {static_cast<time_t>(secs), 0};
    event_add(&cd->ev, &tv);
    cd->event_active = true;
}

/* ---- the answer ---- */

struct GroupReply {
    duva_event_t ev;
    duva_status_t status;
    duva_info_t *info; // the host's, until relfn(relcbd)
    size_t ninfo;
    duva_server_trkr_t *trk;
    duva_release_cbfunc_t relfn;
    void *relcbd;
};

void grp_reply_event(int, short, void *arg)
{
    auto *gr = static_cast<GroupReply *>(arg);
    duva_server_trkr_t *trk = gr->trk;
    if (is_open_collective(trk)) {
        CONNECT_LOG("server:grpcbfunc processing WITH %d MEMBERS",
                    static_cast<int>(duva_list_get_size(&trk->local_cbs)));
        const bool construct = DUVA_GROUP_CONSTRUCT_CMD == trk->type;
        size_t ctxid = kNoContextId;
        if (construct && DUVA_SUCCESS == gr->status && nullptr != trk->grp) {
            trk->grp->formed = true;
        }
        if (!construct) {
            if (nullptr != trk->grp) {
                duva_list_remove_item(&duva_server_globals.groups, &trk->grp->super);
                DUVA_RELEASE(trk->grp);
                trk->grp = nullptr;
            }
        } else {
            const duva_byte_object_t *endpt = nullptr;
            for (size_t n = 0; nullptr != gr->info && n < gr->ninfo; ++n) {
                const duva_info_t &i = gr->info[n];
                if (duva_key_is(i.key, DUVA_GROUP_CONTEXT_ID)) {
                    uint64_t v = 0;
                    switch (i.value.type) {
                    case DUVA_FLOAT:
                        v = static_cast<uint64_t>(i.value.data.fval);
                        break;
                    case DUVA_DOUBLE:
                        v = static_cast<uint64_t>(i.value.data.dval);
                        break;
                    case DUVA_SIZE:
                        v = i.value.data.size;
                        break;
                    case DUVA_UINT64:
                        v = i.value.data.uint64;
                        break;
                    case DUVA_INT64:
                        v = static_cast<uint64_t>(i.value.data.int64);
                        break;
                    default: {
                        uint32_t u = 0;
                        if (DUVA_SUCCESS == duva_value_get_uint32(&i.value, &u)) {
                            v = u;
                        }
                    }
                    }
                    ctxid = static_cast<size_t>(v);
                } else if (duva_key_is(i.key, DUVA_GROUP_ENDPT_DATA) &&
                           DUVA_BYTE_OBJECT == i.value.type) {
                    endpt = &i.value.data.bo;
                }
            }
            if (DUVA_SUCCESS == gr->status && nullptr != endpt && 0 < endpt->size) {
                (void) store_gathered(trk, endpt->bytes, endpt->size, 1);
            }
        }
        duva_server_caddy_t *cd;
        while (nullptr != (cd = reinterpret_cast<duva_server_caddy_t *>(
                               duva_list_remove_first(&trk->local_cbs)))) {
            if (nullptr != cd->peer) {
                const duva_proc_t who = name_of(cd->peer);
                CONNECT_LOG("server:grp_cbfunc reply being sent to %s:%u", who.nspace, who.rank);
            }
            send_status(cd, gr->status, construct ? &ctxid : nullptr);
            DUVA_RELEASE(cd);
        }
        duva_list_remove_item(&duva_server_globals.collectives, &trk->super);
        DUVA_RELEASE(trk);
    }
    if (nullptr != gr->relfn) {
        gr->relfn(gr->relcbd);
    }
    delete gr;
}

void grpcbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
               duva_release_cbfunc_t relfn, void *relcbd)
{
    CONNECT_LOG("server:grpcbfunc called with %d info", static_cast<int>(ninfo));
    if (nullptr == cbdata) {
        if (nullptr != relfn) {
            relfn(relcbd);
        }
        return;
    }
    auto *gr = new (std::nothrow) GroupReply{};
    if (nullptr == gr) {
        if (nullptr != relfn) {
            relfn(relcbd);
        }
        return;
    }
    gr->status = status;
    gr->trk = static_cast<duva_server_trkr_t *>(cbdata);
    gr->relfn = relfn;
    gr->relcbd = relcbd;
    // Without a release function the host's attributes are its own only
    // for this call: the answer then takes a copy.
    if (nullptr != info && 0 < ninfo && nullptr == relfn) {
        auto *copy = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
        size_t n = 0;
        for (; nullptr != copy && n < ninfo; ++n) {
            memcpy(copy[n].key, info[n].key, sizeof(copy[n].key));
            copy[n].flags = info[n].flags;
            if (DUVA_SUCCESS != duva_value_xfer(&copy[n].value, &info[n].value)) {
                break;
            }
        }
        if (nullptr == copy || n < ninfo) {
            free_info_array(copy, n);
            gr->status = DUVA_ERR_NOMEM;
        } else {
            gr->info = copy;
            gr->ninfo = ninfo;
            gr->relfn = [](void *p) {
                auto *g = static_cast<GroupReply *>(p);
                free_info_array(g->info, g->ninfo);
            };
            gr->relcbd = gr;
        }
    } else {
        gr->info = info;
        gr->ninfo = ninfo;
    }
    duva_threadshift(&gr->ev, nullptr, grp_reply_event, gr);
}

// Ends a gathered group operation with a failure: every member still
// listed is answered with it and the tracker retired. The request cd, when
// given, is taken out first: the message handler answers its requester
// with the returned failure.
duva_status_t fail_gathered(duva_server_trkr_t *trk, duva_server_caddy_t *cd, duva_status_t rc)
{
    if (nullptr != cd) {
        duva_list_remove_item(&trk->local_cbs, &cd->super);
    }
    fail_all(trk, rc);
    return rc;
}

// Hands a gathered group operation to the host; a failure ends it as
// fail_gathered does.
duva_status_t call_host(duva_server_trkr_t *trk, duva_server_caddy_t *cd, duva_group_operation_t op,
                        duva_info_t *info, size_t ninfo)
{
    const duva_status_t rc = duva_host_call<&duva_server_module_t::group>(
        op, trk->id, trk->pcs, trk->npcs, info, ninfo, grpcbfunc, trk);
    if (DUVA_SUCCESS == rc) {
        return DUVA_SUCCESS;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        grpcbfunc(local_status(trk), nullptr, 0, trk, nullptr, nullptr);
        return DUVA_SUCCESS;
    }
    return fail_gathered(trk, cd, rc);
}

// The tracker's attributes with "duva.grp.endpt" appended, holding the
// gathered members' data. On success the caller owns *out.
duva_status_t with_endpoints(duva_server_trkr_t *trk, duva_info_t **out, size_t *nout)
{
    duva::ObjRef<duva_buffer_t> buf(DUVA_NEW(duva_buffer_t));
    if (!buf) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = duva_server_assemble_fence_blob(trk, buf.get());
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    auto *info = static_cast<duva_info_t *>(calloc(trk->ninfo + 1, sizeof(duva_info_t)));
    if (nullptr == info) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t n = 0; n < trk->ninfo; ++n) {
        memcpy(info[n].key, trk->info[n].key, sizeof(info[n].key));
        info[n].flags = trk->info[n].flags & ~DUVA_INFO_ARRAY_END;
        rc = duva_value_xfer(&info[n].value, &trk->info[n].value);
        if (DUVA_SUCCESS != rc) {
            free_info_array(info, trk->ninfo + 1);
            return rc;
        }
    }
    duva_info_t &ep = info[trk->ninfo];
    snprintf(ep.key, sizeof(ep.key), "%s", DUVA_GROUP_ENDPT_DATA);
    duva_byte_object_t bo;
    bo.bytes = buf->base_ptr;
    bo.size = buf->bytes_used;
    duva_value_load(&ep.value, &bo, DUVA_BYTE_OBJECT);
    ep.flags |= DUVA_INFO_ARRAY_END;
    *out = info;
    *nout = trk->ninfo + 1;
    return DUVA_SUCCESS;
}

bool construct_is_local(const duva_server_trkr_t *trk, const duva_group_t *grp,
                        const Directives &mine);

// Completes a construct whose local members have all arrived, here or
// through the host. Where it completes is decided now, with the directives
// of its first request: the members' jobs may have been registered only
// since the tracker was made. cd is the request that completed the
// gathering, none when a registration did.
duva_status_t construct_gathered(duva_server_trkr_t *trk, duva_server_caddy_t *cd)
{
    BASE_LOG("local group op complete with %d procs", static_cast<int>(trk->npcs));
    const Directives d = directives_of(trk->info, trk->ninfo);
    if (nullptr != trk->grp && construct_is_local(trk, trk->grp, d)) {
        // 0 unless a member's connection was lost on the way.
        grpcbfunc(local_status(trk), nullptr, 0, trk, nullptr, nullptr);
        return DUVA_SUCCESS;
    }
    if (nullptr == duva_host_server.group) {
        return fail_gathered(trk, cd, DUVA_ERR_NOT_SUPPORTED);
    }
    if (d.barrier_given && !d.barrier) {
        return call_host(trk, cd, DUVA_GROUP_CONSTRUCT, trk->info, trk->ninfo);
    }
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    duva_status_t rc = with_endpoints(trk, &info, &ninfo);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORTED(rc);
        return fail_gathered(trk, cd, rc);
    }
    // The tracker holds the attributes the host was given.
    free_info_array(trk->info, trk->ninfo);
    trk->info = info;
    trk->ninfo = ninfo;
    return call_host(trk, cd, DUVA_GROUP_CONSTRUCT, trk->info, trk->ninfo);
}

// Reads a group request's identifier into *grpid.
duva_status_t unpack_group_id(duva_peer_t *peer, duva_buffer_t *msg, std::string *grpid)
{
    char *id = nullptr;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &id, &cnt, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        // A count above one fills the identifier and still fails.
        free(id);
        return DUVA_REPORTED(rc);
    }
    if (nullptr == id) {
        return DUVA_ERR_BAD_PARAM;
    }
    *grpid = id;
    free(id);
    return DUVA_SUCCESS;
}

// Reads a construct's member list (at least one process) into procs.
duva_status_t unpack_members(duva_peer_t *peer, duva_buffer_t *msg, std::vector<duva_proc_t> &procs)
{
    duva_proc_t *read = nullptr;
    size_t n = 0;
    const duva_status_t rc = unpack_participants(peer, msg, &read, &n);
    if (DUVA_SUCCESS == rc) {
        procs.assign(read, read + n);
    }
    free(read);
    return rc;
}

// Gives a group that has no members yet the members the first construct
// named; a group that has them keeps them.
duva_status_t settle_members(duva_group_t *grp, const std::vector<duva_proc_t> &members)
{
    if (nullptr != grp->members && 0 != grp->nmbrs) {
        return DUVA_SUCCESS;
    }
    grp->members = static_cast<duva_proc_t *>(calloc(members.size(), sizeof(duva_proc_t)));
    if (nullptr == grp->members) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(grp->members, members.data(), members.size() * sizeof(duva_proc_t));
    grp->nmbrs = members.size();
    return DUVA_SUCCESS;
}

// Whether this server holds a member: one of its connected clients, or a
// rank registered here that has yet to connect. Ranks -5 and -3 stand for
// this node's own clients.
bool held_here(const duva_proc_t &m, const std::vector<duva_peer_t *> &clients)
{
    if (kRankLocalPeers == m.rank || DUVA_RANK_LOCAL_NODE == m.rank || matches_client(m, clients)) {
        return true;
    }
    duva_namespace_t *ns = duva_find_nspace(m.nspace);
    return DUVA_RANK_WILDCARD != m.rank && nullptr != ns && nullptr != find_rank(ns, m.rank);
}

// Whether a construct completes on this node: only when this server holds
// every member, that is when the tracker found each member's job here (a
// whole job for a wildcard rank) and each member is held here. Such a
// group completes here when it asks for that with "duva.grp.lcl" or wants
// no context identifier. A construct naming members elsewhere goes to the
// host whatever it claims: one member must not form a group of absent ones.
bool construct_is_local(const duva_server_trkr_t *trk, const duva_group_t *grp,
                        const Directives &mine)
{
    if (!trk->local || (mine.actxid && !mine.lcl)) {
        return false;
    }
    const std::vector<duva_peer_t *> clients = connected_clients();
    for (size_t n = 0; n < grp->nmbrs; ++n) {
        if (!held_here(grp->members[n], clients)) {
            return false;
        }
    }
    return true;
}

// The construct tracker of the group, made when this is its first
// participant. The info array is the caller's to give: a new tracker takes
// it, an existing one keeps its own and the array is freed, and on failure
// (none) it is freed too.
duva_server_trkr_t *construct_tracker(const std::string &grpid, duva_group_t *grp,
                                      duva_info_t *info, size_t ninfo)
{
    duva_server_trkr_t *trk =
        get_tracker(grpid.c_str(), grp->members, grp->nmbrs, DUVA_GROUP_CONSTRUCT_CMD);
    if (nullptr != trk) {
        free_info_array(info, ninfo);
        return trk;
    }
    trk = new_tracker(grpid.c_str(), grp->members, grp->nmbrs, DUVA_GROUP_CONSTRUCT_CMD);
    if (nullptr == trk) {
        DUVA_ERROR_LOG(DUVA_ERROR);
        free_info_array(info, ninfo);
        return nullptr;
    }
    trk->grp = grp;
    trk->collect_type = 1;
    trk->info = info;
    trk->ninfo = ninfo;
    return trk;
}

} // namespace

extern "C" {

duva_status_t duva_server_grpconstruct(duva_server_caddy_t *cd, duva_buffer_t *msg) noexcept
{
    if (nullptr == cd || nullptr == cd->peer || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *peer = cd->peer;
    CONNECT_LOG("recvd grpconstruct cmd");
    std::string grpid;
    duva_status_t rc = unpack_group_id(peer, msg, &grpid);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    std::vector<duva_proc_t> procs;
    rc = unpack_members(peer, msg, procs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    rc = unpack_collective_info(peer, msg, &info, &ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_group_t *grp = find_group(grpid.c_str());
    // The members are fixed by the first construct that names the group.
    std::vector<duva_proc_t> members;
    if (nullptr != grp && nullptr != grp->members && 0 < grp->nmbrs) {
        members.assign(grp->members, grp->members + grp->nmbrs);
    } else {
        members = expand_members(procs.data(), procs.size());
    }
    if (members.empty()) {
        // The local ranks named match no connected client: no one to gather.
        free_info_array(info, ninfo);
        return DUVA_ERR_BAD_PARAM;
    }
    duva_server_trkr_t *trk =
        get_tracker(grpid.c_str(), members.data(), members.size(), DUVA_GROUP_CONSTRUCT_CMD);
    rc = admit_participant(peer, members.data(), members.size(), trk);
    if (DUVA_SUCCESS != rc) {
        free_info_array(info, ninfo);
        return rc;
    }
    if (nullptr == grp) {
        grp = add_group(grpid.c_str());
        if (nullptr == grp) {
            free_info_array(info, ninfo);
            return DUVA_ERR_NOMEM;
        }
    }
    rc = settle_members(grp, members);
    if (DUVA_SUCCESS != rc) {
        free_info_array(info, ninfo);
        return rc;
    }
    const Directives mine = directives_of(info, ninfo - 1);
    trk = construct_tracker(grpid, grp, info, ninfo);
    if (nullptr == trk) {
        return DUVA_ERROR;
    }
    duva_list_append(&trk->local_cbs, &cd->super);
    arm_timeout(cd, mine.timeout);
    if (trk->def_complete && !trk->host_called &&
        duva_list_get_size(&trk->local_cbs) == trk->nlocal) {
        return duva_server_group_locally_complete(trk, cd);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_server_grpdestruct(duva_server_caddy_t *cd, duva_buffer_t *msg) noexcept
{
    if (nullptr == cd || nullptr == cd->peer || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_peer_t *peer = cd->peer;
    log_on(duva_server_globals.iof_output, duva_server_globals.iof_verbose,
           "recvd grpdestruct cmd");
    if (nullptr == duva_host_server.group) {
        return DUVA_REPORTED(DUVA_ERR_NOT_SUPPORTED);
    }
    std::string grpid;
    duva_status_t rc = unpack_group_id(peer, msg, &grpid);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_group_t *grp = find_group(grpid.c_str());
    if (nullptr == grp || nullptr == grp->members || 0 == grp->nmbrs) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    rc = unpack_collective_info(peer, msg, &info, &ninfo);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    const uint32_t tmo = directives_of(info, ninfo - 1).timeout;
    duva_server_trkr_t *trk =
        get_tracker(grpid.c_str(), grp->members, grp->nmbrs, DUVA_GROUP_DESTRUCT_CMD);
    rc = admit_participant(peer, grp->members, grp->nmbrs, trk);
    if (DUVA_SUCCESS != rc) {
        free_info_array(info, ninfo);
        return rc;
    }
    if (nullptr == trk) {
        trk = new_tracker(grpid.c_str(), grp->members, grp->nmbrs, DUVA_GROUP_DESTRUCT_CMD);
        if (nullptr == trk) {
            DUVA_ERROR_LOG(DUVA_ERROR);
            free_info_array(info, ninfo);
            return DUVA_ERROR;
        }
        trk->grp = grp;
        trk->collect_type = 0;
    }
    keep_first_info(trk, info, ninfo);
    duva_list_append(&trk->local_cbs, &cd->super);
    arm_timeout(cd, tmo);
    if (trk->def_complete && !trk->host_called &&
        duva_list_get_size(&trk->local_cbs) == trk->nlocal) {
        return duva_server_group_locally_complete(trk, cd);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_server_group_locally_complete(duva_server_trkr_t *trk,
                                                 duva_server_caddy_t *completing) noexcept
{
    if (nullptr == trk || !is_open_collective(trk) || trk->host_called) {
        return DUVA_ERR_NOT_FOUND;
    }
    // Handed on once, here or to the host: a member that asks again after
    // its own time-out joins the answer on its way instead of starting the
    // operation a second time.
    trk->host_called = true;
    note_departed(trk);
    if (DUVA_GROUP_CONSTRUCT_CMD == trk->type) {
        return construct_gathered(trk, completing);
    }
    BASE_LOG("local group op complete %d", static_cast<int>(trk->nlocal));
    return call_host(trk, completing, DUVA_GROUP_DESTRUCT, trk->info, trk->ninfo);
}

void duva_server_group_from_event(duva_status_t code, const duva_info_t *info,
                                  size_t ninfo) noexcept
{
    if (DUVA_GROUP_INVITED != code && DUVA_GROUP_CONSTRUCT_COMPLETE != code) {
        return;
    }
    const char *id = nullptr;
    const duva_proc_t *procs = nullptr;
    size_t nprocs = 0;
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        const duva_value_t &v = info[n].value;
        if (duva_key_is(info[n].key, DUVA_GROUP_ID) && DUVA_STRING == v.type) {
            id = v.data.string;
        } else if (duva_key_is(info[n].key, DUVA_EVENT_CUSTOM_RANGE)) {
            if (DUVA_PROC == v.type && nullptr != v.data.proc) {
                procs = v.data.proc;
                nprocs = 1;
            } else if (DUVA_DATA_ARRAY == v.type && nullptr != v.data.darray &&
                       DUVA_PROC == v.data.darray->type && nullptr != v.data.darray->array) {
                procs = static_cast<const duva_proc_t *>(v.data.darray->array);
                nprocs = v.data.darray->size;
            }
        }
    }
    if (nullptr == id || '\0' == id[0] || nullptr == procs || 0 == nprocs) {
        return;
    }
    const duva_group_t *known = find_group(id);
    if (DUVA_GROUP_INVITED == code && nullptr != known && nullptr != known->members) {
        // A group known already keeps its members until its completion.
        return;
    }
    duva_server_record_group(id, procs, nprocs, DUVA_GROUP_CONSTRUCT_COMPLETE == code);
}

void duva_server_record_group(const char *id, const duva_proc_t *procs, size_t nprocs,
                              bool formed) noexcept
{
    if (nullptr == id || nullptr == procs || 0 == nprocs) {
        return;
    }
    auto *members = static_cast<duva_proc_t *>(calloc(nprocs, sizeof(duva_proc_t)));
    if (nullptr == members) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    memcpy(members, procs, nprocs * sizeof(duva_proc_t));
    duva_group_t *grp = find_group(id);
    if (nullptr == grp && nullptr == (grp = add_group(id))) {
        free(members);
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    free(grp->members);
    grp->members = members;
    grp->nmbrs = nprocs;
    grp->formed = grp->formed || formed;
}

void duva_server_group_abandoned(duva_server_trkr_t *trk) noexcept
{
    duva_group_t *grp = trk->grp;
    if (DUVA_GROUP_CONSTRUCT_CMD == trk->type && nullptr != grp && !grp->formed) {
        bool listed = false;
        duva_group_t *g;
        DUVA_LIST_FOREACH(g, &duva_server_globals.groups, duva_group_t)
        {
            listed = listed || g == grp;
        }
        if (listed) {
            duva_list_remove_item(&duva_server_globals.groups, &grp->super);
            DUVA_RELEASE(grp);
        }
    }
    trk->grp = nullptr;
    fail_all(trk, DUVA_ERR_LOST_CONNECTION);
}

} // extern "C"
