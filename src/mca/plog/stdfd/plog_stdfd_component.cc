/*
 * Defines the component record that offers the stdfd module to plog.
 */
#include "mca/plog/stdfd/plog_stdfd.h"

DUVA_MCA_MODULE_COMPONENT(plog, 1, stdfd, duva_plog_stdfd_module, 5, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, nullptr);
