/*
 * Dispatch of client and tool requests on the server. Requests whose
 * handlers this library does not have yet are answered with -47
 * (DUVA_ERR_NOT_SUPPORTED); every request except DEREGISTER EVENT HANDLER
 * gets exactly one reply on its tag.
 */
#include "server/server_message.h"

#include <arpa/inet.h>

#include <cstring>

#include "duva_server.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/gds.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/server_host.h"
#include "server/server_records.h"
#include "util/output.h"

namespace
{

// A base_output of 0 counts as unset, just like a negative one: 3 gives 3, while 0 and -1 both
// give -1.
int base_stream()
{
    return (0 < duva_server_globals.base_output) ? duva_server_globals.base_output : -1;
}

// Falls back to an empty string so that callers can pass the result straight to a %s format. The
// pointer is borrowed from the peer's info and must not be kept beyond it.
const char *peer_nspace(const duva_peer_t *peer)
{
    return (nullptr != peer->info && nullptr != peer->info->pname.nspace) ? peer->info->pname.nspace
                                                                          : "";
}

// A peer without info reports DUVA_RANK_UNDEF, so the log lines and client_finalize need no null
// check of their own.
duva_rank_t peer_rank(const duva_peer_t *peer)
{
    return (nullptr != peer->info) ? peer->info->pname.rank : DUVA_RANK_UNDEF;
}

// A status-only reply: the status, with -157 given as 0.
void send_status(duva_peer_t *peer, duva_ptl_tag_t tag, duva_status_t status)
{
    duva_buffer_t *reply = DUVA_NEW(duva_buffer_t);
    if (nullptr == reply) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    // The buffer takes the type recorded for the peer's namespace, and must have it before
    // anything is packed.
    if (nullptr != peer->nptr) {
        reply->type = peer->nptr->buffer_type;
    }
    if (DUVA_OPERATION_SUCCEEDED == status) {
        status = DUVA_SUCCESS;
    }
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, reply, &status, 1, DUVA_STATUS);
    // Until reply_to_peer takes the buffer it belongs to this function, so a failed pack has to
    // release it here.
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        DUVA_RELEASE(reply);
        return;
    }
    (void) reply_to_peer(peer, tag, reply);
}

// The FINALIZE reply, on the progress thread: the status, then the peer
// counts as finalized and gets nothing more.
void finalize_reply(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    // The event has fired. With the flag still set, the release below would make the caddy's
    // destructor call event_del on it.
    cd->event_active = false;
    send_status(cd->peer, cd->hdr.tag, DUVA_SUCCESS);
    // The order matters: reply_to_peer refuses a finalized peer, so setting this before
    // send_status would discard the very reply the client waits for.
    cd->peer->finalized = true;
    // Also drops the peer reference that client_finalize took for the caddy.
    DUVA_RELEASE(cd);
}

// The host may answer client_finalized from any thread: the reply moves to
// the progress thread first.
void finalize_reply_cbfunc(duva_status_t status, void *cbdata)
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    (void) status; // the client's finalisation ends with 0 either way
    // The shifted event now owns cd, and finalize_reply releases it, so nothing may touch cd after
    // this call.
    duva_threadshift(&cd->ev, nullptr, finalize_reply, cd);
}

// Answers with the job data that the gds module packs. Once it has dealt with the reply itself it
// returns 0, even when the module failed; otherwise the message handler would send a second reply
// on the same tag.
duva_status_t init_info(duva_peer_t *peer, const duva_ptl_hdr_t *hdr)
{
    duva_buffer_t *reply = DUVA_NEW(duva_buffer_t);
    if (nullptr == reply) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    reply->type = peer->nptr->buffer_type;
    duva_gds_base_module_t *gds = peer->nptr->gds;
    // A namespace without its own gds module is served by the one this server uses for itself.
    if (nullptr == gds && nullptr != duva_globals.mypeer && nullptr != duva_globals.mypeer->nptr) {
        gds = duva_globals.mypeer->nptr->gds;
    }
    duva_status_t rc = (nullptr == gds || nullptr == gds->register_job_info)
                           ? DUVA_ERR_NOT_SUPPORTED
                           : gds->register_job_info(peer, reply);
    if (DUVA_SUCCESS != rc) {
        if (DUVA_ERR_SILENT != rc) {
            DUVA_ERROR_LOG(rc);
        }
        // The client waits for a reply on this tag: an empty one tells it
        // that its start-up failed.
        DUVA_RELEASE(reply);
        // A new buffer is used because register_job_info may have packed part of its data before
        // it failed.
        reply = DUVA_NEW(duva_buffer_t);
        if (nullptr != reply) {
            reply->type = peer->nptr->buffer_type;
            (void) reply_to_peer(peer, hdr->tag, reply);
        }
        return DUVA_SUCCESS;
    }
    (void) reply_to_peer(peer, hdr->tag, reply);
    // Counts only the path that carries job data; the empty failure reply returns before this.
    ++peer->nptr->ndelivered;
    return DUVA_SUCCESS;
}

