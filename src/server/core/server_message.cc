/*
 * Dispatch of client and tool requests on the server: one table gives, per
 * command code, its debug name and how it is served. Every request except
 * DEREGISTER EVENT HANDLER (and a COMMIT from a version-1 client) gets
 * exactly one reply on its tag: from the command's reply callback when its
 * handler took the request (returned 0), otherwise at once with the
 * handler's status alone (DUVA_OPERATION_SUCCEEDED, done at once, as 0). Codes without a
 * handler, and those beyond the table, are answered with DUVA_ERR_NOT_SUPPORTED.
 * In a tool the relay the tool installed is offered each request first.
 */
#include "server/core/server_message.h"

#include <array>
#include <atomic>
#include <cstring>

#include "common/duva_strings.h" // DUVA_COMMAND_MAP
#include "duva_server.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/core/server_records.h"
#include "util/output.h"

namespace
{

// The tool's relay while this process is a tool.
std::atomic<duva_server_relay_fn_t> relay_fn{nullptr};

int base_stream()
{
    return (0 < duva_server_globals.base_output) ? duva_server_globals.base_output : -1;
}

using duva_server_reply::peer_nspace;
using duva_server_reply::peer_rank;

duva_status_t init_info(duva_peer_t *peer, const duva_ptl_hdr_t *hdr)
{
    duva::ObjRef<duva_buffer_t> reply(DUVA_NEW(duva_buffer_t));
    if (!reply) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    reply->type = duva_peer_buffer_type(peer);
    duva_gds_base_module_t *gds = peer->nptr->gds;
    if (nullptr == gds && nullptr != duva_globals.mypeer && nullptr != duva_globals.mypeer->nptr) {
        gds = duva_globals.mypeer->nptr->gds;
    }
    duva_status_t rc = DUVA_ERR_NOT_SUPPORTED;
    if (nullptr != gds && nullptr != gds->register_job_info) {
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS REG JOB INFO WITH %s", __FILE__,
                            __LINE__, gds->name);
        rc = gds->register_job_info(peer, reply.get());
    }
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        // The client's start-up reads job data from this reply; an empty
        // one tells it that its start-up failed instead of leaving it
        // waiting.
        reply.reset(DUVA_NEW(duva_buffer_t));
        if (reply) {
            reply->type = duva_peer_buffer_type(peer);
            (void) reply_to_peer(peer, hdr->tag, reply.release());
        }
        return DUVA_SUCCESS;
    }
    (void) reply_to_peer(peer, hdr->tag, reply.release());
    ++peer->nptr->ndelivered;
    return DUVA_SUCCESS;
}

// A committing client of version 1 reads no reply; later ones read the
// commit's status, also when it failed.
duva_status_t commit(duva_peer_t *peer, duva_buffer_t *msg, const duva_ptl_hdr_t *hdr)
{
    duva_status_t rc = duva_server_commit(peer, msg);
    if (1 == peer->proc_type.major) {
        return DUVA_SUCCESS;
    }
    if (DUVA_OPERATION_SUCCEEDED == rc) {
        rc = DUVA_SUCCESS;
    }
    duva_buffer_t *reply = duva_server_status_reply(peer, rc);
    if (nullptr == reply) {
        return DUVA_ERR_NOMEM;
    }
    (void) reply_to_peer(peer, hdr->tag, reply);
    return DUVA_SUCCESS;
}

// A request caddy holding the tag and a reference to the peer; NULL when
// none can be made.
duva_server_caddy_t *new_caddy(duva_peer_t *peer, const duva_ptl_hdr_t *hdr)
{
    auto *cd = DUVA_NEW(duva_server_caddy_t);
    if (nullptr == cd) {
        return nullptr;
    }
    cd->hdr = *hdr;
    DUVA_RETAIN(peer);
    cd->peer = peer;
    return cd;
}

