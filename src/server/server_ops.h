/*
 * The request handlers the message handler dispatches to. Each receives the
 * request's message (borrowed for the call: a handler that keeps request
 * data copies it out) and, where it answers later, a request caddy that it
 * owns once it returns 0. Any other result is answered at once by the
 * message handler with that status alone (-157 as 0).
 *
 * Handlers whose work this library does not do yet answer -47; they live in
 * server_pending_ops.cc until their own file replaces them.
 */
#ifndef DUVA_SERVER_SERVER_OPS_H
#define DUVA_SERVER_SERVER_OPS_H

#include "duva_common.h"
#include "duva_server.h"
#include "server/server_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Abort and commit. */
duva_status_t duva_server_abort(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                void *cbdata) DUVA_NOEXCEPT;
duva_status_t duva_server_commit(duva_peer_t *peer, duva_buffer_t *msg) DUVA_NOEXCEPT;

/* Fence: modexcbfunc carries the collected data, opcbfunc a bare status. */
duva_status_t duva_server_fence(duva_server_caddy_t *cd, duva_buffer_t *msg,
                                duva_modex_cbfunc_t modexcbfunc,
                                duva_op_cbfunc_t opcbfunc) DUVA_NOEXCEPT;

/* The fence's completion from the host (or from the local-only path):
 * moves to the progress thread and answers every local participant of the
 * tracker given as cbdata. */
void modex_cbfunc(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                  duva_release_cbfunc_t relfn, void *relcbd) DUVA_NOEXCEPT;

/* Get: answered through cbfunc with the packed value bytes. */
duva_status_t duva_server_get(duva_buffer_t *msg, duva_modex_cbfunc_t cbfunc,
                              void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_OPS_H */
