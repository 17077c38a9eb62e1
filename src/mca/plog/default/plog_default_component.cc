#include "mca/plog/default/plog_default.h"
#include "mca/mca.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_plog_default_module, 1>;
} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_default_component;
const duva_mca_base_component_t mca_plog_default_component = DUVA_MCA_BASE_COMPONENT_INIT(
    plog, 1, 0, 0, default, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
