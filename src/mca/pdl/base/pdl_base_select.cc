/*
 * Picks the pdl module and publishes it, with its component, in the globals the wrappers read. The
 * framework must be open, as its component list is searched.
 */
#include "mca/pdl/base/base.h"

#include "mca/base/base.h"

extern "C" int duva_pdl_base_select(void) noexcept
{
    duva_mca_base_module_t *best_module = nullptr;
    const duva_mca_base_component_t *best_component = nullptr;
    if (DUVA_SUCCESS != duva_mca_base_select("pdl", duva_pdl_base_framework.framework_output,
                                             &duva_pdl_base_framework.framework_components,
                                             &best_module, &best_component, nullptr)) {
        return DUVA_ERROR;
    }
    // The cast relies on the standard record being the first member of duva_pdl_base_component_t.
    duva_pdl_base_selected_component = reinterpret_cast<duva_pdl_base_component_t *>(
        const_cast<duva_mca_base_component_t *>(best_component));
    duva_pdl = reinterpret_cast<duva_pdl_base_module_t *>(best_module);
    return DUVA_SUCCESS;
}
