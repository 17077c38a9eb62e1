/*
 * The pgpu framework: its record, open, select and close, the active
 * modules and environment caches. The base functions behind duva_pgpu are
 * the fabric framework's shared ones (mca/pnet/base/pnet_base_shared_fns.h),
 * with the same threading.
 */
#ifndef DUVA_MCA_PGPU_BASE_BASE_H
#define DUVA_MCA_PGPU_BASE_BASE_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pgpu/pgpu.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_pgpu_base_active_module_t, duva_pgpu_module_t,
                                  duva_mca_base_component_t);

typedef struct duva_pgpu_globals_t {
    duva_list_t actives; /* highest priority first */
    void *caches;        /* the environment caches and their lock */
    bool opened;
    bool selected;
} duva_pgpu_globals_t;

extern duva_pgpu_globals_t duva_pgpu_globals;
extern duva_mca_base_framework_t duva_pgpu_base_framework;

DUVA_NODISCARD duva_status_t duva_pgpu_base_select(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_BASE_BASE_H */
