/*
 * Builds the component record that offers the linux module's operations for selection.
 */
#include "mca/pfexec/base/base.h"
#include "mca/pfexec/linux/pfexec_linux.h"

DUVA_MCA_MODULE_COMPONENT(pfexec, 2, linux, duva_pfexec_linux_module, 10, nullptr, nullptr,
                          nullptr);
