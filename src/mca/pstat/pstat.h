/*
 * The process-statistics framework (pstat): reports figures of a process
 * and of its node. One selected module's functions are copied into the API
 * table duva_pstat; until then every slot answers DUVA_ERR_NOT_SUPPORTED.
 *
 * Built as separate objects, outside libprocmgmt; nothing in the library
 * opens or calls it.
 */
#ifndef DUVA_MCA_PSTAT_PSTAT_H
#define DUVA_MCA_PSTAT_PSTAT_H

#include <sys/types.h>

#include "duva_common.h"
#include "duva_types.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*duva_pstat_base_module_init_fn_t)(void);
/* Fills the records given (either may be NULL) for process pid. Texts put
 * into a record become the caller's. */
typedef int (*duva_pstat_base_module_query_fn_t)(pid_t pid, duva_proc_stats_t *stats,
                                                 duva_node_stats_t *nstats);
typedef int (*duva_pstat_base_module_fini_fn_t)(void);

typedef struct {
    duva_pstat_base_module_init_fn_t init;
    duva_pstat_base_module_query_fn_t query;
    duva_pstat_base_module_fini_fn_t finalize;
} duva_pstat_base_module_t;

typedef duva_mca_base_component_t duva_pstat_base_component_t;

extern duva_pstat_base_module_t duva_pstat;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSTAT_PSTAT_H */
