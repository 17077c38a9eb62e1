/*
 * The request handlers the message handler dispatches to, each with the
 * reply callback that answers its command (defined beside the handler; the
 * replies every command shares are in server_reply.h). A handler receives
 * the request's message (borrowed for the call: a handler that keeps
 * request data copies it out) and, where it answers later, a request caddy
 * that it owns once it returns 0. Any other result is answered at once by
 * the message handler with that status alone (DUVA_OPERATION_SUCCEEDED as
 * 0). Handlers whose work neither this library nor the host does answer
 * DUVA_ERR_NOT_SUPPORTED.
 *
 * Reply callbacks may be called from any thread unless said otherwise;
 * each answers its request exactly once, packing on the calling thread what
 * the caller lends it, and releases the records that carried the request.
 */
#ifndef DUVA_SERVER_SERVER_OPS_H
#define DUVA_SERVER_SERVER_OPS_H

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_server.h"
#include "server/core/server_records.h"
#include "server/core/server_reply.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Abort and commit. */
DUVA_NODISCARD duva_status_t duva_server_abort(duva_peer_t *peer, duva_buffer_t *msg,
                                               duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_commit(duva_peer_t *peer,
                                                duva_buffer_t *msg) DUVA_NOEXCEPT;

/* Fence: modexcbfunc carries the collected data, opcbfunc a bare status. */
DUVA_NODISCARD duva_status_t duva_server_fence(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                               duva_modex_cbfunc_t modexcbfunc,
                                               duva_op_cbfunc_t opcbfunc) DUVA_NOEXCEPT;

/* The fence's completion from the host (or from the local-only path):
 * moves to the progress thread and answers every local participant of the
 * tracker given as cbdata. */
void modex_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                  duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

/* Get: answered through cbfunc with the packed value bytes. */
DUVA_NODISCARD duva_status_t duva_server_get(duva_buffer_t *msg, duva_modex_cbfunc_t cbfunc,
                                             void *cbdata) DUVA_NOEXCEPT;

/* The get's reply: the status, then the data bytes as they are (already
 * packed for the requester). Without a caddy only relfn(relcbd) is called.
 * Called on the progress thread, it queues the reply before it returns,
 * unless a reply handed over earlier is still on its way there (then it
 * follows that one): the caller must not touch the caddy after the call. */
void get_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

/* The other requests. Where a handler is given cbfunc and cbdata, cbdata is
 * the request caddy and cbfunc the reply callback that answers the command;
 * handlers whose reply callback takes a query or setup caddy put the
 * request caddy into that caddy's cbdata. Handlers given the request caddy
 * itself answer through the callback named beside them. */

/* Publish, lookup, unpublish. */
DUVA_NODISCARD duva_status_t duva_server_publish(duva_peer_t *peer, duva_buffer_t *msg,
                                                 duva_op_cbfunc_t cbfunc,
                                                 void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_lookup(duva_peer_t *peer, duva_buffer_t *msg,
                                                duva_lookup_cbfunc_t cbfunc,
                                                void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_unpublish(duva_peer_t *peer, duva_buffer_t *msg,
                                                   duva_op_cbfunc_t cbfunc,
                                                   void *cbdata) DUVA_NOEXCEPT;

/* Drops the lookups the host still holds for peer, whose connection is
 * gone (NULL: for every requester, as the server ends): each request is
 * released unanswered, and the host's later completion is ignored.
 * Progress thread, or the server's end. */
void duva_server_withdraw_lookups(duva_peer_t *peer) DUVA_NOEXCEPT;

/* How many lookups the host holds for this server now. Progress thread. */
size_t duva_server_pending_lookups(void) DUVA_NOEXCEPT;

/* The lookup's reply: the status; on success the count (DUVA_SIZE) and the
 * records (DUVA_PDATA, only when there are any). */
void lookup_reply_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata,
                         void *cbdata) DUVA_NOEXCEPT;

/* Spawn: reads the request, sets the channels of the new job's output
 * that go back to peer, and hands the spawn to the host. 0 when cbfunc
 * (spawn_reply_cbfunc) answers later, with the status and the new
 * namespace; otherwise the status to answer at once. */
DUVA_NODISCARD duva_status_t duva_server_spawn(duva_peer_t *peer, duva_buffer_t *msg,
                                               duva_spawn_cbfunc_t cbfunc,
                                               void *cbdata) DUVA_NOEXCEPT;

/* The spawn's reply, on the progress thread only (where the host's
 * completion has moved already), nspace lent for the call: the status and
 * the new namespace (DUVA_STRING); on success every job-level key-value
 * this server holds for it (DUVA_KVAL each). The reply is queued before
 * the call returns. */
void spawn_reply_cbfunc(duva_status_t status, char nspace[], void *cbdata) DUVA_NOEXCEPT;

/* Sets cd's channel mask from its directives ("duva.fwd.stdin", ...,
 * each counted when true) and, for a tool, standard output, error and
 * diagnostics unless the directives name them. */
void duva_server_spawn_fwd_channels(duva_peer_t *peer, duva_setup_caddy_t *cd) DUVA_NOEXCEPT;

/* The spawn slot of duva_event_server (event/duva_event_server.h): a
 * spawn this process makes for itself goes to the host, for the
 * registered client parent names or for this process. */
DUVA_NODISCARD duva_status_t duva_server_spawn_self(duva_info_t *job_info, size_t ninfo,
                                                    duva_app_t *apps, size_t napps,
                                                    const duva_proc_t *parent,
                                                    duva_spawn_cbfunc_t cbfunc,
                                                    void *cbdata) DUVA_NOEXCEPT;

/* Connect and disconnect: cbfunc (cnct_cbfunc, discnct_cbfunc) is called
 * with the collective's tracker. */
DUVA_NODISCARD duva_status_t duva_server_connect(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                                 duva_op_cbfunc_t cbfunc) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_disconnect(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                                    duva_op_cbfunc_t cbfunc) DUVA_NOEXCEPT;

/* Completion of a connect or disconnect; cbdata is the collective tracker,
 * whose local participants are each answered, after which the tracker is
 * retired. A connect's success also carries, per other namespace of the
 * collective, that namespace's job-level data: a DUVA_BUFFER for
 * participants of version 1.x or 2.0, else a DUVA_BYTE_OBJECT, each holding
 * the namespace (DUVA_STRING) and its key-values (DUVA_KVAL). */
void cnct_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;
void discnct_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* Events: an event raised by a client, registration (both answered by
 * status_reply_cbfunc) and deregistration (never answered; its result is
 * ignored). */
DUVA_NODISCARD duva_status_t duva_server_event_recvd_from_client(duva_peer_t *peer,
                                                                 duva_buffer_t *msg,
                                                                 duva_op_cbfunc_t cbfunc,
                                                                 void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_register_events(duva_peer_t *peer, duva_buffer_t *msg,
                                                         duva_op_cbfunc_t cbfunc,
                                                         void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_deregister_events(duva_peer_t *peer,
                                                           duva_buffer_t *msg) DUVA_NOEXCEPT;

/* Query, log, allocation, job control, monitoring: answered by
 * info_reply_cbfunc (server_reply.h), the log by status_reply_cbfunc. */
DUVA_NODISCARD duva_status_t duva_server_query(duva_peer_t *peer, duva_buffer_t *msg,
                                               duva_info_cbfunc_t cbfunc,
                                               void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_log(duva_peer_t *peer, duva_buffer_t *msg,
                                             duva_op_cbfunc_t cbfunc, void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_alloc(duva_peer_t *peer, duva_buffer_t *msg,
                                               duva_info_cbfunc_t cbfunc,
                                               void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_job_ctrl(duva_peer_t *peer, duva_buffer_t *msg,
                                                  duva_info_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_monitor(duva_peer_t *peer, duva_buffer_t *msg,
                                                 duva_info_cbfunc_t cbfunc,
                                                 void *cbdata) DUVA_NOEXCEPT;

/* Credentials. */
DUVA_NODISCARD duva_status_t duva_server_get_credential(duva_peer_t *peer, duva_buffer_t *msg,
                                                        duva_credential_cbfunc_t cbfunc,
                                                        void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_validate_credential(duva_peer_t *peer, duva_buffer_t *msg,
                                                             duva_validation_cbfunc_t cbfunc,
                                                             void *cbdata) DUVA_NOEXCEPT;

/* Their replies; cbdata is a duva_query_caddy_t whose cbdata is the request
 * caddy; its queries are freed and it is released. A credential: on
 * success only, the credential (DUVA_BYTE_OBJECT), the count and the
 * attributes. A validation: the count and the attributes, always. */
void getcred_reply_cbfunc(duva_status_t status, duva_byte_object_t *credential, duva_info_t info[],
                          size_t ninfo, void *cbdata) DUVA_NOEXCEPT;
void validcred_reply_cbfunc(duva_status_t status, duva_info_t info[], size_t ninfo,
                            void *cbdata) DUVA_NOEXCEPT;

/* Output forwarding: registration, standard input, deregistration. */
DUVA_NODISCARD duva_status_t duva_server_iofreg(duva_peer_t *peer, duva_buffer_t *msg,
                                                duva_op_cbfunc_t cbfunc,
                                                void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_iofstdin(duva_peer_t *peer, duva_buffer_t *msg,
                                                  duva_op_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_iofdereg(duva_peer_t *peer, duva_buffer_t *msg,
                                                  duva_op_cbfunc_t cbfunc,
                                                  void *cbdata) DUVA_NOEXCEPT;

/* The registration's reply: cbdata is a duva_setup_caddy_t whose cbdata is
 * the request caddy and whose iofreq_id names the new registration. The
 * status and, on success, the registration's id (DUVA_SIZE); cached output
 * it takes is then delivered. On failure the registration is withdrawn. */
void iof_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The deregistration's reply, cbdata as for iof_cbfunc: the status alone. */
void iofdereg_reply_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* Groups: the handler chooses how it answers. */
DUVA_NODISCARD duva_status_t duva_server_grpconstruct(duva_server_caddy_t *cd,
                                                      duva_buffer_t *msg) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_grpdestruct(duva_server_caddy_t *cd,
                                                     duva_buffer_t *msg) DUVA_NOEXCEPT;

/* Fabric registration and update, device distances. */
DUVA_NODISCARD duva_status_t duva_server_fabric_register(duva_server_caddy_t *cd,
                                                         duva_buffer_t *msg,
                                                         duva_info_cbfunc_t cbfunc) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_server_fabric_update(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                                       duva_info_cbfunc_t cbfunc) DUVA_NOEXCEPT;
/* A device-distance request. One without a topology of its own is
 * computed at once with the server's topology. One that carries a topology
 * is unpacked and computed on the "DEVDIST" thread (started on first use),
 * with at most four such requests there at a time, two from the
 * connections of one job and one from each connection:
 * DUVA_ERR_OUT_OF_RESOURCE when the request would exceed one of these
 * bounds. 0 when the answer follows through cbfunc (which then holds cd). */
DUVA_NODISCARD duva_status_t duva_server_device_dists(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                                      duva_dist_fn_t cbfunc) DUVA_NOEXCEPT;
/* Test seam: when set, called on the "DEVDIST" thread as each request
 * that carries a topology starts there, which waits until it returns. Set
 * before the server's first device-distance request. */
extern void (*duva_server_device_dists_seam)(void);
/* Stops the "DEVDIST" thread; the server's teardown, once the progress
 * thread is paused. */
void duva_server_device_dists_stop(void) DUVA_NOEXCEPT;

/* The device distances' reply: the status, the count (DUVA_SIZE, always)
 * and the distances (DUVA_DEVICE_DIST, only when there are any). */
void devdist_reply_cbfunc(duva_status_t status, duva_device_distance_t *dist, size_t ndist,
                          void *cbdata, duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_OPS_H */
