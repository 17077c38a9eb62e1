/*
 * Keeps the ess framework's record and the active module table, velk_ess. Open must come before
 * select, which copies the winning module into the table; close empties the table again.
 */
#include "velk/mca/ess/base/base.h"
#include "velk/mca/ess/env/ess_env.h"
#include "velk/mca/ess/slurm/ess_slurm.h"

namespace
{

// The null entry ends the list, so new components go before it.
const velk_mca_base_component_t *static_components[] = {&velk_ess_slurm_component,
                                                        &velk_ess_env_component, nullptr};

} // namespace

velk_mca_base_framework_t velk_ess_base_framework = {
    "velk", "ess", "VELK Environment-Specific Services", static_components, -1, nullptr};

velk_ess_base_module_t velk_ess = {nullptr, nullptr, nullptr};

int velk_ess_base_open(void)
{
    // The start-up values are read first because components depend on them: the slurm query, for
    // one, tests velk_ess_base_master_uri.
    velk_ess_base_params_read();
    return velk_mca_base_framework_components_open(&velk_ess_base_framework);
}

int velk_ess_base_select(void)
{
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    const int rc = velk_mca_base_select("ess", velk_ess_base_framework.framework_output,
                                        &velk_ess_base_framework, &module, &component);
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    velk_ess = *reinterpret_cast<velk_ess_base_module_t *>(module);
    return VELK_SUCCESS;
}

int velk_ess_base_close(void)
{
    // The table is emptied before the components close, so it no longer points to their functions.
    velk_ess = {nullptr, nullptr, nullptr};
    velk_ess_base_params_free();
    return velk_mca_base_framework_components_close(&velk_ess_base_framework);
}
