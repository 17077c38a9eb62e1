/*
 * The "client" transport module, offered to a client that is not a tool (type AND 0x5 equals 0x1).
 */
#ifndef DUVA_MCA_PTL_CLIENT_PTL_CLIENT_H
#define DUVA_MCA_PTL_CLIENT_PTL_CLIENT_H

#include "mca/ptl/ptl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_ptl_module_t duva_ptl_client_module;
DUVA_MCA_COMPONENT_EXPORT extern const duva_ptl_base_component_t mca_ptl_client_component;

#ifdef __cplusplus
}
#endif

#endif
