/*
 * Programming-model support: modules that know what a programming model
 * (an MPI flavour, for example) wants from job data and from a child's
 * environment. The data store hands them the model-related entries of a
 * namespace's job data and each process's application number; the server's
 * fork set-up collects the environment variables they want to forward.
 *
 * The API table duva_pmdl holds base functions that offer each item to the
 * active modules in priority order.
 */
#ifndef DUVA_MCA_PMDL_PMDL_H
#define DUVA_MCA_PMDL_PMDL_H

#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds duva_kval_t entries whose values are environment-variable records
 * (DUVA_ENVAR) to ilist: what the module wants forwarded to the processes
 * of nspace (or of any namespace when nspace is NULL). */
typedef duva_status_t (*duva_pmdl_base_module_harvest_envars_fn_t)(char *nspace,
                                                                   const duva_info_t info[],
                                                                   size_t ninfo,
                                                                   duva_list_t *ilist);

/* One job-level entry about the programming model of a namespace. 0 when
 * taken, DUVA_ERR_TAKE_NEXT_OPTION when the module has nothing to do with it. */
typedef duva_status_t (*duva_pmdl_base_module_setup_nspace_fn_t)(duva_namespace_t *nptr,
                                                                 duva_info_t *info);

/* The same for an entry already held as a key-value. */
typedef duva_status_t (*duva_pmdl_base_module_setup_nspace_kv_fn_t)(duva_namespace_t *nptr,
                                                                    duva_kval_t *kv);

/* The application number of one process of a namespace. */
typedef duva_status_t (*duva_pmdl_base_module_setup_client_fn_t)(duva_namespace_t *nptr,
                                                                 duva_rank_t rank, uint32_t appnum);

typedef struct duva_pmdl_module_t {
    const char *name;
    duva_status_t (*init)(void);
    void (*finalize)(void);
    duva_pmdl_base_module_harvest_envars_fn_t harvest_envars;
    duva_pmdl_base_module_setup_nspace_fn_t setup_nspace;
    duva_pmdl_base_module_setup_nspace_kv_fn_t setup_nspace_kv;
    duva_pmdl_base_module_setup_client_fn_t setup_client;
} duva_pmdl_module_t;

/* The API table: base functions that fan out over the active modules. */
typedef struct duva_pmdl_API_module_t {
    duva_pmdl_base_module_harvest_envars_fn_t harvest_envars;
    duva_pmdl_base_module_setup_nspace_fn_t setup_nspace;
    duva_pmdl_base_module_setup_nspace_kv_fn_t setup_nspace_kv;
    duva_pmdl_base_module_setup_client_fn_t setup_client;
} duva_pmdl_API_module_t;

extern duva_pmdl_API_module_t duva_pmdl;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PMDL_PMDL_H */
