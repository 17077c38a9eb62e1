/*
 * The component record of the "hydra" personality.
 */
#ifndef VELK_MCA_SCHIZO_HYDRA_SCHIZO_HYDRA_COMPONENT_H
#define VELK_MCA_SCHIZO_HYDRA_SCHIZO_HYDRA_COMPONENT_H

#include "velk/core/mca.h"

extern velk_mca_base_component_t velk_schizo_hydra_component;

#endif /* VELK_MCA_SCHIZO_HYDRA_SCHIZO_HYDRA_COMPONENT_H */