duva_status_t client_finalize(duva_peer_t *peer, const duva_ptl_hdr_t *hdr)
{
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(base_stream(), "recvd FINALIZE");
    }
    ++peer->nptr->nfinalized;
    duva_server_purge_events(peer, nullptr);
    duva_server_caddy_t *cd = new_caddy(peer, hdr);
    if (nullptr == cd) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = DUVA_SUCCESS;
    const bool client = 0 != (peer->proc_type.type & DUVA_PROC_CLIENT);
    if (client && nullptr != duva_host_server.client_finalized) {
        duva_proc_t proc;
        memset(&proc, 0, sizeof(proc));
        snprintf(proc.nspace, sizeof(proc.nspace), "%s", peer_nspace(peer));
        proc.rank = peer_rank(peer);
        void *obj = (nullptr != peer->info) ? peer->info->server_object : nullptr;
        rc = duva_host_server.client_finalized(&proc, obj, finalize_reply_cbfunc, cd);
        if (DUVA_SUCCESS == rc) {
            return DUVA_SUCCESS;
        }
        if (DUVA_OPERATION_SUCCEEDED == rc) {
            rc = DUVA_SUCCESS;
        }
    }
    finalize_reply_cbfunc(rc, cd);
    return DUVA_SUCCESS;
}

/* ---- the dispatch table ---- */

// How a command is served.
enum class Served : uint8_t {
    init_info,  // job data for a starting client
    commit,     // the commit, answered here by version
    finalize,   // the client's finalisation
    unanswered, // event deregistration: served, never answered
    handler,    // a request handler with a request caddy
    none,       // no handler: DUVA_ERR_NOT_SUPPORTED
};

// Calls a command's request handler with the caddy it then owns on 0.
using serve_fn = duva_status_t (*)(duva_peer_t *, duva_buffer_t *, duva_server_caddy_t *);

struct Command {
    uint8_t code;
    const char *name;
    Served served;
    serve_fn serve;
};

constexpr const char *command_name(uint8_t code)
{
#define DUVA_COMMAND_NAME_CASE(id, c, n)                                                           \
    case c:                                                                                        \
        return n;
    switch (code) {
        DUVA_COMMAND_MAP(DUVA_COMMAND_NAME_CASE)
    default:
        return "UNKNOWN";
    }
#undef DUVA_COMMAND_NAME_CASE
}

// Entries for the handlers of the peer-message-callback-caddy form.
#define BY_PEER(fn, cb)                                                                            \
    [](duva_peer_t *p, duva_buffer_t *m, duva_server_caddy_t *cd) { return fn(p, m, cb, cd); }
#define BY_CADDY(fn, cb)                                                                           \
    [](duva_peer_t *, duva_buffer_t *m, duva_server_caddy_t *cd) { return fn(cd, m, cb); }

constexpr Command by(uint8_t code, Served served, serve_fn serve = nullptr)
{
    return Command{code, command_name(code), served, serve};
}

