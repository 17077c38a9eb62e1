/*
 * Defines the component record that offers the default module to plog.
 */
#include "mca/plog/default/plog_default.h"

DUVA_MCA_MODULE_COMPONENT(plog, 1, default, duva_plog_default_module, 1, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, nullptr);
