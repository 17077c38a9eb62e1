#include "mca/psquash/base/base.h"
#include "mca/psquash/native/psquash_native.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_psquash_native_module, 5>;
} // namespace

extern "C" {

const duva_psquash_base_component_t mca_psquash_native_component = DUVA_MCA_BASE_COMPONENT_INIT(
    psquash, 1, 0, 0, native, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
