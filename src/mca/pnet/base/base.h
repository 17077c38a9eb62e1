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
#include "mca/base/mca_base_select_active.h"
#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_pnet_base_active_module_t, duva_pnet_module_t,
                                  duva_mca_base_component_t);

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

/* The fabric slots of duva_pnet (see pnet.h). */
DUVA_NODISCARD duva_status_t duva_pnet_base_register_fabric(duva_fabric_t *fabric,
                                                            const duva_info_t directives[],
                                                            size_t ndirs, duva_op_cbfunc_t cbfunc,
                                                            void *cbdata) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pnet_base_update_fabric(duva_fabric_t *fabric) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pnet_base_deregister_fabric(duva_fabric_t *fabric) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PNET_BASE_BASE_H */
