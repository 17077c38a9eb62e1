/*
 * The installation-directory framework's base: its record, open and close.
 */
#ifndef VELK_MCA_VELKINSTALLDIRS_BASE_BASE_H
#define VELK_MCA_VELKINSTALLDIRS_BASE_BASE_H

#include "velk/mca/velkinstalldirs/velkinstalldirs.h"

extern velk_mca_base_framework_t velk_velkinstalldirs_base_framework;

/* Opens the components, fills every unset entry of velk_install_dirs from
 * the first component (in list order) that knows it, and expands each
 * entry in set-up mode. 0, or the components' open status. */
int velk_velkinstalldirs_base_open(void);
/* Frees the entries and closes the components. */
int velk_velkinstalldirs_base_close(void);

#endif /* VELK_MCA_VELKINSTALLDIRS_BASE_BASE_H */
