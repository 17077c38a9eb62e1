#include "mca/mca.h"
#include "mca/pgpu/amd/pgpu_amd.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pgpu_amd_module, 20>;
using Parts = duva::pnet::FamilyComponent<&duva_pgpu_amd_family, &mca_pgpu_amd_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pgpu_amd_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pgpu, 1, 0, 0, amd, Parts::open, Parts::close, query, Parts::register_params);

} // extern "C"
