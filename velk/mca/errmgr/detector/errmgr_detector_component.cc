/*
 * Describes the detector to the component framework: its tunable values, and the condition under
 * which it offers its module. Registration fills in the defaults, query reads the priority, and
 * the detector takes the period and time-out when it is enabled.
 */
#include "velk/core/records.h"
#include "velk/core/runtime.h"
#include "velk/mca/errmgr/detector/errmgr_detector.h"

namespace
{

int detector_register()
{
    velk_errmgr_detector_component_t &c = velk_errmgr_detector_component;
    // The defaults are stored before the fields' addresses are registered as variables, so
    // registration starts from valid values.
    c.priority = (0 != (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON)) ? 1005 : 0;
    c.heartbeat_period = 5.0;
    c.heartbeat_timeout = 10.0;
    velk_mca_base_component_var_register(&c.super, "priority",
                                         "Priority of the detector errmgr component",
                                         VELK_MCA_VAR_INT, &c.priority);
    velk_mca_base_component_var_register(
        &c.super, "heartbeat_period", "Set heartbeat period for ring detector in errmgr component",
        VELK_MCA_VAR_DOUBLE, &c.heartbeat_period);
    velk_mca_base_component_var_register(
        &c.super, "heartbeat_timeout",
        "Set heartbeat timeout for ring detector in errmgr component", VELK_MCA_VAR_DOUBLE,
        &c.heartbeat_timeout);
    return 0;
}

int detector_open()
{
    return 0;
}

int detector_close()
{
    return 0;
}

int detector_query(velk_mca_base_module_t **module, int *priority)
{
    // Both fault tolerance and the daemon role are needed. Otherwise the null module and priority
    // -1 keep the detector out of the selection, whatever priority was configured.
    if (!velk_enable_ft || 0 == (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON)) {
        *module = nullptr;
        *priority = -1;
        return -1;
    }
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_errmgr_detector_module);
    *priority = velk_errmgr_detector_component.priority;
    return 0;
}

} // namespace

velk_errmgr_detector_component_t velk_errmgr_detector_component = {
    {VELK_MCA_COMPONENT_HEADER("errmgr", "detector"), detector_open, detector_close, detector_query,
     detector_register},
    0,
    5.0,
    10.0};
