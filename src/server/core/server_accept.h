/*
 * The server's answer to a connection the transport accepted (see
 * server/core/server_accept.cc). Progress thread.
 */
#ifndef DUVA_SERVER_SERVER_ACCEPT_H
#define DUVA_SERVER_SERVER_ACCEPT_H

#include "duva_common.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes a connection whose connect message the transport read: a client of
 * a registered rank or a tool the host accepts is answered, filed in the
 * client array and started; any other is refused. Takes the caller's
 * reference to pnd. The server installs it as duva_ptl_hooks.peer_accepted. */
void duva_server_peer_accepted(duva_pending_connection_t *pnd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_ACCEPT_H */
