#include "mca/mca.h"
#include "mca/pnet/usnic/pnet_usnic.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pnet_usnic_module, 10>;
using Parts = duva::pnet::FamilyComponent<&duva_pnet_usnic_family, &mca_pnet_usnic_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pnet_usnic_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pnet, 1, 0, 0, usnic, Parts::open, Parts::close, query, Parts::register_params);

} // extern "C"
