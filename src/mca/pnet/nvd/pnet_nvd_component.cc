#include "mca/mca.h"
#include "mca/pnet/nvd/pnet_nvd.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pnet_nvd_module, 10>;
using Parts = duva::pnet::FamilyComponent<&duva_pnet_nvd_family, &mca_pnet_nvd_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pnet_nvd_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pnet, 1, 0, 0, nvd, Parts::open, Parts::close, query, Parts::register_params);

} // extern "C"
