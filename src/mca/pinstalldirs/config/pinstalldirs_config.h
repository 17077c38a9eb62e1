/*
 * The config component of pinstalldirs: the installation directories fixed
 * when the library was built. Entries that follow from others are given as
 * references ("${prefix}/etc") that the base expands.
 */
#ifndef DUVA_MCA_PINSTALLDIRS_CONFIG_PINSTALLDIRS_CONFIG_H
#define DUVA_MCA_PINSTALLDIRS_CONFIG_PINSTALLDIRS_CONFIG_H

#include "mca/pinstalldirs/pinstalldirs.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_COMPONENT_EXPORT extern duva_pinstalldirs_base_component_t
    mca_pinstalldirs_config_component;

#ifdef __cplusplus
}
#endif

#endif
