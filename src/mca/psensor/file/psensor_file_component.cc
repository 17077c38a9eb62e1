#include "mca/psensor/file/psensor_file.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_psensor_file_module, 20>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_psensor_file_component = DUVA_MCA_BASE_COMPONENT_INIT(
    psensor, 1, 0, 0, file, duva_psensor_file_open, duva_psensor_file_close, query, nullptr);

} // extern "C"
