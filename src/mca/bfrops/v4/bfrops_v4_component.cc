/*
 * The component record of wire version "v4".
 */
#include "mca/bfrops/v4/bfrops_v4.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

DUVA_BFROPS_TABLE_COMPONENT(v4, duva4, 50, 42, "bfrops:duva4 assigning module")
