#include "mca/mca.h"
#include "mca/pstrg/lustre/pstrg_lustre.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pstrg_lustre_module, 10>;
} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pstrg_lustre_component;
const duva_mca_base_component_t mca_pstrg_lustre_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pstrg, 1, 0, 0, lustre, duva::mca::nothing_to_do,
                                 duva::mca::nothing_to_do, query, duva::mca::nothing_to_do);

} // extern "C"
