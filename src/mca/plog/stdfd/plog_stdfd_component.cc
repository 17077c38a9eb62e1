#include "mca/mca.h"
#include "mca/plog/stdfd/plog_stdfd.h"

namespace
{

int stdfd_open(void)
{
    return DUVA_SUCCESS;
}

int stdfd_close(void)
{
    return DUVA_SUCCESS;
}

int stdfd_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 5;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_plog_stdfd_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_plog_stdfd_component;
const duva_mca_base_component_t mca_plog_stdfd_component = DUVA_MCA_BASE_COMPONENT_INIT(
    plog, 1, 0, 0, stdfd, stdfd_open, stdfd_close, stdfd_query, nullptr);

} // extern "C"
