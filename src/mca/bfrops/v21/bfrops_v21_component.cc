/*
 * The component record of wire version "v21".
 */
#include "mca/bfrops/v21/bfrops_v21.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

DUVA_BFROPS_TABLE_COMPONENT(v21, duva21, 30, 32, "bfrops:duva21x assigning module")
