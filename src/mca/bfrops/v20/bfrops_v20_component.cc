/*
 * The "v20" component of the buffer-operations framework: priority 20, a
 * type table created at open with 32 slots that grows by 16.
 */
#include "mca/bfrops/v20/bfrops_v20.h"

#include "mca/bfrops/base/bfrops_base_oldwire.h"

#include "util/output.h"

namespace
{

int v20_component_open()
{
    DUVA_CONSTRUCT(&mca_bfrops_v20_component.types, duva_pointer_array_t);
    return duva_pointer_array_init(&mca_bfrops_v20_component.types, 32, INT32_MAX, 16);
}

DUVA_OLDWIRE_COMPONENT_SLOTS(v20, duva20)

duva_bfrops_module_t *v20_assign_module()
{
    duva_output_verbose(10, duva_bfrops_base_output, "bfrops:duva20x assigning module");
    return &duva_bfrops_duva20_module;
}

} // namespace

extern "C" {

duva_bfrops_base_component_t mca_bfrops_v20_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v20, v20_component_open, v20_component_close,
                                 v20_component_query, nullptr),
    20,
    {},
    v20_assign_module,
};

} // extern "C"
