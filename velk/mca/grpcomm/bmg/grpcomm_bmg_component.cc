/*
 * Offers the bmg module to the collective framework, but only when fault tolerance is enabled.
 * Registration sets the priority that the query later reports, so a changed parameter affects
 * selection only if it is in place before the query.
 */
#include "velk/core/runtime.h"
#include "velk/mca/grpcomm/bmg/grpcomm_bmg.h"

namespace
{

int bmg_register()
{
    velk_grpcomm_bmg_component.priority = 50;
    velk_mca_base_component_var_register(&velk_grpcomm_bmg_component.super, "priority",
                                         "Priority of the grpcomm bmg component", VELK_MCA_VAR_INT,
                                         &velk_grpcomm_bmg_component.priority);
    return 0;
}

int bmg_open()
{
    return 0;
}

int bmg_close()
{
    return 0;
}

// Only with fault tolerance is a reliable broadcast wanted.
int bmg_query(velk_mca_base_module_t **module, int *priority)
{
    if (!velk_enable_ft) {
        *module = nullptr;
        *priority = 0;
        // The nonzero status makes selection skip this component before the module's init, so no
        // broadcast receive is posted.
        return -1;
    }
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_grpcomm_bmg_module);
    *priority = velk_grpcomm_bmg_component.priority;
    return 0;
}

} // namespace

velk_grpcomm_bmg_component_t velk_grpcomm_bmg_component = {
    {VELK_MCA_COMPONENT_HEADER("grpcomm", "bmg"), bmg_open, bmg_close, bmg_query, bmg_register},
    50};
