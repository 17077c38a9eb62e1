#include "mca/preg/base/base.h"
#include "mca/preg/raw/preg_raw.h"

namespace
{

int raw_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 40;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_preg_raw_module);
    return DUVA_SUCCESS;
}

int raw_open(void)
{
    return DUVA_SUCCESS;
}

int raw_close(void)
{
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_preg_base_component_t mca_preg_raw_component =
    DUVA_MCA_BASE_COMPONENT_INIT(preg, 1, 0, 0, raw, raw_open, raw_close, raw_query, nullptr);

} // extern "C"
