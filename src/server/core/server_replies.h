/*
 * The reply callbacks of client and tool requests. Each answers one request
 * exactly once: it packs the completion status (and the command's results)
 * for the requesting peer, sends the reply on the request's tag and
 * releases the records that carried the request.
 *
 * Every callback may be called from any thread (the host's, a framework's
 * or the progress thread): the reply is built on the calling thread from
 * the data handed over, which is released (through the release function
 * given with it) before the callback returns; the send, and every release
 * of a record that names a peer, happens on the progress thread. A reply
 * to a peer that has finalized is dropped.
 *
 * Unless said otherwise cbdata is the duva_server_caddy_t the message
 * handler made for the request; the callback takes over its reference.
 * A pack that fails turns the reply into one carrying that failure alone.
 */
#ifndef DUVA_SERVER_SERVER_REPLIES_H
#define DUVA_SERVER_SERVER_REPLIES_H

#include "duva_common.h"
#include "duva_server.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new reply for peer holding status alone, its bytes copied from a
 * reply of this thread that packed the same status for the same encoding;
 * NULL, logged, when it cannot be made. */
duva_buffer_t *duva_server_status_reply(duva_peer_t *peer, duva_status_t status) DUVA_NOEXCEPT;

/* The status alone. */
void status_reply_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The status alone; the peer then counts as finalized and gets nothing
 * more. */
void finalize_reply_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The status, then the data bytes as they are (already packed for the
 * requester). Without a caddy only relfn(relcbd) is called. Called on the
 * progress thread, it queues the reply before it returns, unless a reply
 * handed over earlier is still on its way there (then it follows that
 * one): the caller must not touch the caddy after the call. */
void get_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

/* The status; on success the count (DUVA_SIZE) and the records
 * (DUVA_PDATA, only when there are any). */
void lookup_reply_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata,
                         void *cbdata) DUVA_NOEXCEPT;

/* The status and the new namespace (DUVA_STRING); on success every job-level
 * key-value this server holds for it (DUVA_KVAL each). */
void spawn_reply_cbfunc(duva_status_t status, char nspace[], void *cbdata) DUVA_NOEXCEPT;

/* Completion of a connect or disconnect; cbdata is the collective tracker,
 * whose local participants are each answered, after which the tracker is
 * retired. A connect's success also carries, per other namespace of the
 * collective, that namespace's job-level data: a DUVA_BUFFER for
 * participants of version 1.x or 2.0, else a DUVA_BYTE_OBJECT, each holding
 * the namespace (DUVA_STRING) and its key-values (DUVA_KVAL). */
void cnct_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;
void discnct_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The status alone (event notification, event registration). */
void notifyerror_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;
void regevents_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* Query, allocation, job control, monitoring and fabric requests: cbdata is
 * a duva_query_caddy_t whose cbdata is the request caddy; its queries are
 * freed and it is released. The status, the count (DUVA_SIZE, always) and
 * the attributes (DUVA_INFO, only when there are any). */
void query_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;
void alloc_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;
void jctrl_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                        duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;
void monitor_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                          duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;
void fabric_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                         duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

/* Credential requests, cbdata as for query_reply_cbfunc. A credential:
 * on success only, the credential (DUVA_BYTE_OBJECT), the count and the
 * attributes. A validation: the count and the attributes, always. */
void getcred_reply_cbfunc(duva_status_t status, duva_byte_object_t *credential, duva_info_t info[],
                          size_t ninfo, void *cbdata) DUVA_NOEXCEPT;
void validcred_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo,
                            void *cbdata) DUVA_NOEXCEPT;

/* Output-forwarding registration: cbdata is a duva_setup_caddy_t whose
 * cbdata is the request caddy and whose iofreq_id names the new
 * registration. The status and, on success, the registration's id
 * (DUVA_SIZE); cached output it takes is then delivered. On failure the
 * registration is withdrawn. */
void iof_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* Output-forwarding deregistration, cbdata as for iof_cbfunc: the status
 * alone. */
void iofdereg_reply_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The status, the count (DUVA_SIZE, always) and the distances
 * (DUVA_DEVICE_DIST, only when there are any). */
void devdist_reply_cbfunc(duva_status_t status, duva_device_distance_t *dist, size_t ndist,
                          void *cbdata, duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_REPLIES_H */
