/*
 * The server's part of a lost connection (see server/core/server_lost.cc).
 * Progress thread.
 */
#ifndef DUVA_SERVER_SERVER_LOST_H
#define DUVA_SERVER_SERVER_LOST_H

#include "duva_common.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the loss of one of this server's clients or tools, whose socket the
 * transport closed already; borrows peer. The server installs it as
 * duva_ptl_hooks.peer_lost. */
void duva_server_peer_lost(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Takes a process that will never take part in a collective again (a
 * client the host deregistered before it connected) out of every
 * collective that waits for it, as the loss of its connection would: the
 * others go on without it and hear that one is missing. */
void duva_server_withdraw_participant(const duva_proc_t *proc) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_LOST_H */
