/*
 * The collective framework "grpcomm": every component that offers a module
 * takes part, and each operation of velk_grpcomm is that of the
 * highest-priority module that has it.
 */
#ifndef VELK_MCA_GRPCOMM_BASE_H
#define VELK_MCA_GRPCOMM_BASE_H

#include "velk/core/grpcomm.h"
#include "velk/core/mca.h"

extern velk_mca_base_framework_t velk_grpcomm_base_framework;

/* Opens the components. */
int velk_grpcomm_base_open();
/* Queries every component, initialises each offered module and fills
 * velk_grpcomm. 0, or -13 when no module was offered. */
int velk_grpcomm_base_select();
/* Finalises the modules, restores the direct module and closes the
 * components. */
int velk_grpcomm_base_close();

#endif /* VELK_MCA_GRPCOMM_BASE_H */
