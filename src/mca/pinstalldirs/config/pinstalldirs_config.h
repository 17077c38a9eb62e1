/*
 * The config component of pinstalldirs: the installation layout fixed when
 * the library was built (cmake/DuvaInstallLayout.cmake). Its prefix is the
 * one the library's own location gives at init; the other entries are
 * references ("${prefix}/etc", "${exec_prefix}/lib") that the base expands,
 * or absolute directories where the build configured them so.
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
