/*
 * The direct routing component: offers the core's direct module.
 */
#ifndef VELK_MCA_ROUTED_DIRECT_ROUTED_DIRECT_H
#define VELK_MCA_ROUTED_DIRECT_ROUTED_DIRECT_H

#include "velk/core/mca.h"

extern velk_mca_base_component_t velk_routed_direct_component;

#endif /* VELK_MCA_ROUTED_DIRECT_ROUTED_DIRECT_H */
