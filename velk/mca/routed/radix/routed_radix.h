/*
 * The radix-tree routing component: offers the core's radix module with the
 * radix of its parameter.
 */
#ifndef VELK_MCA_ROUTED_RADIX_ROUTED_RADIX_H
#define VELK_MCA_ROUTED_RADIX_ROUTED_RADIX_H

#include "velk/core/mca.h"

typedef struct {
    velk_mca_base_component_t super;
    /* The tree's radix: parameter routed_radix, default 64. */
    int radix;
} velk_routed_radix_component_t;

extern velk_routed_radix_component_t velk_routed_radix_component;

#endif /* VELK_MCA_ROUTED_RADIX_ROUTED_RADIX_H */
