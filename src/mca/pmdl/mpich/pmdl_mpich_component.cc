#include "mca/mca.h"
#include "mca/pmdl/mpich/pmdl_mpich.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pmdl_mpich_module, 40>;

int register_params();

int close_component()
{
    return duva_pmdl_model_close(&duva_pmdl_mpich_model);
}

} // namespace

extern "C" {

const duva_mca_base_component_t mca_pmdl_mpich_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pmdl, 1, 0, 0, mpich, duva::mca::nothing_to_do, close_component, query, register_params);

} // extern "C"

namespace
{
int register_params()
{
    return duva_pmdl_model_register(&duva_pmdl_mpich_model, &mca_pmdl_mpich_component);
}
} // namespace
