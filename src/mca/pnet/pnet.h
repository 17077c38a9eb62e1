/*
 * Fabric support: components that carry a fabric's environment variables
 * from the node that prepares a launch to every process of the job, take
 * part in the node inventory and accept fabric registrations.
 *
 * The road of a job: the host's application set-up calls allocate, where
 * each module may add one entry (a blob of variables) to the launch data;
 * on each node the host's local-support set-up hands that data to
 * setup_local_network, where each module unpacks its blob into the
 * namespace's environment cache; the server's fork set-up copies the cache
 * into every child's environment (setup_fork, which no module implements).
 *
 * The API table duva_pnet holds base functions that walk the active
 * modules in priority order.
 */
#ifndef DUVA_MCA_PNET_PNET_H
#define DUVA_MCA_PNET_PNET_H

#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_server.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A fabric a process asks to use (duva_fabric_t, duva_types.h). */

/* May append duva_kval_t entries to ilist: launch data for the job nptr. */
typedef duva_status_t (*duva_pnet_base_module_allocate_fn_t)(duva_namespace_t *nptr,
                                                             const duva_info_t info[], size_t ninfo,
                                                             duva_list_t *ilist);
/* Finds the module's part of the launch data and fills the cache. */
typedef duva_status_t (*duva_pnet_base_module_setup_local_fn_t)(duva_nspace_env_cache_t *cache,
                                                                const duva_info_t info[],
                                                                size_t ninfo);
typedef void (*duva_pnet_base_module_child_finalized_fn_t)(const duva_proc_t *peer);
typedef void (*duva_pnet_base_module_local_app_finalized_fn_t)(duva_namespace_t *nptr);
typedef void (*duva_pnet_base_module_deregister_nspace_fn_t)(duva_namespace_t *nptr);
/* May append duva_kval_t entries to inventory. */
typedef duva_status_t (*duva_pnet_base_module_collect_inventory_fn_t)(
    const duva_info_t directives[], size_t ndirs, duva_list_t *inventory);
typedef duva_status_t (*duva_pnet_base_module_deliver_inventory_fn_t)(
    const duva_info_t info[], size_t ninfo, const duva_info_t directives[], size_t ndirs);
/* DUVA_OPERATION_SUCCEEDED: the module took the fabric; DUVA_ERR_TAKE_NEXT_OPTION:
 * not its fabric. */
typedef duva_status_t (*duva_pnet_base_module_register_fabric_fn_t)(duva_fabric_t *fabric,
                                                                    const duva_info_t directives[],
                                                                    size_t ndirs,
                                                                    duva_op_cbfunc_t cbfunc,
                                                                    void *cbdata);
typedef duva_status_t (*duva_pnet_base_module_fabric_fn_t)(duva_fabric_t *fabric);

/* The slots a fabric or GPU module's table begins with, its setup slot named
 * SETUP_LOCAL. init: non-zero keeps the module out of the active list. */
#define DUVA_PNET_FAMILY_MODULE_SLOTS(SETUP_LOCAL)                                                 \
    const char *name;                                                                              \
    duva_status_t (*init)(void);                                                                   \
    void (*finalize)(void);                                                                        \
    duva_pnet_base_module_allocate_fn_t allocate;                                                  \
    duva_pnet_base_module_setup_local_fn_t SETUP_LOCAL;                                            \
    duva_pnet_base_module_child_finalized_fn_t child_finalized;                                    \
    duva_pnet_base_module_local_app_finalized_fn_t local_app_finalized;                            \
    duva_pnet_base_module_deregister_nspace_fn_t deregister_nspace;                                \
    duva_pnet_base_module_collect_inventory_fn_t collect_inventory;                                \
    duva_pnet_base_module_deliver_inventory_fn_t deliver_inventory

/* A module's table; any operation but name may be NULL. */
typedef struct duva_pnet_module_t {
    DUVA_PNET_FAMILY_MODULE_SLOTS(setup_local_network);
    duva_pnet_base_module_register_fabric_fn_t register_fabric;
    duva_pnet_base_module_fabric_fn_t update_fabric;
    duva_pnet_base_module_fabric_fn_t deregister_fabric;
} duva_pnet_module_t;

/*
 * The slots the fabric and GPU API tables begin with, the base functions
 * that walk the active modules in priority order, its setup slot named
 * SETUP_LOCAL. With no active module each answers as if nothing were to be
 * done (0).
 *
 * allocate: DUVA_ERR_BAD_PARAM without nspace or ilist. Makes a namespace
 * record for an unknown name (DUVA_ERR_NOMEM without memory); only in a
 * server are the modules asked. 0, DUVA_ERR_TAKE_NEXT_OPTION and
 * DUVA_ERR_NOT_AVAILABLE from a module go on to the next; another status is
 * returned. The entries left in ilist are the caller's.
 * SETUP_LOCAL: finds or makes the namespace's cache and lets the modules
 * fill it; the same continuation rule. DUVA_ERR_BAD_PARAM without a
 * (non-empty) name.
 * setup_fork: sets every variable of the namespace's cache in *env,
 * overwriting. DUVA_ERR_BAD_PARAM without name or env; 0 otherwise. An
 * empty name matches no cache.
 * deregister_nspace: drops the namespace's cache, telling the modules;
 * nothing when there is none.
 * collect_inventory: the first non-zero status of a module
 * (DUVA_ERR_TAKE_NEXT_OPTION included) is returned at once.
 */
#define DUVA_PNET_FAMILY_API_SLOTS(SETUP_LOCAL)                                                    \
    duva_status_t (*allocate)(const char *nspace, const duva_info_t info[], size_t ninfo,          \
                              duva_list_t *ilist);                                                 \
    duva_status_t (*SETUP_LOCAL)(const char *nspace, const duva_info_t info[], size_t ninfo);      \
    duva_status_t (*setup_fork)(const char *nspace, char ***env);                                  \
    void (*child_finalized)(const duva_proc_t *peer);                                              \
    void (*local_app_finalized)(duva_namespace_t * nptr);                                          \
    void (*deregister_nspace)(const char *nspace);                                                 \
    duva_status_t (*collect_inventory)(const duva_info_t directives[], size_t ndirs,               \
                                       duva_list_t *inventory);                                    \
    duva_status_t (*deliver_inventory)(const duva_info_t info[], size_t ninfo,                     \
                                       const duva_info_t directives[], size_t ndirs)

/* The API table. register_fabric offers the fabric to the modules until one
 * takes it (DUVA_OPERATION_SUCCEEDED, recorded as a tracker and returned);
 * DUVA_ERR_NOT_FOUND when none does, DUVA_ERR_NOT_SUPPORTED with no active
 * module. update_fabric and deregister_fabric: the module that took the
 * fabric handles it; DUVA_ERR_BAD_PARAM when no tracker matches. */
typedef struct duva_pnet_API_module_t {
    DUVA_PNET_FAMILY_API_SLOTS(setup_local_network);
    duva_status_t (*register_fabric)(duva_fabric_t *fabric, const duva_info_t directives[],
                                     size_t ndirs, duva_op_cbfunc_t cbfunc, void *cbdata);
    duva_status_t (*update_fabric)(duva_fabric_t *fabric);
    duva_status_t (*deregister_fabric)(duva_fabric_t *fabric);
} duva_pnet_API_module_t;

extern duva_pnet_API_module_t duva_pnet;

/* The host's fabric operation in a server process (NULL elsewhere or when
 * the host offers none), set by the server's start-up: where a server's own
 * fabric calls go when no component takes them. */
extern duva_server_fabric_fn_t duva_pnet_host_fabric;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PNET_PNET_H */
