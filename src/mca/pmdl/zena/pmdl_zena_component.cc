#include "mca/mca.h"
#include "mca/pmdl/zena/pmdl_zena.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pmdl_zena_module, 55>;
using Parts = duva::pmdl::ModelComponent<&duva_pmdl_zena_model, &mca_pmdl_zena_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pmdl_zena_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pmdl, 1, 0, 0, zena, duva::mca::nothing_to_do, Parts::close, query, Parts::register_params);

} // extern "C"
