#include "mca/mca.h"
#include "mca/pnet/opa/pnet_opa.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_opa_module, 10>;
using Parts = duva::pnet::FamilyComponent<&duva_pnet_opa_family, &mca_pnet_opa_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pnet_opa_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pnet, 1, 0, 0, opa, Parts::open, Parts::close, query, Parts::register_params);

} // extern "C"
