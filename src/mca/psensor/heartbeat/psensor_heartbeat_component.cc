#include "mca/psensor/heartbeat/psensor_heartbeat.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_psensor_heartbeat_module, 5>;
} // namespace

extern "C" {

const duva_mca_base_component_t mca_psensor_heartbeat_component =
    DUVA_MCA_BASE_COMPONENT_INIT(psensor, 1, 0, 0, heartbeat, duva_psensor_heartbeat_open,
                                 duva_psensor_heartbeat_close, query, nullptr);

} // extern "C"
