// The direct collective component: it offers the core's own module, which
// has no reliable broadcast.
#include "velk/core/grpcomm.h"
#include "velk/core/mca.h"

// Declared ahead of its definition because direct_register passes its address. The extern also
// gives the const object external linkage, which C++ would otherwise deny it, so the framework's
// static component list can refer to it.
extern const velk_mca_base_component_t velk_grpcomm_direct_component;

namespace
{

// Above bmg's default of 50, so by default this module wins each operation that both provide.
int priority = 85;

int direct_register()
{
    velk_mca_base_component_var_register(&velk_grpcomm_direct_component, "priority",
                                         "Priority of the grpcomm direct component",
                                         VELK_MCA_VAR_INT, &priority);
    return 0;
}

int direct_open()
{
    return 0;
}

int direct_close()
{
    return 0;
}

int direct_query(velk_mca_base_module_t **module, int *prio)
{
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_grpcomm_direct_module);
    *prio = priority;
    return 0;
}

} // namespace

const velk_mca_base_component_t velk_grpcomm_direct_component = {
    VELK_MCA_COMPONENT_HEADER("grpcomm", "direct"), direct_open, direct_close, direct_query,
    direct_register};