// Counts the finalize, purges what the server holds for the peer, then lets the host know if the
// peer is a client. The reply is always sent later by finalize_reply, so a return of 0 means it is
// on its way, not that it was sent.
duva_status_t client_finalize(duva_peer_t *peer, const duva_ptl_hdr_t *hdr)
{
    if (2 <= duva_server_globals.base_verbose) {
        duva_output(base_stream(), "recvd FINALIZE");
    }
    ++peer->nptr->nfinalized;
    duva_server_purge_events(peer, nullptr);
    auto *cd = DUVA_NEW(duva_server_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->hdr = *hdr;
    // The caddy's destructor releases its peer, so it needs a reference of its own. This also
    // keeps the peer alive while the host takes its time to answer.
    DUVA_RETAIN(peer);
    cd->peer = peer;
    const bool client = 0 != (peer->proc_type.type & DUVA_PROC_CLIENT);
    if (client && nullptr != duva_host_server.client_finalized) {
        duva_proc_t proc;
        memset(&proc, 0, sizeof(proc));
        snprintf(proc.nspace, sizeof(proc.nspace), "%s", peer_nspace(peer));
        proc.rank = peer_rank(peer);
        void *obj = (nullptr != peer->info) ? peer->info->server_object : nullptr;
        // Only DUVA_SUCCESS means the host will call back and so takes over cd. After any other
        // result, DUVA_OPERATION_SUCCEEDED included, the reply is started below instead.
        if (DUVA_SUCCESS ==
            duva_host_server.client_finalized(&proc, obj, finalize_reply_cbfunc, cd)) {
            return DUVA_SUCCESS;
        }
    }
    finalize_reply_cbfunc(DUVA_SUCCESS, cd);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

// Takes over the reply buffer whatever the outcome: it is released on failure and attached to the
// send on success, so callers must not release it. DUVA_SUCCESS means queued, not delivered.
duva_status_t reply_to_peer(duva_peer_t *peer, duva_ptl_tag_t tag, duva_buffer_t *reply) noexcept
{
    duva_output_verbose(5, duva_ptl_base_output,
                        "[%s:%d] queue callback called: reply to %s:%d on tag %d size %d", __FILE__,
                        __LINE__, peer_nspace(peer), static_cast<int>(peer_rank(peer)),
                        static_cast<int>(tag), static_cast<int>(reply->bytes_used));
    if (peer->finalized) {
        DUVA_RELEASE(reply);
        return DUVA_ERR_UNREACH;
    }
    duva_ptl_send_t *snd = DUVA_NEW(duva_ptl_send_t);
    if (nullptr == snd) {
        DUVA_RELEASE(reply);
        return DUVA_ERR_NOMEM;
    }
    // Header numbers travel in network byte order. nbytes covers the payload alone: a reply with
    // 20 bytes used announces 20, without the header.
    snd->hdr.pindex = static_cast<int32_t>(htonl(static_cast<uint32_t>(duva_globals.pindex)));
    snd->hdr.tag = htonl(tag);
    snd->hdr.nbytes = htonl(static_cast<uint32_t>(reply->bytes_used));
    snd->hdr.padding = 0;
    snd->data = reply;
    // Sending starts at the header, so the first byte count is the header's size and not the
    // payload's.
    snd->sdptr = reinterpret_cast<char *>(&snd->hdr);
    snd->sdbytes = DUVA_PTL_HDR_SIZE;
    duva_ptl_base_queue_send(peer, snd);
    return DUVA_SUCCESS;
}

void duva_server_message_handler(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                                 void *) noexcept
{
    // The nptr check here is what lets init_info and client_finalize use peer->nptr without
    // testing it.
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
        // A failed unpack leaves its error in rc, which the check at the end sends to the peer,
        // even where DUVA_ERR_SILENT keeps it out of the log.
        DUVA_BFROPS_UNPACK(rc, peer, buf, &cmd, &cnt, DUVA_COMMAND);
        if (DUVA_SUCCESS != rc) {
            if (DUVA_ERR_SILENT != rc) {
                DUVA_ERROR_LOG(rc);
            }
        } else {
            if (2 <= duva_server_globals.base_verbose) {
                duva_output(base_stream(), "recvd duva cmd %u from %s:%u bytes %u", cmd,
                            peer_nspace(peer), peer_rank(peer),
                            static_cast<unsigned>(buf->bytes_used));
            }
            switch (cmd) {
            case DUVA_REQ_INIT_INFO_CMD:
                rc = init_info(peer, hdr);
                break;
            case DUVA_FINALIZE_CMD:
                rc = client_finalize(peer, hdr);
                break;
            case DUVA_DEREGEVENTS_CMD:
                // Never answered; the server keeps no registrations of its
                // own for clients yet.
                rc = DUVA_SUCCESS;
                break;
            default:
                // Codes without a handler here, including every code above
                // DUVA_MAX_CMD.
                rc = DUVA_ERR_NOT_SUPPORTED;
                break;
            }
        }
    }
    // A nonzero rc means that nobody has answered yet. A handler that has replied, or will do so
    // later, must return 0, or the tag gets two replies.
    if (DUVA_SUCCESS != rc) {
        send_status(peer, hdr->tag, rc);
    }
}

} // extern "C"
