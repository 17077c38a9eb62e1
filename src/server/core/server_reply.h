/*
 * How the server answers a request: the one way every command's reply
 * callback, kept beside its handler, builds and sends its reply.
 *
 * A reply begins with the completion status, packed for the requester's
 * encoding, and goes out on the request's tag. A host answers on whatever
 * thread it likes, and the data it hands back is valid only until its
 * release function is called (or, without one, until the callback
 * returns). So a reply callback packs its reply at once on the calling
 * thread and hands the packed reply, the request caddy and any carrier
 * record to the progress thread (finish), where the reply is queued to the
 * peer (or dropped when the peer has finalized) and the records released.
 * A reply that needs server state shifts first (shift) and is built and
 * sent there (complete). A pack that fails turns the reply into one
 * carrying that failure alone, so the requester is never left with a
 * truncated reply to decode.
 *
 * Unless said otherwise a reply callback's cbdata is the request caddy
 * (duva_server_caddy_t) the message handler made for the request; the
 * callback takes over its reference and answers it exactly once.
 */
#ifndef DUVA_SERVER_SERVER_REPLY_H
#define DUVA_SERVER_SERVER_REPLY_H

#include <cstddef>

#include "duva_common.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "server/core/server_records.h"
#include "util/output.h"

extern "C" {

/* A new reply for peer holding status alone, its bytes copied from a
 * reply of this thread that packed the same status for the same encoding;
 * NULL, logged, when it cannot be made. */
duva_buffer_t *duva_server_status_reply(duva_peer_t *peer, duva_status_t status) DUVA_NOEXCEPT;

/* The reply of every command answered by its status alone; any thread. */
void status_reply_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The reply of the requests the host answers with attributes (query,
 * allocation, job control, monitoring, fabric): cbdata is a
 * duva_query_caddy_t whose cbdata is the request caddy. The status, the
 * count (DUVA_SIZE, always) and the attributes (DUVA_INFO, only when there
 * are any); see duva_server_reply::answer_info. Any thread. */
void info_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                       duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

} // extern "C"

namespace duva_server_reply
{

/* Packs n elements of type from src into reply for peer's encoding. */
duva_status_t pack(duva_peer_t *peer, duva_buffer_t *reply, const void *src, int32_t n,
                   duva_data_type_t type);

/* A count (DUVA_SIZE), then the elements when there are any. A missing
 * array counts as empty. */
duva_status_t pack_counted(duva_peer_t *peer, duva_buffer_t *reply, const void *array, size_t n,
                           duva_data_type_t type);

/* A new reply for peer holding status; NULL (logged with nomem) when no
 * buffer can be had. room is what the caller will append after the status:
 * the area is made large enough for both at once instead of growing. */
duva_buffer_t *start(duva_peer_t *peer, duva_status_t status, duva_status_t nomem = DUVA_ERR_NOMEM,
                     size_t room = 0);

/* The status, then what fill(reply) packs; a failing fill gives a reply
 * carrying that failure alone. NULL (logged) when no reply can be made. */
template <typename Fill>
duva_buffer_t *build(duva_peer_t *peer, duva_status_t status, duva_status_t nomem, Fill fill,
                     size_t room = 0)
{
    duva_buffer_t *reply = start(peer, status, nomem, room);
    if (nullptr == reply) {
        return nullptr;
    }
    const duva_status_t rc = fill(reply);
    if (DUVA_SUCCESS == rc) {
        return reply;
    }
    DUVA_ERROR_LOG(rc);
    DUVA_RELEASE(reply);
    return start(peer, rc, nomem);
}

/* Sends reply (taken over, may be NULL) on the request's tag and releases
 * the request caddy and the carrier (each may be NULL); last marks the peer
 * finalized after its reply. Progress thread only. */
void complete(duva_server_caddy_t *cd, duva_buffer_t *reply, duva_object_t *carrier = nullptr,
              bool last = false);

/* complete() on the progress thread, from any thread; everything handed
 * over is the progress thread's from the call on. */
void finish(duva_server_caddy_t *cd, duva_buffer_t *reply, duva_object_t *carrier = nullptr,
            bool last = false);

/* finish(), except that on the progress thread, with nothing shifted still
 * on its way, the reply is queued at once: no hand-off to a later pass of
 * the loop for the request the loop is serving now. Only for callbacks
 * whose callers touch nothing of the request after the call. */
void finish_here(duva_server_caddy_t *cd, duva_buffer_t *reply);

/* Runs fn(arg) on the progress thread, counted among the shifts on their
 * way, so that no reply made on the progress thread meanwhile overtakes
 * it. False (logged) when that cannot be arranged; arg stays the caller's. */
[[nodiscard]] bool shift(void (*fn)(void *), void *arg);

/* The answer of a request whose caddy is cbdata (NULL: nothing): the
 * status, then what fill(peer, reply) packs (as build() does), shifted to
 * the progress thread; last as for complete(). A caddy without a peer is
 * released unanswered. Any thread. */
template <typename Fill>
void answer(duva_status_t status, void *cbdata, Fill fill, bool last = false)
{
    auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
    if (nullptr == cd) {
        return;
    }
    duva_buffer_t *reply = nullptr;
    if (nullptr != cd->peer) {
        reply = build(cd->peer, status, DUVA_ERR_OUT_OF_RESOURCE,
                      [&](duva_buffer_t *r) -> duva_status_t { return fill(cd->peer, r); });
    }
    finish(cd, reply, nullptr, last);
}

/* answer() of the status alone. */
void answer_status(duva_status_t status, void *cbdata, bool last = false);

/* The answer of a request carried by a query caddy (cbdata, whose cbdata
 * is the request caddy): the status, the count (DUVA_SIZE, always) and the
 * attributes (DUVA_INFO, only when there are any). relfn(relcbd) is called
 * once the reply is packed; the query caddy's queries are freed and it is
 * released. Any thread. */
void answer_info(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                 duva_release_cbfunc_t relfn, void *relcbd);

/* Frees the queries a query caddy carries for its request. */
void free_queries(duva_query_caddy_t *qcd);

/* Every job-level key-value of nspace, fetched through gds into kvs (a
 * list of duva_kval_t the caller empties); DUVA_ERR_NOT_SUPPORTED without a
 * store that fetches. */
duva_status_t fetch_job_data(duva_gds_base_module_t *gds, const char *nspace, duva_list_t *kvs);

/* Packs each key-value of kvs (DUVA_KVAL) into reply for peer. */
duva_status_t pack_kvals(duva_peer_t *peer, duva_buffer_t *reply, duva_list_t *kvs);

/* The request caddy a carrier holds in its cbdata, taken out of it. */
template <typename Carrier> duva_server_caddy_t *take_request(Carrier *carrier)
{
    auto *cd = static_cast<duva_server_caddy_t *>(carrier->cbdata);
    carrier->cbdata = nullptr;
    return cd;
}

/* A debug line of the server's base area, written from verbosity 2. */
template <typename... Args> void base_debug(const char *fmt, Args... args)
{
    if (2 <= duva_server_globals.base_verbose && 0 < duva_server_globals.base_output) {
        duva_output(duva_server_globals.base_output, fmt, args...);
    }
}

/* The requester's namespace ("" when unknown) and rank, for debug lines. */
const char *peer_nspace(const duva_peer_t *peer);
duva_rank_t peer_rank(const duva_peer_t *peer);

} // namespace duva_server_reply

#endif /* DUVA_SERVER_SERVER_REPLY_H */
