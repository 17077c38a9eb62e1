/*
 * The server's receive path for client and tool requests: the handler bound
 * to the permanent receive on the wildcard tag, and the one step through
 * which every reply is queued to its requester. Both run on the progress
 * thread only.
 */
#ifndef DUVA_SERVER_SERVER_MESSAGE_H
#define DUVA_SERVER_SERVER_MESSAGE_H

#include "common/duva_strings.h" // the command codes
#include "include/duva_status.h"
#include "duva_common.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receive callback of the wildcard tag: reads the command byte and serves
 * the request. Every request except DEREGISTER EVENT HANDLER is answered
 * exactly once on its tag, a failure with its status alone. */
void duva_server_message_handler(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                                 void *cbdata) DUVA_NOEXCEPT;

/* The reply to a client's finalisation, from any thread: the status
 * alone; the peer then counts as finalized and gets nothing more. cbdata
 * is the request caddy, whose reference the call takes over. */
void finalize_reply_cbfunc(duva_status_t status, void *cbdata) DUVA_NOEXCEPT;

/* The relay of a process that is itself a tool, which the tool installs at
 * its start-up: offers a request (its command code, already read from msg,
 * and the tag its reply goes on) to the tool's own server.
 * DUVA_ERR_NOT_SUPPORTED when the request is served here; any other status
 * is the final answer (0: the relay answers the requester). Called on the
 * progress thread. */
typedef duva_status_t (*duva_server_relay_fn_t)(uint8_t cmd, duva_peer_t *peer, duva_buffer_t *msg,
                                                duva_ptl_tag_t tag);

/* Installs fn as the relay the handler offers every request to first; NULL
 * removes it, and without one every request is served here. Any thread. */
void duva_server_relay_install(duva_server_relay_fn_t fn) DUVA_NOEXCEPT;

/* Queues reply (taking it over) to peer on tag. A peer that has finalized
 * gets nothing: the reply is released and DUVA_ERR_UNREACH returned; otherwise 0. */
DUVA_NODISCARD duva_status_t reply_to_peer(duva_peer_t *peer, duva_ptl_tag_t tag,
                                           duva_buffer_t *reply) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_MESSAGE_H */
