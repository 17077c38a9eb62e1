#include "mca/mca.h"
#include "mca/pstrg/lustre/pstrg_lustre.h"

namespace
{

int lustre_open(void)
{
    return DUVA_SUCCESS;
}

int lustre_close(void)
{
    return DUVA_SUCCESS;
}

int lustre_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 10;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_pstrg_lustre_module);
    return DUVA_SUCCESS;
}

int lustre_register(void)
{
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pstrg_lustre_component;
const duva_mca_base_component_t mca_pstrg_lustre_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pstrg, 1, 0, 0, lustre, lustre_open, lustre_close, lustre_query, lustre_register);

} // extern "C"
