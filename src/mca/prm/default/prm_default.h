/*
 * The default prm module: hands every notification to the host's
 * notify_event (duva_prm_host_notify_event) and returns what the host
 * answers: 0 when the host will call back, DUVA_OPERATION_SUCCEEDED when it took the event
 * at once, a failure when it refused. Without a host operation it answers
 * DUVA_ERR_NOT_SUPPORTED.
 */
#ifndef DUVA_MCA_PRM_DEFAULT_PRM_DEFAULT_H
#define DUVA_MCA_PRM_DEFAULT_PRM_DEFAULT_H

#include "mca/mca.h"
#include "mca/prm/prm.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_prm_module_t duva_prm_default_module;

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_prm_default_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PRM_DEFAULT_PRM_DEFAULT_H */
