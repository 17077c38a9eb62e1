#include "server/server_host.h"

extern "C" {

duva_server_module_t duva_host_server = {};

void duva_server_host_install(const duva_server_module_t *module) noexcept
{
    duva_host_server = (nullptr == module) ? duva_server_module_t{} : *module;
}

} // extern "C"
