/*
 * Offers the core's local launch table, velk_odls, to component selection. The query accepts in
 * every process and has no failure path, so this component is a candidate wherever it is opened.
 * Opening and closing hold no resources, which means no order between them has to be kept here.
 */
#include "velk/core/constants.h"
#include "velk/core/runtime.h"
#include "velk/mca/odls/default/odls_default.h"

namespace
{

int default_open()
{
    return VELK_SUCCESS;
}

int default_close()
{
    return VELK_SUCCESS;
}

// The fixed priority 10 lets a component that answers with a higher number win. The module handed
// out is the shared velk_odls object itself, not a copy.
int default_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 10;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_odls);
    return VELK_SUCCESS;
}

} // namespace

// The values are positional: after the version and name fields come open, close, query and a null
// register hook.
velk_mca_base_component_t velk_odls_default_component = {2,
                                                         1,
                                                         0,
                                                         "velk",
                                                         3,
                                                         0,
                                                         0,
                                                         "odls",
                                                         2,
                                                         0,
                                                         0,
                                                         "default",
                                                         3,
                                                         0,
                                                         0,
                                                         default_open,
                                                         default_close,
                                                         default_query,
                                                         nullptr};
