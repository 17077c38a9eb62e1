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

struct duva_mca_base_framework_t;

/* To be called by a framework's entry points before they act: in a process
 * that is only a client, start-up leaves a few frameworks (the interface
 * list, logging, storage) for their first use when no setting names them;
 * this call opens and selects such a framework the first time, as start-up
 * would have, from any thread. 0 when the framework is open or was not left
 * (also before start-up and after finalisation); otherwise the failure of
 * its open or select, reported as start-up reports it, and the framework is
 * not tried again. */
duva_status_t duva_runtime_open_on_use(struct duva_mca_base_framework_t *framework) DUVA_NOEXCEPT;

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

/* The library parameters that are not stored elsewhere, and the streams
 * opened from the client verbosities. */
typedef struct {
    bool suppress_missing_data_warning;
#define DUVA_RTE_CLIENT_VERBOSE_(area) int client_##area##_verbose;
#define DUVA_RTE_SERVER_VERBOSE_(area) int server_##area##_verbose;
#define DUVA_RTE_CLIENT_OUTPUT_(area) int client_##area##_output;
    DUVA_DEBUG_AREAS(DUVA_RTE_CLIENT_VERBOSE_)
    int client_base_verbose;
    DUVA_DEBUG_AREAS(DUVA_RTE_SERVER_VERBOSE_)
    int server_base_verbose;
    bool server_fence_localonly_opt;
    int max_iof_cache;
    int event_caching_window;
    /* Stream ids of the client areas but base, -1 for those whose level
     * is 0. */
    DUVA_DEBUG_AREAS(DUVA_RTE_CLIENT_OUTPUT_)
} duva_runtime_params_t;
#undef DUVA_RTE_CLIENT_VERBOSE_
#undef DUVA_RTE_SERVER_VERBOSE_
#undef DUVA_RTE_CLIENT_OUTPUT_

extern duva_runtime_params_t duva_runtime_params;

/* Services of subsystems that start-up calls but that are built elsewhere:
 * each is empty until its subsystem fills it, and start-up then passes the
 * step over (or, for iof_check_flags, ignores the attribute). */
typedef struct {
    /* Records an output-format attribute in the flags record. */
    void (*iof_check_flags)(const duva_info_t *info, duva_iof_flags_t *flags);
    /* Sets up and empties the registered-attribute lists. */
    void (*init_registered_attrs)(void);
    void (*release_registered_attrs)(void);
    /* Registers the topology module's parameters. */
    duva_status_t (*hwloc_register)(void);
} duva_runtime_services_t;

extern duva_runtime_services_t duva_runtime_services;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_RUNTIME_DUVA_RTE_H */
