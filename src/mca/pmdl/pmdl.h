/*
 * Programming-model support: modules that know what a programming model
 * (an MPI flavour, OpenSHMEM) wants for its processes. A module recognises
 * the jobs of its model from their job data, harvests the environment
 * variables its processes need when an application is set up, works out
 * per-job values (sizes, application layout) once a job is registered, and
 * adds the model's variables to each child's environment before it starts.
 *
 * The API table duva_pmdl holds base functions that offer each call to the
 * active modules in priority order. DUVA_ERR_TAKE_NEXT_OPTION from a module
 * means "not my job" and the walk goes on; 0 goes on too, so every module
 * may act; any other status ends the walk and is returned.
 *
 * The harvest and fork set-up calls share one string array of the models
 * already served within one base call: a module appends its model's name
 * when it acts and declines when it finds the name there, so one model is
 * never served twice in one call.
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

/* Adds "duva.envar.set" duva_kval_t entries to ilist: what the module
 * wants set in the processes of the job nptr (which may be NULL). priors
 * is the call's array of models already served. */
typedef duva_status_t (*duva_pmdl_base_module_harvest_envars_fn_t)(duva_namespace_t *nptr,
                                                                   const duva_info_t info[],
                                                                   size_t ninfo, duva_list_t *ilist,
                                                                   char ***priors);

/* One job-level entry about the programming model of a namespace. 0 when
 * taken, DUVA_ERR_TAKE_NEXT_OPTION when the module has nothing to do with it. */
typedef duva_status_t (*duva_pmdl_base_module_setup_nspace_fn_t)(duva_namespace_t *nptr,
                                                                 duva_info_t *info);

/* The same for an entry already held as a key-value. */
typedef duva_status_t (*duva_pmdl_base_module_setup_nspace_kv_fn_t)(duva_namespace_t *nptr,
                                                                    duva_kval_t *kv);

/* The job's data is complete: per-job values may be fetched. */
typedef duva_status_t (*duva_pmdl_base_module_register_nspace_fn_t)(duva_namespace_t *nptr);

/* The application number of one process of a namespace (no module acts on
 * it). */
typedef duva_status_t (*duva_pmdl_base_module_setup_client_fn_t)(duva_namespace_t *nptr,
                                                                 duva_rank_t rank, uint32_t appnum);

/* Adds the model's variables to the environment *env (a NULL-terminated
 * array that may be grown) of the child proc. */
typedef duva_status_t (*duva_pmdl_base_module_setup_fork_fn_t)(const duva_proc_t *proc, char ***env,
                                                               char ***priors);

/* Forgets the job. */
typedef void (*duva_pmdl_base_module_deregister_nspace_fn_t)(duva_namespace_t *nptr);

/* A module's table; any operation but name may be NULL and is then skipped. */
typedef struct duva_pmdl_module_t {
    const char *name;
    duva_status_t (*init)(void); /* non-zero keeps the module out of the active list */
    void (*finalize)(void);
    duva_pmdl_base_module_harvest_envars_fn_t harvest_envars;
    duva_pmdl_base_module_setup_nspace_fn_t setup_nspace;
    duva_pmdl_base_module_setup_nspace_kv_fn_t setup_nspace_kv;
    duva_pmdl_base_module_register_nspace_fn_t register_nspace;
    duva_pmdl_base_module_setup_client_fn_t setup_client;
    duva_pmdl_base_module_setup_fork_fn_t setup_fork;
    duva_pmdl_base_module_deregister_nspace_fn_t deregister_nspace;
} duva_pmdl_module_t;

/* The API table: base functions that fan out over the active modules. */
typedef struct duva_pmdl_API_module_t {
    /* nspace may be NULL; a name the library does not know yet gets a
     * namespace record. After the modules, every "DUVA_MCA_" variable of
     * this process is added to ilist. */
    duva_status_t (*harvest_envars)(const char *nspace, const duva_info_t info[], size_t ninfo,
                                    duva_list_t *ilist);
    duva_pmdl_base_module_setup_nspace_fn_t setup_nspace;
    duva_pmdl_base_module_setup_nspace_kv_fn_t setup_nspace_kv;
    duva_pmdl_base_module_register_nspace_fn_t register_nspace;
    duva_pmdl_base_module_setup_client_fn_t setup_client;
    duva_status_t (*setup_fork)(const duva_proc_t *proc, char ***env);
    void (*deregister_nspace)(const char *nspace);
} duva_pmdl_API_module_t;

extern duva_pmdl_API_module_t duva_pmdl;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PMDL_PMDL_H */
