/*
 * Builds the server module's slot table and offers it to processes whose type AND 0x6 equals 0x2.
 */
#include "mca/ptl/server/ptl_server.h"

#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"

extern "C" {

constinit duva_ptl_module_t duva_ptl_server_module = duva::ptl::module(
    "server", duva_ptl_base_connect_to_peer, duva::ptl::listen<true>, duva_ptl_base_setup_fork);

} // extern "C"

DUVA_PTL_COMPONENT(server, duva_ptl_server_module, 0x6u, 0x2u, 30, -1);
