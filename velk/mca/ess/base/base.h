/*
 * The environment-services framework's base: its record, open, selection
 * and close.
 */
#ifndef VELK_MCA_ESS_BASE_BASE_H
#define VELK_MCA_ESS_BASE_BASE_H

#include "velk/core/ess_base.h"

extern velk_mca_base_framework_t velk_ess_base_framework;
/* The selected module (a copy); empty before selection. */
extern velk_ess_base_module_t velk_ess;

/* Reads the start-up values (velk_ess_base_params_read) and opens the
 * components. */
int velk_ess_base_open(void);
/* Copies the best module into velk_ess. 0, or -13 when none is offered. */
int velk_ess_base_select(void);
int velk_ess_base_close(void);

#endif /* VELK_MCA_ESS_BASE_BASE_H */
