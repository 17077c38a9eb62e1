/*
 * The server's part of event delivery: the peers registered with this
 * server for an event hear of it, completed groups are recorded, and the
 * event layer finds the server's peers, all through the slots the server
 * fills in the event layer's record (event/duva_event_server.h).
 *
 * Progress thread only.
 */
#ifndef DUVA_SERVER_SERVER_EVENTS_H
#define DUVA_SERVER_SERVER_EVENTS_H

#include <stdbool.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the server's slots of duva_event_server (delivery, groups, peer
 * lookup, event stream); false empties them. The host slots are left as
 * they are: duva_server_host_install sets them. */
void duva_server_events_attach(bool attach) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_EVENTS_H */
