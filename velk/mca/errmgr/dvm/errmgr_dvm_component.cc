/*
 * Offers the dvm error manager to processes whose type has the master bit set. Others get a null
 * module, priority -1 and an error return from the query.
 */
#include "velk/core/records.h"
#include "velk/mca/errmgr/dvm/errmgr_dvm.h"

namespace
{

int dvm_register()
{
    // The default is written before the variable is registered, so registering again starts from
    // 1000 and not from an earlier setting.
    velk_errmgr_dvm_component.priority = 1000;
    velk_mca_base_component_var_register(&velk_errmgr_dvm_component.super, "priority",
                                         "Priority of the dvm errmgr component", VELK_MCA_VAR_INT,
                                         &velk_errmgr_dvm_component.priority);
    return 0;
}

int dvm_open()
{
    return 0;
}

int dvm_close()
{
    return 0;
}

int dvm_query(velk_mca_base_module_t **module, int *priority)
{
    if (0 == (velk_process_info.proc_type & VELK_PROC_TYPE_MASTER)) {
        *module = nullptr;
        *priority = -1;
        return -1;
    }
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_errmgr_dvm_module);
    *priority = velk_errmgr_dvm_component.priority;
    return 0;
}

} // namespace

velk_errmgr_dvm_component_t velk_errmgr_dvm_component = {
    {VELK_MCA_COMPONENT_HEADER("errmgr", "dvm"), dvm_open, dvm_close, dvm_query, dvm_register},
    1000};
