/*
 * Provides three routing modules that share two forwarders to velk_routed. The service's slots are
 * read at each call, so a later replacement is followed; an empty slot yields success or zero
 * routes.
 */
#include "velk/core/routed_modules.h"

namespace
{

int route_lost(const velk_process_name_t *name)
{
    return nullptr == velk_routed.route_lost ? VELK_SUCCESS : velk_routed.route_lost(name);
}

int num_routes()
{
    return nullptr == velk_routed.num_routes ? 0 : velk_routed.num_routes();
}

} // namespace

velk_routed_module_t velk_routed_radix_module = {route_lost, num_routes};
velk_routed_module_t velk_routed_binomial_module = {route_lost, num_routes};
velk_routed_module_t velk_routed_direct_module = {route_lost, num_routes};
int velk_routed_radix_width = 0;
