/*
 * Holds the selected propagation module's function table and runs its life cycle. Open clears the
 * table, select fills it and calls init, and close calls finalize and clears it again, so they
 * must run in that order.
 */
#include "velk/mca/propagate/base/propagate_base.h"

#include "velk/core/runtime.h"
#include "velk/mca/propagate/prperror/propagate_prperror.h"

velk_propagate_base_module_t velk_propagate = {};

namespace
{

const velk_mca_base_component_t *static_components[] = {&velk_propagate_prperror_component.super,
                                                        nullptr};

} // namespace

velk_mca_base_framework_t velk_propagate_base_framework = {
    "velk", "propagate", "VELK Error Propagation", static_components, 0, nullptr};

int velk_propagate_base_open()
{
    velk_propagate = {};
    return velk_mca_base_framework_components_open(&velk_propagate_base_framework);
}

int velk_propagate_base_select()
{
    // The table stays empty here although success is returned; users must check an entry for null
    // before calling it.
    if (!velk_enable_ft) {
        return VELK_SUCCESS;
    }
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    if (VELK_SUCCESS != velk_mca_base_select("propagate",
                                             velk_propagate_base_framework.framework_output,
                                             &velk_propagate_base_framework, &module, &component) ||
        nullptr == module || nullptr == component) {
        return VELK_ERROR;
    }
    // Copied before init runs, so after a failed init the table is still filled and close will
    // call finalize.
    velk_propagate = *reinterpret_cast<velk_propagate_base_module_t *>(module);
    if (nullptr != velk_propagate.init && VELK_SUCCESS != velk_propagate.init()) {
        return VELK_ERROR;
    }
    return VELK_SUCCESS;
}

int velk_propagate_base_close()
{
    if (nullptr != velk_propagate.finalize) {
        velk_propagate.finalize();
    }
    velk_propagate = {};
    return velk_mca_base_framework_components_close(&velk_propagate_base_framework);
}
