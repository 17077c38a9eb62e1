#include "mca/ptl/client/ptl_client.h"

#include "mca/ptl/base/base.h"

namespace
{

int client_query(duva_mca_base_module_t **module, int *priority)
{
    return duva_ptl_base_query_by_type<0x5u, 0x1u, 50, 0>(&duva_ptl_client_module, module,
                                                          priority);
}

} // namespace

extern "C" {

// The listener and fork set-up slots are filled by the code that builds
// those steps; until then they stay empty.
duva_ptl_module_t duva_ptl_client_module = {
    "client", nullptr, nullptr, nullptr, nullptr, nullptr, duva_ptl_client_connect_to_peer,
    nullptr,  nullptr, nullptr};

const duva_ptl_base_component_t mca_ptl_client_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(ptl, 2, 0, 0, client, nullptr, nullptr, client_query, nullptr),
    50};

} // extern "C"
