/*
 * The pgpu framework: its record, open, select and close, the active
 * modules and environment caches, and the base functions behind duva_pgpu.
 * Each base function behaves as the fabric framework's function of the
 * same name (mca/pnet/base/base.h), with the same threading.
 */
#ifndef DUVA_MCA_PGPU_BASE_BASE_H
#define DUVA_MCA_PGPU_BASE_BASE_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pgpu/pgpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_pgpu_base_active_module_t {
    duva_list_item_t super;
    int32_t priority;
    duva_pgpu_module_t *module;
    const duva_mca_base_component_t *component;
} duva_pgpu_base_active_module_t;
DUVA_CLASS_DECLARATION(duva_pgpu_base_active_module_t);

typedef struct duva_pgpu_globals_t {
    duva_list_t actives; /* highest priority first */
    void *caches;        /* the environment caches and their lock */
    bool opened;
    bool selected;
} duva_pgpu_globals_t;

extern duva_pgpu_globals_t duva_pgpu_globals;
extern duva_mca_base_framework_t duva_pgpu_base_framework;

DUVA_NODISCARD duva_status_t duva_pgpu_base_select(void) DUVA_NOEXCEPT;

DUVA_NODISCARD duva_status_t duva_pgpu_base_allocate(const char *nspace, const duva_info_t info[],
                                                     size_t ninfo,
                                                     duva_list_t *ilist) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pgpu_base_setup_local(const char *nspace,
                                                        const duva_info_t info[],
                                                        size_t ninfo) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pgpu_base_setup_fork(const char *nspace,
                                                       char ***env) DUVA_NOEXCEPT;
void duva_pgpu_base_child_finalized(const duva_proc_t *peer) DUVA_NOEXCEPT;
void duva_pgpu_base_local_app_finalized(duva_namespace_t *nptr) DUVA_NOEXCEPT;
void duva_pgpu_base_deregister_nspace(const char *nspace) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pgpu_base_collect_inventory(const duva_info_t directives[],
                                                              size_t ndirs,
                                                              duva_list_t *inventory) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pgpu_base_deliver_inventory(const duva_info_t info[],
                                                              size_t ninfo,
                                                              const duva_info_t directives[],
                                                              size_t ndirs) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_BASE_BASE_H */
