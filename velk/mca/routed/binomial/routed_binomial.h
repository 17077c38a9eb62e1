/*
 * The binomial-tree routing component: offers the core's binomial module.
 */
#ifndef VELK_MCA_ROUTED_BINOMIAL_ROUTED_BINOMIAL_H
#define VELK_MCA_ROUTED_BINOMIAL_ROUTED_BINOMIAL_H

#include "velk/core/mca.h"

extern velk_mca_base_component_t velk_routed_binomial_component;

#endif /* VELK_MCA_ROUTED_BINOMIAL_ROUTED_BINOMIAL_H */
