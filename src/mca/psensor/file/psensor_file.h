/*
 * The file sensor: a process that asked to be watched with
 * "duva.monitor.fmon" names a file that should keep changing, in its size
 * ("duva.monitor.fsize"), its access time ("duva.monitor.faccess") or its
 * modification time ("duva.monitor.fmod"), checked every
 * "duva.monitor.ftime" seconds. After "duva.monitor.fdrop" checks in a row
 * without a change (a count of 0 counts as 1) it raises DUVA_MONITOR_FILE_ALERT
 * once and stops watching. A change never raises the alert.
 *
 * The file is looked at with the server's rights on the process's behalf,
 * so a path the process's user could not reach is refused.
 */
#ifndef DUVA_MCA_PSENSOR_FILE_PSENSOR_FILE_H
#define DUVA_MCA_PSENSOR_FILE_PSENSOR_FILE_H

#include "mca/mca.h"
#include "mca/psensor/psensor.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_psensor_base_module_t duva_psensor_file_module;

/* The component's open and close: the tracker list. */
int duva_psensor_file_open(void) DUVA_NOEXCEPT;
int duva_psensor_file_close(void) DUVA_NOEXCEPT;

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_psensor_file_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSENSOR_FILE_PSENSOR_FILE_H */
