/*
 * The component record of wire version "v41".
 */
#include "mca/bfrops/v41/bfrops_v41.h"

#include "mca/bfrops/base/bfrops_base_internal.h"

extern "C" {

static int component_open()
{
    DUVA_CONSTRUCT(&mca_bfrops_v41_component.types, duva_pointer_array_t);
    duva_pointer_array_init(&mca_bfrops_v41_component.types, 50, INT32_MAX, 16);
    return DUVA_SUCCESS;
}

static int component_close()
{
    DUVA_DESTRUCT(&mca_bfrops_v41_component.types);
    return DUVA_SUCCESS;
}

static int component_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = mca_bfrops_v41_component.priority;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_bfrops_duva41_module);
    return DUVA_SUCCESS;
}

static duva_bfrops_module_t *assign_module()
{
    DUVA_BFROPS_DEBUG(10, "bfrops:duva41 assigning module");
    return &duva_bfrops_duva41_module;
}

duva_bfrops_base_component_t mca_bfrops_v41_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v41, component_open, component_close,
                                 component_query, nullptr),
    58,
    {},
    assign_module};

} // extern "C"
