#include "mca/ptl/server/ptl_server.h"

#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"

namespace
{

int server_query(duva_mca_base_module_t **module, int *priority)
{
    return duva_ptl_base_query_by_type<0x6u, 0x2u, 30, -1>(&duva_ptl_server_module, module,
                                                           priority);
}

// Applies the listening attributes, then sets the listener up.
duva_status_t server_setup_listener(duva_info_t info[], size_t ninfo)
{
    duva_status_t rc = duva_ptl_base_apply_listener_info(info, ninfo, true);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva_ptl_base_setup_listener();
}

} // namespace

extern "C" {

duva_ptl_module_t duva_ptl_server_module = {"server",
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            duva_ptl_base_connect_to_peer,
                                            nullptr,
                                            server_setup_listener,
                                            duva_ptl_base_setup_fork};

const duva_ptl_base_component_t mca_ptl_server_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(ptl, 2, 0, 0, server, nullptr, nullptr, server_query, nullptr),
    30};

} // extern "C"