constexpr std::array<Command, DUVA_COMMAND_COUNT> kCommands = {{
    by(DUVA_REQ_INIT_INFO_CMD, Served::init_info),
    by(DUVA_ABORT_CMD, Served::handler, BY_PEER(duva_server_abort, status_reply_cbfunc)),
    by(DUVA_COMMIT_CMD, Served::commit),
    by(DUVA_FENCENB_CMD, Served::handler,
       [](duva_peer_t *, duva_buffer_t *m, duva_server_caddy_t *cd) {
           return duva_server_fence(cd, m, modex_cbfunc, status_reply_cbfunc);
       }),
    by(DUVA_GET_CMD, Served::handler,
       [](duva_peer_t *, duva_buffer_t *m, duva_server_caddy_t *cd) {
           return duva_server_get(m, get_cbfunc, cd);
       }),
    by(DUVA_FINALIZE_CMD, Served::finalize),
    by(DUVA_PUBLISH_CMD, Served::handler, BY_PEER(duva_server_publish, status_reply_cbfunc)),
    by(DUVA_LOOKUP_CMD, Served::handler, BY_PEER(duva_server_lookup, lookup_reply_cbfunc)),
    by(DUVA_UNPUBLISH_CMD, Served::handler, BY_PEER(duva_server_unpublish, status_reply_cbfunc)),
    by(DUVA_SPAWN_CMD, Served::handler, BY_PEER(duva_server_spawn, spawn_reply_cbfunc)),
    by(DUVA_CONNECTNB_CMD, Served::handler, BY_CADDY(duva_server_connect, cnct_cbfunc)),
    by(DUVA_DISCONNECTNB_CMD, Served::handler, BY_CADDY(duva_server_disconnect, discnct_cbfunc)),
    by(DUVA_NOTIFY_CMD, Served::handler,
       BY_PEER(duva_server_event_recvd_from_client, status_reply_cbfunc)),
    by(DUVA_REGEVENTS_CMD, Served::handler,
       BY_PEER(duva_server_register_events, status_reply_cbfunc)),
    by(DUVA_DEREGEVENTS_CMD, Served::unanswered),
    by(DUVA_QUERY_CMD, Served::handler, BY_PEER(duva_server_query, info_reply_cbfunc)),
    by(DUVA_LOG_CMD, Served::handler, BY_PEER(duva_server_log, status_reply_cbfunc)),
    by(DUVA_ALLOC_CMD, Served::handler, BY_PEER(duva_server_alloc, info_reply_cbfunc)),
    by(DUVA_JOB_CONTROL_CMD, Served::handler, BY_PEER(duva_server_job_ctrl, info_reply_cbfunc)),
    by(DUVA_MONITOR_CMD, Served::handler, BY_PEER(duva_server_monitor, info_reply_cbfunc)),
    by(DUVA_GET_CREDENTIAL_CMD, Served::handler,
       BY_PEER(duva_server_get_credential, getcred_reply_cbfunc)),
    by(DUVA_VALIDATE_CREDENTIAL_CMD, Served::handler,
       BY_PEER(duva_server_validate_credential, validcred_reply_cbfunc)),
    by(DUVA_IOF_PULL_CMD, Served::handler, BY_PEER(duva_server_iofreg, iof_cbfunc)),
    by(DUVA_IOF_PUSH_CMD, Served::handler, BY_PEER(duva_server_iofstdin, status_reply_cbfunc)),
    by(DUVA_GROUP_CONSTRUCT_CMD, Served::handler,
       [](duva_peer_t *, duva_buffer_t *m, duva_server_caddy_t *cd) {
           return duva_server_grpconstruct(cd, m);
       }),
    by(DUVA_GROUP_JOIN_CMD, Served::none),
    by(DUVA_GROUP_INVITE_CMD, Served::none),
    by(DUVA_GROUP_LEAVE_CMD, Served::none),
    by(DUVA_GROUP_DESTRUCT_CMD, Served::handler,
       [](duva_peer_t *, duva_buffer_t *m, duva_server_caddy_t *cd) {
           return duva_server_grpdestruct(cd, m);
       }),
    by(DUVA_IOF_DEREG_CMD, Served::handler, BY_PEER(duva_server_iofdereg, iofdereg_reply_cbfunc)),
    by(DUVA_FABRIC_REGISTER_CMD, Served::handler,
       BY_CADDY(duva_server_fabric_register, info_reply_cbfunc)),
    by(DUVA_FABRIC_UPDATE_CMD, Served::handler,
       BY_CADDY(duva_server_fabric_update, info_reply_cbfunc)),
    by(DUVA_DEVICE_DIST_CMD, Served::handler,
       BY_CADDY(duva_server_device_dists, devdist_reply_cbfunc)),
}};

#undef BY_PEER
#undef BY_CADDY

constexpr bool table_is_whole()
{
    for (size_t n = 0; n < kCommands.size(); ++n) {
        const Command &c = kCommands[n];
        if (c.code != n || (Served::handler == c.served) != (nullptr != c.serve)) {
            return false;
        }
    }
    return true;
}
static_assert(table_is_whole(), "every code at its own index, each handler entry with a handler");

