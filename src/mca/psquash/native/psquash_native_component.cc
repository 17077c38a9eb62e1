#include "mca/psquash/base/base.h"
#include "mca/psquash/native/psquash_native.h"

namespace
{

int native_open(void)
{
    return DUVA_SUCCESS;
}

int native_close(void)
{
    return DUVA_SUCCESS;
}

int native_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 5;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_psquash_native_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_psquash_base_component_t mca_psquash_native_component = DUVA_MCA_BASE_COMPONENT_INIT(
    psquash, 1, 0, 0, native, native_open, native_close, native_query, nullptr);

} // extern "C"
