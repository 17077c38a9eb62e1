/*
 * The weighted reachability component and its module, which rates each
 * pair of interfaces from their addresses alone: the same IPv4 network is
 * best, two IPv4 networks can reach each other through a router, and
 * different families cannot.
 */
#ifndef VELK_MCA_VELKREACHABLE_WEIGHTED_VELKREACHABLE_WEIGHTED_H
#define VELK_MCA_VELKREACHABLE_WEIGHTED_VELKREACHABLE_WEIGHTED_H

#include "velk/mca/velkreachable/velkreachable.h"

extern velk_mca_base_component_t velk_velkreachable_weighted_component;
extern velk_reachable_base_module_t velk_reachable_weighted_module;

/* The weight of a path of the given quality between interfaces of
 * bandwidths b1 and b2: the integer part of quality * (min(b1, b2) +
 * 1 / (|b1 - b2| + 1)). */
int velk_reachable_weight(int quality, uint32_t b1, uint32_t b2);

#endif /* VELK_MCA_VELKREACHABLE_WEIGHTED_VELKREACHABLE_WEIGHTED_H */
