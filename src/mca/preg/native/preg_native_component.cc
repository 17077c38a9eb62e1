#include "mca/preg/base/base.h"
#include "mca/preg/native/preg_native.h"

namespace
{

int native_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 50;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_preg_native_module);
    return DUVA_SUCCESS;
}

int native_open(void)
{
    return DUVA_SUCCESS;
}

int native_close(void)
{
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_preg_base_component_t mca_preg_native_component = DUVA_MCA_BASE_COMPONENT_INIT(
    preg, 1, 0, 0, native, native_open, native_close, native_query, nullptr);

} // extern "C"
