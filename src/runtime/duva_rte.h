/*
 * Runtime start-up and finalisation.
 *
 * duva_runtime_init brings up everything a process needs before it can act
 * as a client, a tool or a server: output, installation directories, help
 * texts, the parameter system and the library's own parameters, the
 * component architecture, the event library's thread support, the default
 * progress thread's event base, duva_globals with the notification cache,
 * and then, in a fixed order, the frameworks every role uses. The runtime
 * keeps its own start count: only the first initialisation builds and only
 * the matching last finalisation tears down.
 *
 * A start-up that fails shows the help topic
 * "duva_init:startup:internal-failure" naming the failed step (except
 * where a step reports for itself), undoes the steps already done and
 * leaves the count where it was, so a later call starts from scratch.
 *
 * Both run on the caller's thread, before the default progress thread is
 * started and after it is stopped; the roles hold duva_global_lock around
 * them.
 */
#ifndef DUVA_RUNTIME_DUVA_RTE_H
#define DUVA_RUNTIME_DUVA_RTE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"
#include "include/duva_runtime_params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The receive callback of the transport, through which event notifications
 * arrive on tag 0: the sending peer, the message header, the message. */
typedef void (*duva_runtime_notify_cbfunc_t)(duva_peer_t *peer, const void *hdr, duva_buffer_t *buf,
                                             void *cbdata);

/* Before a client, tool or server starts: a transport selection of "usock"
 * (no longer offered), or a transport or store selection that leaves none
 * of the library's modules (DUVA_MCA_ptl=bogus, DUVA_MCA_gds=^hash), prints
 * why the process cannot continue, naming the parameter, and returns true;
 * otherwise any transport or store selection from the environment is
 * removed, since the library chooses those modules itself, and false is
 * returned. */
bool duva_runtime_refuse_usock(void) DUVA_NOEXCEPT;

/* 0, the status of the failed step, or DUVA_ERROR when the output system cannot
 * start. A second initialisation only counts up and returns 0. */
duva_status_t duva_runtime_init(uint32_t type, duva_info_t info[], size_t ninfo,
                                duva_runtime_notify_cbfunc_t notify) DUVA_NOEXCEPT;

/* Counts down; the call that brings the count to 0 tears everything down.
 * A call with nothing started writes "DUVa Finalize called too many times"
 * to standard error and changes nothing. */
void duva_runtime_finalize(void) DUVA_NOEXCEPT;

/* Registers the library's own parameters once; 0 or the failure of the
 * first registration that failed. */
duva_status_t duva_register_params(void) DUVA_NOEXCEPT;

/* Lets the next duva_register_params register again; 0. */
duva_status_t duva_deregister_params(void) DUVA_NOEXCEPT;

/* The notification hotel's eviction callback: releases the evicted
 * notification (a duva_notify_caddy_t). */
void duva_runtime_evict_notification(duva_hotel_t *hotel, int room, void *occupant) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_RUNTIME_DUVA_RTE_H */
