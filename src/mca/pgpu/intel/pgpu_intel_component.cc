#include "mca/mca.h"
#include "mca/pgpu/intel/pgpu_intel.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pgpu_intel_module, 20>;

int open_component()
{
    return duva_pnet_family_open(&duva_pgpu_intel_family);
}

int close_component()
{
    return duva_pnet_family_close(&duva_pgpu_intel_family);
}

int register_params();

} // namespace

extern "C" {

const duva_mca_base_component_t mca_pgpu_intel_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pgpu, 1, 0, 0, intel, open_component, close_component, query, register_params);

} // extern "C"

namespace
{
int register_params()
{
    return duva_pnet_family_register(&duva_pgpu_intel_family, &mca_pgpu_intel_component);
}
} // namespace
