#include "mca/mca.h"
#include "mca/pstrg/vfs/pstrg_vfs.h"

namespace
{

int vfs_open(void)
{
    return DUVA_SUCCESS;
}

int vfs_close(void)
{
    return DUVA_SUCCESS;
}

int vfs_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 0;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_pstrg_vfs_module);
    return DUVA_SUCCESS;
}

int vfs_register(void)
{
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pstrg_vfs_component;
const duva_mca_base_component_t mca_pstrg_vfs_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pstrg, 1, 0, 0, vfs, vfs_open, vfs_close, vfs_query, vfs_register);

} // extern "C"
