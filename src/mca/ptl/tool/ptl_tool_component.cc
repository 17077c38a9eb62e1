/*
 * Builds the tool module, like the server's but with listen<false>, and offers it wherever bit 0x4
 * is set.
 */
#include "mca/ptl/tool/ptl_tool.h"

#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"

extern "C" {

constinit duva_ptl_module_t duva_ptl_tool_module = duva::ptl::module(
    "tool", duva_ptl_base_connect_to_peer, duva::ptl::listen<false>, duva_ptl_base_setup_fork);

} // extern "C"

DUVA_PTL_COMPONENT(tool, duva_ptl_tool_module, 0x4u, 0x4u, 40, 0);
