/*
 * The dynamic-loading framework's base: its record, selection and close.
 */
#ifndef VELK_MCA_VELKDL_BASE_BASE_H
#define VELK_MCA_VELKDL_BASE_BASE_H

#include "velk/mca/velkdl/velkdl.h"

extern velk_mca_base_framework_t velk_velkdl_base_framework;

/* Opens the components. */
int velk_dl_base_open(void);
/* Selects the module of the highest priority for the wrappers. 0, or -13
 * when no component offers one. */
int velk_dl_base_select(void);
/* Forgets the module and closes the components. */
int velk_dl_base_close(void);

#endif /* VELK_MCA_VELKDL_BASE_BASE_H */
