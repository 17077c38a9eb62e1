/*
 * The routing modules the routing components offer: radix tree, binomial
 * tree and direct routing. In this core every daemon reaches every other
 * directly, so the three differ only in name; each forwards to the routing
 * service velk_routed.
 */
#ifndef VELK_CORE_ROUTED_MODULES_H
#define VELK_CORE_ROUTED_MODULES_H

#include "velk/core/runtime.h"

extern velk_routed_module_t velk_routed_radix_module;
extern velk_routed_module_t velk_routed_binomial_module;
extern velk_routed_module_t velk_routed_direct_module;

/* The radix of the tree the radix module was given (0 before). */
extern int velk_routed_radix_width;

#endif /* VELK_CORE_ROUTED_MODULES_H */
