/*
 * The environment-services component for daemons started by Slurm: the
 * daemon's rank is its base rank plus the Slurm node id, its node name the
 * Slurm node name.
 */
#ifndef VELK_MCA_ESS_SLURM_ESS_SLURM_H
#define VELK_MCA_ESS_SLURM_ESS_SLURM_H

#include "velk/core/ess_base.h"

extern velk_mca_base_component_t velk_ess_slurm_component;
extern velk_ess_base_module_t velk_ess_slurm_module;

#endif /* VELK_MCA_ESS_SLURM_ESS_SLURM_H */
