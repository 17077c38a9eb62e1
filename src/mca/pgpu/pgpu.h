/*
 * GPU support: the twin of the fabric framework (see mca/pnet/pnet.h) for
 * GPU-related environment variables. Its components carry variables from
 * the node that prepares a launch to the job's processes through the same
 * blob, environment cache and fork set-up, and take part in the node
 * inventory. There is no fabric registration.
 */
#ifndef DUVA_MCA_PGPU_PGPU_H
#define DUVA_MCA_PGPU_PGPU_H

#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A module's table; the operations mean what those of the same name in
 * duva_pnet_module_t mean. Any operation but name may be NULL. */
typedef struct duva_pgpu_module_t {
    const char *name;
    duva_status_t (*init)(void);
    void (*finalize)(void);
    duva_pnet_base_module_allocate_fn_t allocate;
    duva_pnet_base_module_setup_local_fn_t setup_local;
    duva_pnet_base_module_child_finalized_fn_t child_finalized;
    duva_pnet_base_module_local_app_finalized_fn_t local_app_finalized;
    duva_pnet_base_module_deregister_nspace_fn_t deregister_nspace;
    duva_pnet_base_module_collect_inventory_fn_t collect_inventory;
    duva_pnet_base_module_deliver_inventory_fn_t deliver_inventory;
} duva_pgpu_module_t;

typedef struct duva_pgpu_API_module_t {
    duva_status_t (*allocate)(const char *nspace, const duva_info_t info[], size_t ninfo,
                              duva_list_t *ilist);
    duva_status_t (*setup_local)(const char *nspace, const duva_info_t info[], size_t ninfo);
    duva_status_t (*setup_fork)(const char *nspace, char ***env);
    void (*child_finalized)(const duva_proc_t *peer);
    void (*local_app_finalized)(duva_namespace_t *nptr);
    void (*deregister_nspace)(const char *nspace);
    duva_status_t (*collect_inventory)(const duva_info_t directives[], size_t ndirs,
                                       duva_list_t *inventory);
    duva_status_t (*deliver_inventory)(const duva_info_t info[], size_t ninfo,
                                       const duva_info_t directives[], size_t ndirs);
} duva_pgpu_API_module_t;

extern duva_pgpu_API_module_t duva_pgpu;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_PGPU_H */
