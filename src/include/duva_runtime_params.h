/*
 * What the runtime start-up shares with the layers beneath it: the
 * library's own parameters, which the start-up registers, and the services
 * through which the start-up and the frameworks call what is built above
 * them (the event code, the topology module, the start-up itself). The
 * start-up fills the parameters and its own service before it opens the
 * frameworks; the frameworks and the core read them and call the services
 * only through this record, never through the start-up's header.
 *
 * Threading: filled on the initialising thread before the progress thread
 * starts, read afterwards from any thread.
 */
#ifndef DUVA_INCLUDE_DUVA_RUNTIME_PARAMS_H
#define DUVA_INCLUDE_DUVA_RUNTIME_PARAMS_H

#include <stdbool.h>
#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

struct duva_mca_base_framework_t;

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
    size_t max_iof_cache_bytes;
    int event_caching_window;
    /* Stream ids of the client areas but base, -1 for those whose level
     * is 0. */
    DUVA_DEBUG_AREAS(DUVA_RTE_CLIENT_OUTPUT_)
} duva_runtime_params_t;
#undef DUVA_RTE_CLIENT_VERBOSE_
#undef DUVA_RTE_SERVER_VERBOSE_
#undef DUVA_RTE_CLIENT_OUTPUT_

extern duva_runtime_params_t duva_runtime_params;

/* Services of subsystems that start-up calls but that are built elsewhere,
 * and the start-up's own service to the frameworks beneath it: each is
 * empty until its subsystem fills it (the event code, the topology module,
 * the start-up), and its callers then pass the step over (or, for
 * iof_check_flags, ignore the attribute). */
typedef struct {
    /* Records an output-format attribute in the flags record. */
    void (*iof_check_flags)(const duva_info_t *info, duva_iof_flags_t *flags);
    /* Sets up and empties the registered-attribute lists. */
    void (*init_registered_attrs)(void);
    void (*release_registered_attrs)(void);
    /* Registers the topology module's parameters. */
    duva_status_t (*hwloc_register)(void);
    /* Opens a framework the start-up left for its first use (see
     * duva_runtime_open_on_use). */
    duva_status_t (*open_on_use)(struct duva_mca_base_framework_t *framework);
    /* The output-forwarding writer (progress thread): formats one chunk of
     * source's output on channel as the output-format attributes ask
     * (tags, time stamps, XML, per-rank files) and queues it on its sink.
     * Returns the number of chunks queued or a failure; nothing passed is
     * kept. The logging and fork-and-exec frameworks write through it. */
    int (*iof_write)(const duva_proc_t *source, duva_iof_channel_t channel,
                     const duva_byte_object_t *bo);
} duva_runtime_services_t;

extern duva_runtime_services_t duva_runtime_services;

/* To be called by a framework's entry points before they act: in a process
 * that is only a client, start-up leaves a few frameworks (the interface
 * list, logging, storage) for their first use when no setting names them;
 * this call opens and selects such a framework the first time, as start-up
 * would have, from any thread. 0 when the framework is open or was not left
 * (also before start-up and after finalisation); otherwise the failure of
 * its open or select, reported as start-up reports it, and the framework is
 * not tried again. */
static inline duva_status_t
duva_runtime_open_on_use(struct duva_mca_base_framework_t *framework) DUVA_NOEXCEPT
{
    return (NULL == duva_runtime_services.open_on_use)
               ? DUVA_SUCCESS
               : duva_runtime_services.open_on_use(framework);
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_INCLUDE_DUVA_RUNTIME_PARAMS_H */
