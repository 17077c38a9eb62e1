/*
 * Offers the core's binomial routing module at the fixed priority 30; the query never declines,
 * and there are no other hooks.
 */
#include "velk/core/routed_modules.h"
#include "velk/mca/routed/binomial/routed_binomial.h"

namespace
{

int binomial_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 30;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_routed_binomial_module);
    return VELK_SUCCESS;
}

} // namespace

velk_mca_base_component_t velk_routed_binomial_component = {
    VELK_MCA_COMPONENT_HEADER("routed", "binomial"), nullptr, nullptr, binomial_query, nullptr};
