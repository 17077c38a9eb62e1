#include "mca/preg/base/base.h"
#include "mca/preg/native/preg_native.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_preg_native_module, 50>;
} // namespace

extern "C" {

const duva_preg_base_component_t mca_preg_native_component = DUVA_MCA_BASE_COMPONENT_INIT(
    preg, 1, 0, 0, native, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
