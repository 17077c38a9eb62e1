/*
 * The file-movement framework's base: its record, open, selection and
 * close.
 */
#ifndef VELK_MCA_FILEM_BASE_BASE_H
#define VELK_MCA_FILEM_BASE_BASE_H

#include "velk/core/filem_base.h"
#include "velk/core/mca.h"

extern velk_mca_base_framework_t velk_filem_base_framework;

int velk_filem_base_open(void);
/* Copies the selected module into velk_filem and runs its module_init
 * (failure: -1). Without a component offering one, the "none" table stays
 * and 0 is returned. */
int velk_filem_base_select(void);
/* Runs velk_filem's module_finalize, puts the "none" table back and closes
 * the components. */
int velk_filem_base_close(void);

#endif /* VELK_MCA_FILEM_BASE_BASE_H */
