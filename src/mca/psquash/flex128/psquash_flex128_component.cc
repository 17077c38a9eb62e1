#include "mca/psquash/base/base.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_flex128_module, 20>;
} // namespace

extern "C" {

const duva_psquash_base_component_t mca_psquash_flex128_component = DUVA_MCA_BASE_COMPONENT_INIT(
    psquash, 1, 0, 0, flex128, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
