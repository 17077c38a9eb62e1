#include "server/core/server_host.h"

#include "event/duva_event_server.h"
#include "mca/pnet/pnet.h"
#include "mca/plog/default/plog_default.h"
#include "mca/prm/prm.h"

namespace
{

// The host's log operation as the default logging module calls it: the
// host always answers through the callback.
duva_status_t host_log(const duva_proc_t *source, const duva_info_t data[], size_t ndata,
                       const duva_info_t directives[], size_t ndirs, duva_op_fn_t cbfunc,
                       void *cbdata)
{
    duva_server_log_fn_t log = duva_host_server.log;
    if (nullptr == log) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    log(source, data, ndata, directives, ndirs, cbfunc, cbdata);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_server_module_t duva_host_server = {};

void duva_server_host_install(const duva_server_module_t *module) noexcept
{
    duva_host_server = (nullptr == module) ? duva_server_module_t{} : *module;
    // The event layer calls the operations it needs directly.
    duva_event_server.notify_event = duva_host_server.notify_event;
    duva_event_server.register_events = duva_host_server.register_events;
    duva_event_server.query = duva_host_server.query;
    duva_event_server.allocate = duva_host_server.allocate;
    duva_event_server.job_control = duva_host_server.job_control;
    duva_event_server.monitor = duva_host_server.monitor;
    // The resource-manager framework's default module hands events there.
    duva_prm_host_notify_event = duva_host_server.notify_event;
    // A server's own fabric calls go there when no fabric component takes them.
    duva_pnet_host_fabric = duva_host_server.fabric;
    // The default logging module hands log requests to the host's log.
    duva_plog_default_host_log = (nullptr == duva_host_server.log) ? nullptr : host_log;
}

} // extern "C"
