#include "mca/pstat/test/pstat_test.h"

namespace
{

int test_component_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 20;
    *module = reinterpret_cast<duva_mca_base_module_t *>(
        const_cast<duva_pstat_base_module_t *>(&duva_pstat_test_module));
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_pstat_base_component_t mca_pstat_test_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pstat, 1, 0, 0, test, nullptr, nullptr, test_component_query, nullptr);

} // extern "C"
