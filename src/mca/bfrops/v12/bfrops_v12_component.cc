/*
 * The "v12" component of the buffer-operations framework: priority 5, a
 * type table that the module fills at init.
 */
#include "mca/bfrops/v12/bfrops_v12.h"

#include "mca/bfrops/base/bfrops_base_oldwire.h"

DUVA_OLDWIRE_COMPONENT(v12, duva12, 5, 0, nullptr)
