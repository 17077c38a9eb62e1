/*
 * The "server" transport module, offered to a server that is not a tool (type AND 0x6 equals 0x2).
 */
#ifndef DUVA_MCA_PTL_SERVER_PTL_SERVER_H
#define DUVA_MCA_PTL_SERVER_PTL_SERVER_H

#include "mca/ptl/ptl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_ptl_module_t duva_ptl_server_module;
DUVA_MCA_COMPONENT_EXPORT extern const duva_ptl_base_component_t mca_ptl_server_component;

#ifdef __cplusplus
}
#endif

#endif
