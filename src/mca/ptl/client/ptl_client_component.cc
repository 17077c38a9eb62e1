#include "mca/ptl/client/ptl_client.h"

#include "mca/ptl/base/base.h"

extern "C" {

// The listener and fork set-up slots are filled by the code that builds
// those steps; until then they stay empty.
constinit duva_ptl_module_t duva_ptl_client_module =
    duva::ptl::module("client", duva_ptl_client_connect_to_peer, nullptr, nullptr);

} // extern "C"

DUVA_PTL_COMPONENT(client, duva_ptl_client_module, 0x5u, 0x1u, 50, 0);
