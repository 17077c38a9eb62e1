/*
 * Offers the velkd error manager to processes whose type has the daemon bit set. For others the
 * query returns an error with a null module and priority -1, so the module is not a candidate
 * there.
 */
#include "velk/core/records.h"
#include "velk/mca/errmgr/velkd/errmgr_velkd.h"

namespace
{

int velkd_register()
{
    // Written before registration, so that registering again starts from the default of 1000.
    velk_errmgr_velkd_component.priority = 1000;
    velk_mca_base_component_var_register(&velk_errmgr_velkd_component.super, "priority",
                                         "Priority of the velkd errmgr component", VELK_MCA_VAR_INT,
                                         &velk_errmgr_velkd_component.priority);
    return 0;
}

int velkd_open()
{
    return 0;
}

int velkd_close()
{
    return 0;
}

int velkd_query(velk_mca_base_module_t **module, int *priority)
{
    if (0 == (velk_process_info.proc_type & VELK_PROC_TYPE_DAEMON)) {
        *module = nullptr;
        *priority = -1;
        return -1;
    }
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_errmgr_velkd_module);
    *priority = velk_errmgr_velkd_component.priority;
    return 0;
}

} // namespace

velk_errmgr_velkd_component_t velk_errmgr_velkd_component = {
    {VELK_MCA_COMPONENT_HEADER("errmgr", "velkd"), velkd_open, velkd_close, velkd_query,
     velkd_register},
    1000};
