/*
 * The installation-directory component holding the build-time values: the
 * usual layout below the build's installation prefix, with its references
 * left for the framework to expand.
 */
#ifndef VELK_MCA_VELKINSTALLDIRS_CONFIG_VELKINSTALLDIRS_CONFIG_H
#define VELK_MCA_VELKINSTALLDIRS_CONFIG_VELKINSTALLDIRS_CONFIG_H

#include "velk/mca/velkinstalldirs/velkinstalldirs.h"

extern velk_velkinstalldirs_base_component_t velk_velkinstalldirs_config_component;

#endif /* VELK_MCA_VELKINSTALLDIRS_CONFIG_VELKINSTALLDIRS_CONFIG_H */
