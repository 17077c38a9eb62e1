/*
 * Makes the prperror module available when fault tolerance is on and the process is a daemon or
 * the master; otherwise the query declines with no module and priority -1. The priority it answers
 * with is a registered parameter, so registration comes before the query.
 */
#include "velk/core/runtime.h"
#include "velk/mca/propagate/prperror/propagate_prperror.h"

namespace
{

int prperror_register()
{
    // The default is stored before the variable is registered on this same field.
    velk_propagate_prperror_component.priority = 1000;
    velk_mca_base_component_var_register(&velk_propagate_prperror_component.super, "priority",
                                         "Priority of the prperror propagate component",
                                         VELK_MCA_VAR_INT,
                                         &velk_propagate_prperror_component.priority);
    return 0;
}

int prperror_open()
{
    return 0;
}

int prperror_close()
{
    return 0;
}

int prperror_query(velk_mca_base_module_t **module, int *priority)
{
    const uint32_t roles = VELK_PROC_TYPE_DAEMON | VELK_PROC_TYPE_MASTER;
    // Either role bit is enough.
    if (!velk_enable_ft || 0 == (velk_process_info.proc_type & roles)) {
        *module = nullptr;
        *priority = -1;
        return -1;
    }
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_propagate_prperror_module);
    *priority = velk_propagate_prperror_component.priority;
    return 0;
}

} // namespace

velk_propagate_prperror_component_t velk_propagate_prperror_component = {
    {VELK_MCA_COMPONENT_HEADER("propagate", "prperror"), prperror_open, prperror_close,
     prperror_query, prperror_register},
    1000};
