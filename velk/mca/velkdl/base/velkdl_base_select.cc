/*
 * Ties the statically listed loading component to the velk_dl wrappers. The calls go in the order
 * open, select, close: select publishes the winning module in velk_velkdl, and until then the
 * wrappers report that they are not supported.
 */
#include "velk/core/constants.h"
#include "velk/mca/velkdl/base/base.h"
#include "velk/mca/velkdl/dlopen/velkdl_dlopen.h"

namespace
{

const velk_mca_base_component_t *static_components[] = {&velk_velkdl_dlopen_component.super,
                                                        nullptr};

} // namespace

velk_mca_base_framework_t velk_velkdl_base_framework = {
    "velk", "velkdl", "VELK Dynamic Loading", static_components, -1, nullptr};

int velk_dl_base_open(void)
{
    return velk_mca_base_framework_components_open(&velk_velkdl_base_framework);
}

int velk_dl_base_select(void)
{
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    const int rc = velk_mca_base_select("velkdl", velk_velkdl_base_framework.framework_output,
                                        &velk_velkdl_base_framework, &module, &component);
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    velk_velkdl = reinterpret_cast<velk_velkdl_base_module_t *>(module);
    return VELK_SUCCESS;
}

int velk_dl_base_close(void)
{
    // Cleared before the components close, so a later wrapper call gets -8 instead of reaching a
    // closed component.
    velk_velkdl = nullptr;
    return velk_mca_base_framework_components_close(&velk_velkdl_base_framework);
}
