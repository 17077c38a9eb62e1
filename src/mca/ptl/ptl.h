/*
 * The transport ("ptl", "DUVa Transfer Layer"): the module table of the one
 * selected module. Selection copies the module whole into duva_ptl; callers
 * go through it: client and tool initialisation call connect_to_peer, the
 * listener start calls setup_listener, the fork-and-exec framework calls
 * setup_fork. Any slot may be empty.
 */
#ifndef DUVA_MCA_PTL_PTL_H
#define DUVA_MCA_PTL_PTL_H

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"
#include "mca/mca.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duva_status_t (*duva_ptl_init_fn_t)(void);
typedef void (*duva_ptl_finalize_fn_t)(void);
/* Connects this process to a server described by the attributes. */
typedef duva_status_t (*duva_ptl_connect_to_peer_fn_t)(duva_peer_t *peer, duva_info_t info[],
                                                       size_t ninfo);
/* Creates the listening socket into the listener record. */
typedef duva_status_t (*duva_ptl_setup_listener_fn_t)(duva_info_t info[], size_t ninfo);
/* Adds what a child needs to find this process's directories to env. */
typedef duva_status_t (*duva_ptl_setup_fork_fn_t)(const duva_proc_t *proc, char ***env);

/* Nine slots in this order; the three after finalize and the one after
 * connect_to_peer are empty in every module and never called. */
typedef struct duva_ptl_module_t {
    const char *name;
    duva_ptl_init_fn_t init;
    duva_ptl_finalize_fn_t finalize;
    void (*unused1)(void);
    void (*unused2)(void);
    void (*unused3)(void);
    duva_ptl_connect_to_peer_fn_t connect_to_peer;
    void (*unused4)(void);
    duva_ptl_setup_listener_fn_t setup_listener;
    duva_ptl_setup_fork_fn_t setup_fork;
} duva_ptl_module_t;

/* Component record of the framework: the common header and a priority. */
typedef struct duva_ptl_base_component_t {
    duva_mca_base_component_t base;
    int32_t priority;
} duva_ptl_base_component_t;

/* The selected module (all slots empty until selection). */
extern duva_ptl_module_t duva_ptl;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PTL_PTL_H */
