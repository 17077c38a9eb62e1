#include "mca/mca.h"
#include "mca/pstrg/vfs/pstrg_vfs.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pstrg_vfs_module, 0>;
} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pstrg_vfs_component;
const duva_mca_base_component_t mca_pstrg_vfs_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pstrg, 1, 0, 0, vfs, duva::mca::nothing_to_do,
                                 duva::mca::nothing_to_do, query, duva::mca::nothing_to_do);

} // extern "C"
