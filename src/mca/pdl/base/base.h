/*
 * The pdl framework's base: its record, open and select, and the selected
 * module.
 */
#ifndef DUVA_MCA_PDL_BASE_BASE_H
#define DUVA_MCA_PDL_BASE_BASE_H

#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pdl/pdl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_mca_base_framework_t duva_pdl_base_framework;

/* The selected module and its component; NULL before select. */
extern duva_pdl_base_module_t *duva_pdl;
extern duva_pdl_base_component_t *duva_pdl_base_selected_component;

/* Opens the framework's components. */
int duva_pdl_base_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Selects the module of the highest priority and records it for the
 * wrappers. 0, or DUVA_ERROR when nothing was selected. */
int duva_pdl_base_select(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PDL_BASE_BASE_H */
