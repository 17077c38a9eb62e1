/*
 * The installation-directory component that reads the VELK_PREFIX ...
 * VELK_PKGINCLUDEDIR environment variables.
 */
#ifndef VELK_MCA_VELKINSTALLDIRS_ENV_VELKINSTALLDIRS_ENV_H
#define VELK_MCA_VELKINSTALLDIRS_ENV_VELKINSTALLDIRS_ENV_H

#include "velk/mca/velkinstalldirs/velkinstalldirs.h"

extern velk_velkinstalldirs_base_component_t velk_velkinstalldirs_env_component;

#endif /* VELK_MCA_VELKINSTALLDIRS_ENV_VELKINSTALLDIRS_ENV_H */
