/*
 * Offers the slurm module to the prm framework when the environment has SLURM_JOBID, through the
 * query function in its component record.
 */
#include <cstdlib>

#include "mca/mca.h"
#include "mca/prm/slurm/prm_slurm.h"

namespace
{

// Offered only inside a batch job, where SLURM_JOBID names it.
int query(duva_mca_base_module_t **module, int *priority) noexcept
{
    // Only presence counts here; a malformed id is refused later, when the remaining time is
    // asked.
    if (nullptr == getenv("SLURM_JOBID")) {
        *priority = 0;
        *module = nullptr;
        return DUVA_ERROR;
    }
    return duva::mca::offer_module<duva_prm_slurm_module, 50>(module, priority);
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_prm_slurm_component;
const duva_mca_base_component_t mca_prm_slurm_component = DUVA_MCA_BASE_COMPONENT_INIT(
    prm, 1, 0, 0, slurm, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
