/*
 * Offers the core's env module to daemons at priority 1, low enough for a more specific component,
 * such as slurm at 50, to win. Other processes get no module, priority -1 and an error.
 */
#include "velk/core/records.h"
#include "velk/mca/ess/env/ess_env.h"

namespace
{

int env_open()
{
    return VELK_SUCCESS;
}

int env_close()
{
    return VELK_SUCCESS;
}

int env_query(velk_mca_base_module_t **module, int *priority)
{
    if (0 != (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON)) {
        *priority = 1;
        *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_ess_env_module);
        return VELK_SUCCESS;
    }
    *priority = -1;
    *module = nullptr;
    return VELK_ERROR;
}

} // namespace

velk_mca_base_component_t velk_ess_env_component = {VELK_MCA_COMPONENT_HEADER("ess", "env"),
                                                    env_open, env_close, env_query, nullptr};
