/*
 * Ties the heartbeat sensor's module to its tracker-list open and close.
 */
#include "mca/psensor/heartbeat/psensor_heartbeat.h"

DUVA_MCA_MODULE_COMPONENT(psensor, 1, heartbeat, duva_psensor_heartbeat_module, 5,
                          duva_psensor_heartbeat_open, duva_psensor_heartbeat_close, nullptr);
