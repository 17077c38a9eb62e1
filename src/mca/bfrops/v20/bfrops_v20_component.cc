/*
 * The "v20" component of the buffer-operations framework: priority 20, a
 * type table created at open with 32 slots that grows by 16.
 */
#include "mca/bfrops/v20/bfrops_v20.h"

#include "mca/bfrops/base/bfrops_base_oldwire.h"

DUVA_OLDWIRE_COMPONENT(v20, duva20, 20, 32, "bfrops:duva20x assigning module")
