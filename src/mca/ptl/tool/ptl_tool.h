/*
 * The "tool" transport module, offered to any process with the tool bit, launchers included.
 */
#ifndef DUVA_MCA_PTL_TOOL_PTL_TOOL_H
#define DUVA_MCA_PTL_TOOL_PTL_TOOL_H

#include "mca/ptl/ptl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_ptl_module_t duva_ptl_tool_module;
DUVA_MCA_COMPONENT_EXPORT extern const duva_ptl_base_component_t mca_ptl_tool_component;

#ifdef __cplusplus
}
#endif

#endif
