/*
 * The psec framework: its record, open, select and close, the list of
 * active modules, and the per-namespace choice of a module.
 */
#ifndef DUVA_MCA_PSEC_BASE_BASE_H
#define DUVA_MCA_PSEC_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/psec/psec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One active module; the list holds the highest priority first. The item
 * borrows module and component. */
DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_psec_base_active_module_t, duva_psec_module_t,
                                  duva_psec_base_component_t);

typedef struct {
    duva_list_t actives;
    bool initialized;
    bool selected;
} duva_psec_globals_t;

extern duva_psec_globals_t duva_psec_globals;
extern duva_mca_base_framework_t duva_psec_base_framework;

/* Queries the opened components once, initialises their modules and keeps
 * them by priority. 0, or DUVA_ERR_SILENT after showing "no-plugins" with "PSEC" when no
 * module is left. */
DUVA_NODISCARD duva_status_t duva_psec_base_select(void) DUVA_NOEXCEPT;

/* The component names of the active modules, highest priority first,
 * joined with ","; a new text the caller frees. NULL before select or when
 * no module is active. */
char *duva_psec_base_get_available_modules(void) DUVA_NOEXCEPT;

/* The module for a namespace. options is a comma list of names or NULL.
 * With names, the active modules are walked from the highest priority down
 * and the first one any of the names equals is chosen, so priority decides,
 * not the order of the names. Without names the highest-priority module is
 * chosen. NULL before select, with no active module or when nothing
 * matches. */
duva_psec_module_t *duva_psec_base_assign_module(const char *options) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSEC_BASE_BASE_H */
