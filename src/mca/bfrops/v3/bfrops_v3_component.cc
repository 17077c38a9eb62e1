/*
 * The component record of wire version "v3".
 */
#include "mca/bfrops/v3/bfrops_v3.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

DUVA_BFROPS_TABLE_COMPONENT(v3, duva3, 40, 32, "bfrops:duva3x assigning module")
