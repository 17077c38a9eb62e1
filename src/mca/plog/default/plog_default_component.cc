#include "mca/plog/default/plog_default.h"
#include "mca/mca.h"

namespace
{

int default_open(void)
{
    return DUVA_SUCCESS;
}

int default_close(void)
{
    return DUVA_SUCCESS;
}

int default_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 1;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_plog_default_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_default_component;
const duva_mca_base_component_t mca_plog_default_component = DUVA_MCA_BASE_COMPONENT_INIT(
    plog, 1, 0, 0, default, default_open, default_close, default_query, nullptr);

} // extern "C"
