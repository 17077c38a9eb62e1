/*
 * The heartbeat sensor: a process that asked to be watched with
 * "duva.monitor.mbeat" sends one empty message on tag 1 at least every
 * "duva.monitor.btime" seconds; an interval that passes without one raises
 * DUVA_MONITOR_HEARTBEAT_ALERT to the process's namespace (or the range
 * "duva.range" names), once until the process beats again.
 */
#ifndef DUVA_MCA_PSENSOR_HEARTBEAT_PSENSOR_HEARTBEAT_H
#define DUVA_MCA_PSENSOR_HEARTBEAT_PSENSOR_HEARTBEAT_H

#include "mca/mca.h"
#include "mca/psensor/psensor.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_psensor_base_module_t duva_psensor_heartbeat_module;

/* The component's open and close: the tracker list. */
int duva_psensor_heartbeat_open(void) DUVA_NOEXCEPT;
int duva_psensor_heartbeat_close(void) DUVA_NOEXCEPT;

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_psensor_heartbeat_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSENSOR_HEARTBEAT_PSENSOR_HEARTBEAT_H */
