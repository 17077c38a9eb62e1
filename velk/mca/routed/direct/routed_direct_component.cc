/*
 * Offers the core's direct routing module at priority 0, so any component answering with a higher
 * number is preferred to it.
 */
#include "velk/core/routed_modules.h"
#include "velk/mca/routed/direct/routed_direct.h"

namespace
{

int direct_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 0;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_routed_direct_module);
    return VELK_SUCCESS;
}

} // namespace

velk_mca_base_component_t velk_routed_direct_component = {
    VELK_MCA_COMPONENT_HEADER("routed", "direct"), nullptr, nullptr, direct_query, nullptr};
