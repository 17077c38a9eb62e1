#include "mca/psquash/base/base.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{

int flex128_open(void)
{
    return DUVA_SUCCESS;
}

int flex128_close(void)
{
    return DUVA_SUCCESS;
}

int flex128_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 20;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_flex128_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_psquash_base_component_t mca_psquash_flex128_component = DUVA_MCA_BASE_COMPONENT_INIT(
    psquash, 1, 0, 0, flex128, flex128_open, flex128_close, flex128_query, nullptr);

} // extern "C"
