#include "mca/mca.h"
#include "mca/pmdl/zena/pmdl_zena.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pmdl_zena_module, 55>;

int register_params();

int close_component()
{
    return duva_pmdl_model_close(&duva_pmdl_zena_model);
}

} // namespace

extern "C" {

const duva_mca_base_component_t mca_pmdl_zena_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pmdl, 1, 0, 0, zena, duva::mca::nothing_to_do, close_component, query, register_params);

} // extern "C"

namespace
{
int register_params()
{
    return duva_pmdl_model_register(&duva_pmdl_zena_model, &mca_pmdl_zena_component);
}
} // namespace
