#include "server/server_host.h"

#include "event/duva_event_server.h"
#include "mca/pnet/pnet.h"
#include "mca/prm/prm.h"

extern "C" {

duva_server_module_t duva_host_server = {};

void duva_server_host_install(const duva_server_module_t *module) noexcept
{
    duva_host_server = (nullptr == module) ? duva_server_module_t{} : *module;
    // The event layer calls the two operations it needs directly.
    duva_event_server.notify_event = duva_host_server.notify_event;
    duva_event_server.register_events = duva_host_server.register_events;
    // The resource-manager framework's default module hands events there.
    duva_prm_host_notify_event = duva_host_server.notify_event;
    // A server's own fabric calls go there when no fabric component takes them.
    duva_pnet_host_fabric = duva_host_server.fabric;
}

} // extern "C"
