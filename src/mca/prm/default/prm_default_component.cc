#include "mca/mca.h"
#include "mca/prm/default/prm_default.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_prm_default_module, 5>;
} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_prm_default_component;
const duva_mca_base_component_t mca_prm_default_component = DUVA_MCA_BASE_COMPONENT_INIT(
    prm, 1, 0, 0, default, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
