/*
 * The pstrg framework: its record, open, select and close, the active
 * modules, and the base query behind duva_pstrg.
 */
#ifndef DUVA_MCA_PSTRG_BASE_BASE_H
#define DUVA_MCA_PSTRG_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pstrg/pstrg.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_pstrg_active_module_t, duva_pstrg_base_module_t,
                                  duva_mca_base_component_t);

typedef struct {
    duva_list_t actives; /* highest priority first */
    bool opened;
    bool selected;
} duva_pstrg_base_t;

extern duva_pstrg_base_t duva_pstrg_base;
DUVA_INTERNAL_EXPORT extern duva_mca_base_framework_t duva_pstrg_base_framework;

/* Queries the opened components once and keeps the modules that initialise,
 * by priority. Always 0. */
DUVA_NODISCARD duva_status_t duva_pstrg_base_select(void) DUVA_NOEXCEPT;

/* The query slot of duva_pstrg. DUVA_ERR_NOT_FOUND before open; DUVA_ERR_NOMEM without memory. When
 * some module answered DUVA_OPERATION_IN_PROGRESS it returns 0 and cbfunc(status, results,
 * cbdata) follows exactly once, after the last module callback (possibly
 * before this call returns, and on the thread of that callback), with the
 * first failure a callback reported or 0, and every result delivered.
 * Otherwise it returns the final status at once (DUVA_OPERATION_SUCCEEDED when a module
 * answered in results, DUVA_ERR_NOT_FOUND when none did) and cbfunc is not called. */
DUVA_NODISCARD duva_status_t duva_pstrg_base_query(duva_query_t queries[], size_t nqueries,
                                                   duva_list_t *results,
                                                   duva_pstrg_query_cbfunc_t cbfunc,
                                                   void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSTRG_BASE_BASE_H */
