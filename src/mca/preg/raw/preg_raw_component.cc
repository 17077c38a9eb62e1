#include "mca/preg/base/base.h"
#include "mca/preg/raw/preg_raw.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_preg_raw_module, 40>;
} // namespace

extern "C" {

const duva_preg_base_component_t mca_preg_raw_component = DUVA_MCA_BASE_COMPONENT_INIT(
    preg, 1, 0, 0, raw, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