// Serves one command; a non-zero result is answered at once.
duva_status_t dispatch(uint8_t cmd, duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf)
{
    if (kCommands.size() <= cmd) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    const Command &c = kCommands[cmd];
    switch (c.served) {
    case Served::init_info:
        return init_info(peer, hdr);
    case Served::commit:
        return commit(peer, buf, hdr);
    case Served::finalize:
        return client_finalize(peer, hdr);
    case Served::unanswered:
        (void) duva_server_deregister_events(peer, buf);
        return DUVA_SUCCESS;
    case Served::none:
        return DUVA_ERR_NOT_SUPPORTED;
    case Served::handler:
        break;
    }
    duva::ObjRef<duva_server_caddy_t> cd(new_caddy(peer, hdr));
    if (!cd) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    const duva_status_t rc = c.serve(peer, buf, cd.get());
    if (DUVA_SUCCESS == rc) {
        // The request holds the caddy now.
        cd.release();
    }
    return rc;
}

} // namespace

extern "C" {

void finalize_reply_cbfunc(duva_status_t status, void *cbdata) noexcept
{
    duva_server_reply::answer_status(status, cbdata, true);
}

duva_status_t reply_to_peer(duva_peer_t *peer, duva_ptl_tag_t tag, duva_buffer_t *replyin) noexcept
{
    duva::ObjRef<duva_buffer_t> reply(replyin);
    duva_output_verbose(5, duva_ptl_base_output,
                        "[%s:%d] queue callback called: reply to %s:%d on tag %d size %d", __FILE__,
                        __LINE__, peer_nspace(peer), static_cast<int>(peer_rank(peer)),
                        static_cast<int>(tag), static_cast<int>(reply->bytes_used));
    if (peer->finalized) {
        return DUVA_ERR_UNREACH;
    }
    duva_ptl_send_t *snd = DUVA_NEW(duva_ptl_send_t);
    if (nullptr == snd) {
        return DUVA_ERR_NOMEM;
    }
    duva_ptl_base_prepare_send(snd, reply.release(), tag);
    duva_ptl_base_queue_send(peer, snd);
    return DUVA_SUCCESS;
}

void duva_server_relay_install(duva_server_relay_fn_t fn) noexcept
{
    relay_fn.store(fn, std::memory_order_release);
}

void duva_server_message_handler(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                                 void *) noexcept
{
    if (nullptr == peer || nullptr == hdr || nullptr == peer->nptr) {
        return;
    }
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(base_stream(), "SWITCHYARD for %s:%u:%d", peer_nspace(peer), peer_rank(peer),
                    peer->sd);
    }
    duva_status_t rc = DUVA_ERR_NOT_SUPPORTED;
    if (nullptr == buf || 0 == buf->bytes_used || buf->pack_ptr == buf->unpack_ptr) {
        // Nothing to read: answered as a broken request.
        rc = DUVA_ERR_LOST_CONNECTION;
    } else {
        uint8_t cmd = 0;
        int32_t cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &cmd, &cnt, DUVA_COMMAND);
        if (DUVA_SUCCESS != rc) {
            if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
        } else {
            if (2 <= duva_server_globals.base_verbose) {
                duva_output(base_stream(), "recvd duva cmd %s from %s:%u bytes %u",
                            (cmd < kCommands.size()) ? kCommands[cmd].name : "UNKNOWN",
                            peer_nspace(peer), peer_rank(peer),
                            static_cast<unsigned>(buf->bytes_used));
            }
            rc = DUVA_ERR_NOT_SUPPORTED;
            if (const duva_server_relay_fn_t relay = relay_fn.load(std::memory_order_acquire);
                nullptr != relay) {
                rc = relay(cmd, peer, buf, hdr->tag);
            }
            if (DUVA_ERR_NOT_SUPPORTED == rc) {
                rc = dispatch(cmd, peer, hdr, buf);
            }
        }
    }
    if (DUVA_SUCCESS != rc) {
        // A status-only reply, queued here on the progress thread.
        duva_buffer_t *reply =
            duva_server_status_reply(peer, (DUVA_OPERATION_SUCCEEDED == rc) ? DUVA_SUCCESS : rc);
        if (nullptr != reply) {
            (void) reply_to_peer(peer, hdr->tag, reply);
        }
    }
}

} // extern "C"
