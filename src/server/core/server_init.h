/*
 * Internals of the server's start-up and finalisation shared with the
 * registration and launch-support calls.
 */
#ifndef DUVA_SERVER_SERVER_INIT_H
#define DUVA_SERVER_SERVER_INIT_H

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds duva_server_globals: the client array and the lists, the debug
 * streams of the server areas, and the texts of the available security,
 * encoding and data-store modules. 0 or a failure. */
DUVA_NODISCARD duva_status_t duva_server_globals_setup(void) DUVA_NOEXCEPT;

/* Comma-separated names of the available modules, filled by
 * duva_server_globals_setup and freed by the finalisation; NULL otherwise. */
extern char *duva_server_security_modes;
extern char *duva_server_bfrops_modes;
extern char *duva_server_gds_modes;

/* The launcher this server was started by: empty namespace and undefined
 * rank unless the server attached to one. */
extern duva_proc_t duva_server_parent;

/* The transport's listener (the transport's start and stop entries unless a
 * test replaces them). Start-up calls start (with the start-up attributes)
 * as its last step and finalisation calls stop; an empty entry is passed
 * over. */
typedef struct duva_server_listener_hooks_t {
    duva_status_t (*start)(duva_info_t info[], size_t ninfo);
    void (*stop)(void);
} duva_server_listener_hooks_t;
extern duva_server_listener_hooks_t duva_server_listener_hooks;

/* True while the server is running (init count above 0), read under
 * duva_global_lock. */
bool duva_server_is_running(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_INIT_H */
