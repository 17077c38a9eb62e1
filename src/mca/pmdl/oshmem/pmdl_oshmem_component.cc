#include "mca/mca.h"
#include "mca/pmdl/oshmem/pmdl_oshmem.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pmdl_oshmem_module, 30>;
using Parts = duva::pmdl::ModelComponent<&duva_pmdl_oshmem_model, &mca_pmdl_oshmem_component>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_pmdl_oshmem_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pmdl, 1, 0, 0, oshmem, duva::mca::nothing_to_do, Parts::close, query, Parts::register_params);

} // extern "C"
