/*
 * The reachability framework's base: its record and selection.
 */
#ifndef VELK_MCA_VELKREACHABLE_BASE_BASE_H
#define VELK_MCA_VELKREACHABLE_BASE_BASE_H

#include "velk/mca/velkreachable/velkreachable.h"

extern velk_mca_base_framework_t velk_velkreachable_base_framework;

int velk_reachable_base_open(void);
/* Selects the module of the highest priority into velk_reachable and
 * returns its init's result; -13 when no component offers one. */
int velk_reachable_base_select(void);
/* Runs the module's fini, forgets it and closes the components. */
int velk_reachable_base_close(void);

#endif /* VELK_MCA_VELKREACHABLE_BASE_BASE_H */
