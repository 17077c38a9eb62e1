/*
 * Offers the slurm module at priority 50, above env's 1, when three conditions hold: the process
 * is a daemon, SLURM_JOBID is set to whatever value, and a master URI was given. Otherwise the
 * query declines with priority -1.
 */
#include <cstdlib>

#include "velk/core/records.h"
#include "velk/mca/ess/slurm/ess_slurm.h"

namespace
{

int slurm_open()
{
    return VELK_SUCCESS;
}

int slurm_close()
{
    return VELK_SUCCESS;
}

// Only a daemon of a Slurm job that knows how to reach its master.
int slurm_query(velk_mca_base_module_t **module, int *priority)
{
    if (0 != (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON) &&
        nullptr != getenv("SLURM_JOBID") && nullptr != velk_ess_base_master_uri) {
        *priority = 50;
        *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_ess_slurm_module);
        return VELK_SUCCESS;
    }
    *priority = -1;
    *module = nullptr;
    return VELK_ERROR;
}

} // namespace

velk_mca_base_component_t velk_ess_slurm_component = {
    VELK_MCA_COMPONENT_HEADER("ess", "slurm"), slurm_open, slurm_close, slurm_query, nullptr};
