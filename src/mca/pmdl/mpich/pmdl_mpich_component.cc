#include "mca/mca.h"
#include "mca/pmdl/mpich/pmdl_mpich.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pmdl_mpich_module, 40>;
using Parts = duva::pmdl::ModelComponent<&duva_pmdl_mpich_model, &mca_pmdl_mpich_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pmdl_mpich_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pmdl, 1, 0, 0, mpich, duva::mca::nothing_to_do, Parts::close, query, Parts::register_params);

} // extern "C"
