/*
 * The client's process-wide record, present in every role: every
 * client-side and tool-side call reaches its server through its server
 * peer. Fields are added by the code that needs them.
 *
 * Threading: changed only on the progress thread once the runtime runs.
 */
#ifndef DUVA_CLIENT_CLIENT_GLOBALS_H
#define DUVA_CLIENT_CLIENT_GLOBALS_H

#include "duva_common.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_client_globals_t {
    /* Reference: the peer record of this process's own server; none while
     * the process has no server. */
    duva_peer_t *myserver;
} duva_client_globals_t;

extern duva_client_globals_t duva_client_globals;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_CLIENT_GLOBALS_H */
