#include "mca/pstat/test/pstat_test.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pstat_test_module, 20>;
} // namespace

extern "C" {

const duva_pstat_base_component_t mca_pstat_test_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pstat, 1, 0, 0, test, nullptr, nullptr, query, nullptr);

} // extern "C"
