#include "mca/mca.h"
#include "mca/plog/stdfd/plog_stdfd.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_plog_stdfd_module, 5>;
} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_stdfd_component;
const duva_mca_base_component_t mca_plog_stdfd_component = DUVA_MCA_BASE_COMPONENT_INIT(
    plog, 1, 0, 0, stdfd, duva::mca::nothing_to_do, duva::mca::nothing_to_do, query, nullptr);

} // extern "C"
