/*
 * The env component of pinstalldirs: installation directories named by the
 * "duva.prefix" attribute and by the environment variables DUVA_PREFIX ...
 * DUVA_PKGINCLUDEDIR. Its values point into the attribute or the
 * environment; they are not copies.
 */
#ifndef DUVA_MCA_PINSTALLDIRS_ENV_PINSTALLDIRS_ENV_H
#define DUVA_MCA_PINSTALLDIRS_ENV_PINSTALLDIRS_ENV_H

#include "mca/pinstalldirs/pinstalldirs.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_COMPONENT_EXPORT extern duva_pinstalldirs_base_component_t mca_pinstalldirs_env_component;

#ifdef __cplusplus
}
#endif

#endif
