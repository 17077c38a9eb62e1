/*
 * The "v12" component of the buffer-operations framework: priority 5, a
 * type table that the module fills at init.
 */
#include "mca/bfrops/v12/bfrops_v12.h"

#include "mca/bfrops/base/bfrops_base_oldwire.h"

namespace
{

int v12_component_open()
{
    DUVA_CONSTRUCT(&mca_bfrops_v12_component.types, duva_pointer_array_t);
    return DUVA_SUCCESS;
}

DUVA_OLDWIRE_COMPONENT_SLOTS(v12, duva12)

duva_bfrops_module_t *v12_assign_module()
{
    return &duva_bfrops_duva12_module;
}

} // namespace

extern "C" {

duva_bfrops_base_component_t mca_bfrops_v12_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v12, v12_component_open, v12_component_close,
                                 v12_component_query, nullptr),
    5,
    {},
    v12_assign_module,
};

} // extern "C"
