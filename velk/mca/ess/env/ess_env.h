/*
 * The environment-services component for daemons the master starts itself:
 * it offers the core's "env" module to daemons.
 */
#ifndef VELK_MCA_ESS_ENV_ESS_ENV_H
#define VELK_MCA_ESS_ENV_ESS_ENV_H

#include "velk/core/ess_base.h"

extern velk_mca_base_component_t velk_ess_env_component;

#endif /* VELK_MCA_ESS_ENV_ESS_ENV_H */
