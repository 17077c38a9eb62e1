/*
 * The output-forwarding framework's base: its record, open, selection and
 * close.
 */
#ifndef VELK_MCA_IOF_BASE_BASE_H
#define VELK_MCA_IOF_BASE_BASE_H

#include "velk/mca/iof/iof.h"

extern velk_mca_base_framework_t velk_iof_base_framework;

int velk_iof_base_open(void);
/* Copies the best module into velk_iof and runs its init: -13 when no
 * component offers a module, -43 as init gave it, another failure of init
 * logged and returned. */
int velk_iof_base_select(void);
/* Runs the module's finalize and closes the components. */
int velk_iof_base_close(void);

#endif /* VELK_MCA_IOF_BASE_BASE_H */
