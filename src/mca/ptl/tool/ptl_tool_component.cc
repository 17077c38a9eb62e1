#include "mca/ptl/tool/ptl_tool.h"

#include "mca/ptl/base/base.h"

namespace
{

int tool_query(duva_mca_base_module_t **module, int *priority)
{
    return duva_ptl_base_query_by_type<0x4u, 0x4u, 40, 0>(&duva_ptl_tool_module, module, priority);
}

} // namespace

extern "C" {

// The connect, listener and fork set-up slots are filled by the code that
// builds those steps; until then they stay empty.
duva_ptl_module_t duva_ptl_tool_module = {"tool",  nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr};

const duva_ptl_base_component_t mca_ptl_tool_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(ptl, 2, 0, 0, tool, nullptr, nullptr, tool_query, nullptr), 40};

} // extern "C"
