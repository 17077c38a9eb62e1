/*
 * The pnet framework: its record, open, select and close, the active
 * modules, the fabric trackers and environment caches, and the base
 * functions behind duva_pnet.
 *
 * Threading: open, select and close run at start-up and finalisation; the
 * base functions run on the progress thread, except setup_fork, which runs
 * on the host's thread inside the server's fork set-up. The environment
 * caches are guarded by their own lock, which setup_local_network holds
 * while the modules fill a cache.
 */
#ifndef DUVA_MCA_PNET_BASE_BASE_H
#define DUVA_MCA_PNET_BASE_BASE_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_pnet_base_active_module_t {
    duva_list_item_t super;
    int32_t priority;
    duva_pnet_module_t *module;
    const duva_mca_base_component_t *component;
} duva_pnet_base_active_module_t;
DUVA_CLASS_DECLARATION(duva_pnet_base_active_module_t);

/* A fabric a module took: a copy of its name, its index, the module. */
typedef struct duva_pnet_fabric_t {
    duva_list_item_t super;
    char *name;
    size_t index;
    duva_pnet_module_t *module;
} duva_pnet_fabric_t;
DUVA_CLASS_DECLARATION(duva_pnet_fabric_t);

typedef struct duva_pnet_globals_t {
    duva_list_t actives; /* highest priority first */
    duva_list_t fabrics; /* duva_pnet_fabric_t */
    void *caches;        /* the environment caches and their lock */
    bool opened;
    bool selected;
} duva_pnet_globals_t;

extern duva_pnet_globals_t duva_pnet_globals;
DUVA_INTERNAL_EXPORT extern duva_mca_base_framework_t duva_pnet_base_framework;

/* Queries the opened components once and keeps the modules that
 * initialise, by priority. Always 0. */
DUVA_NODISCARD duva_status_t duva_pnet_base_select(void) DUVA_NOEXCEPT;

/* The base functions of duva_pnet; with no active module each answers as
 * nothing were to be done (0; register_fabric DUVA_ERR_NOT_SUPPORTED).
 *
 * allocate: DUVA_ERR_BAD_PARAM without nspace or ilist. Makes a namespace
 * record for an unknown name (DUVA_ERR_NOMEM without memory); only in a
 * server are the modules asked. 0, DUVA_ERR_TAKE_NEXT_OPTION and
 * DUVA_ERR_NOT_AVAILABLE from a module go on to the next; another status
 * is returned. The entries left in ilist are the caller's. */
DUVA_NODISCARD duva_status_t duva_pnet_base_allocate(const char *nspace, const duva_info_t info[],
                                                     size_t ninfo,
                                                     duva_list_t *ilist) DUVA_NOEXCEPT;
/* Finds or makes the namespace's cache and lets the modules fill it; the
 * same continuation rule. DUVA_ERR_BAD_PARAM without a (non-empty) name. */
DUVA_NODISCARD duva_status_t duva_pnet_base_setup_local_network(const char *nspace,
                                                                const duva_info_t info[],
                                                                size_t ninfo) DUVA_NOEXCEPT;
/* Sets every variable of the namespace's cache in *env, overwriting.
 * DUVA_ERR_BAD_PARAM without name or env; 0 otherwise. An empty name
 * matches no cache. */
DUVA_NODISCARD duva_status_t duva_pnet_base_setup_fork(const char *nspace,
                                                       char ***env) DUVA_NOEXCEPT;
void duva_pnet_base_child_finalized(const duva_proc_t *peer) DUVA_NOEXCEPT;
void duva_pnet_base_local_app_finalized(duva_namespace_t *nptr) DUVA_NOEXCEPT;
/* Drops the namespace's cache, telling the modules; nothing when there is
 * none. */
void duva_pnet_base_deregister_nspace(const char *nspace) DUVA_NOEXCEPT;
/* The first non-zero status of a module (DUVA_ERR_TAKE_NEXT_OPTION
 * included) is returned at once. */
DUVA_NODISCARD duva_status_t duva_pnet_base_collect_inventory(const duva_info_t directives[],
                                                              size_t ndirs,
                                                              duva_list_t *inventory) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pnet_base_deliver_inventory(const duva_info_t info[],
                                                              size_t ninfo,
                                                              const duva_info_t directives[],
                                                              size_t ndirs) DUVA_NOEXCEPT;
/* Offers the fabric to the modules until one takes it
 * (DUVA_OPERATION_SUCCEEDED, recorded as a tracker and returned);
 * DUVA_ERR_NOT_FOUND when none does. */
DUVA_NODISCARD duva_status_t duva_pnet_base_register_fabric(duva_fabric_t *fabric,
                                                            const duva_info_t directives[],
                                                            size_t ndirs, duva_op_cbfunc_t cbfunc,
                                                            void *cbdata) DUVA_NOEXCEPT;
/* The module that took the fabric handles it; DUVA_ERR_BAD_PARAM when no
 * tracker matches. */
DUVA_NODISCARD duva_status_t duva_pnet_base_update_fabric(duva_fabric_t *fabric) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pnet_base_deregister_fabric(duva_fabric_t *fabric) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PNET_BASE_BASE_H */
