#include "mca/mca.h"
#include "mca/pmdl/oshmem/pmdl_oshmem.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pmdl_oshmem_module, 30>;

int register_params();

int close_component()
{
    return duva_pmdl_model_close(&duva_pmdl_oshmem_model);
}

} // namespace

extern "C" {

const duva_mca_base_component_t mca_pmdl_oshmem_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pmdl, 1, 0, 0, oshmem, duva::mca::nothing_to_do, close_component, query, register_params);

} // extern "C"

namespace
{
int register_params()
{
    return duva_pmdl_model_register(&duva_pmdl_oshmem_model, &mca_pmdl_oshmem_component);
}
} // namespace
