#include "mca/mca.h"
#include "mca/pgpu/nvd/pgpu_nvd.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pgpu_nvd_module, 10>;
using Parts = duva::pnet::FamilyComponent<&duva_pgpu_nvd_family, &mca_pgpu_nvd_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pgpu_nvd_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pgpu, 1, 0, 0, nvd, Parts::open, Parts::close, query, Parts::register_params);

} // extern "C"
