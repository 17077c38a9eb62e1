/*
 * Offers the core's radix routing module at priority 70 and passes it the configured tree width.
 * Registration must come before the query, which reads the parameter.
 */
#include "velk/core/routed_modules.h"
#include "velk/mca/routed/radix/routed_radix.h"

namespace
{

int radix_register()
{
    velk_routed_radix_component.radix = 64;
    (void) velk_mca_base_component_var_register(
        &velk_routed_radix_component.super, nullptr, "Radix to be used for routed radix tree",
        VELK_MCA_VAR_INT, &velk_routed_radix_component.radix);
    return VELK_SUCCESS;
}

// A negative radix describes no tree: the component fails rather than
// routing over a tree it cannot build.
int radix_query(velk_mca_base_module_t **module, int *priority)
{
    *module = nullptr;
    *priority = -1;
    // Only negative values are refused; zero passes.
    if (velk_routed_radix_component.radix < 0) {
        return VELK_ERR_BAD_PARAM;
    }
    // Stored during the query itself, so the width is set before the module can be selected.
    velk_routed_radix_width = velk_routed_radix_component.radix;
    *priority = 70;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_routed_radix_module);
    return VELK_SUCCESS;
}

} // namespace

velk_routed_radix_component_t velk_routed_radix_component = {
    {VELK_MCA_COMPONENT_HEADER("routed", "radix"), nullptr, nullptr, radix_query, radix_register},
    64};
