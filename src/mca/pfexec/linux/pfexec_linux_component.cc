#include "mca/pfexec/base/base.h"
#include "mca/pfexec/linux/pfexec_linux.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pfexec_linux_module, 10>;
} // namespace

extern "C" {

const duva_pfexec_base_component_t mca_pfexec_linux_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pfexec, 2, 0, 0, linux, nullptr, nullptr, query, nullptr);

} // extern "C"
