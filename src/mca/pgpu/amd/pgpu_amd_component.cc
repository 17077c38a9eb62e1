#include "mca/mca.h"
#include "mca/pgpu/amd/pgpu_amd.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pgpu_amd_module, 20>;

int open_component()
{
    return duva_pnet_family_open(&duva_pgpu_amd_family);
}

int close_component()
{
    return duva_pnet_family_close(&duva_pgpu_amd_family);
}

int register_params();

} // namespace

extern "C" {

const duva_mca_base_component_t mca_pgpu_amd_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pgpu, 1, 0, 0, amd, open_component, close_component, query, register_params);

} // extern "C"

namespace
{
int register_params()
{
    return duva_pnet_family_register(&duva_pgpu_amd_family, &mca_pgpu_amd_component);
}
} // namespace
