/*
 * The process-wide record of the client-side calls, present in every role
 * (a server makes client-side calls too, against its own peer): the
 * requests waiting for their server's reply and the debug streams that
 * carry the output of the client calls and of the event code. The server
 * peer itself is duva_globals.myserver.
 *
 * Threading: the pending-request list is extended on a caller's thread
 * by a get's local lookup and served on the progress thread; the singleton
 * flag is read and written under duva_global_lock.
 */
#ifndef DUVA_INCLUDE_DUVA_CLIENT_GLOBALS_H
#define DUVA_INCLUDE_DUVA_CLIENT_GLOBALS_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "class/duva_list.h"
#include "class/duva_pointer_array.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_client_globals_t {
    bool singleton;               /* no server was reached */
    duva_list_t pending_requests; /* duva_cb_t of gets waiting for a reply */
    duva_pointer_array_t peers;   /* duva_peer_t; nothing in the client fills it */
    bool constructed;             /* the list and the array exist */
    /* Stream id (-1: none) and verbosity of each debug area. */
    DUVA_DEBUG_AREAS(DUVA_DEBUG_STREAM_FIELDS)
    DUVA_DEBUG_STREAM_FIELDS(base)
} duva_client_globals_t;

extern duva_client_globals_t duva_client_globals;

/* Constructs the pending-request list and the peer array (initial size 1,
 * maximum 2147483647, growth 1) once, and takes the verbosities of the
 * "client" parameters and the streams the runtime opened for them (the
 * base stream stays as the caller sets it). 0 or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_client_globals_init(void) DUVA_NOEXCEPT;

/* Releases every pending request and every peer of the array, destructs
 * both, releases the server peer (duva_globals.myserver) and sets every
 * stream back to none. */
void duva_client_globals_finalize(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_INCLUDE_DUVA_CLIENT_GLOBALS_H */
