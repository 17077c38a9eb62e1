/*
 * The pstat framework's base: its record, open, select and close.
 */
#ifndef DUVA_MCA_PSTAT_BASE_BASE_H
#define DUVA_MCA_PSTAT_BASE_BASE_H

#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pstat/pstat.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_mca_base_framework_t duva_pstat_base_framework;

/* The selected component; NULL until selection. */
extern const duva_pstat_base_component_t *duva_pstat_base_component;

/* Opens the framework's components. */
int duva_pstat_base_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Installs the best component's module in duva_pstat and returns its
 * init's status; 0 with the table unchanged when no component can be
 * selected. */
int duva_pstat_base_select(void) DUVA_NOEXCEPT;

/* Finalises the installed module, puts back the unavailable answers and
 * closes the components. */
int duva_pstat_base_close(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSTAT_BASE_BASE_H */
