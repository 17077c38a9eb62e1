/*
 * Offers the routing-table module at priority 50, above the weighted component's 1, so that it
 * wins when both are available. Open and close have nothing to set up or tear down.
 */
#include "velk/core/constants.h"
#include "velk/mca/velkreachable/netlink/velkreachable_netlink.h"

namespace
{

int netlink_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 50;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_velkreachable_netlink_module);
    return VELK_SUCCESS;
}

int noop()
{
    return VELK_SUCCESS;
}

} // namespace

velk_mca_base_component_t velk_velkreachable_netlink_component = {
    2, 1,         0, "velk", 3, 0,    0,    "velkreachable", 2,      0,
    0, "netlink", 3, 0,      0, noop, noop, netlink_query,   nullptr};
