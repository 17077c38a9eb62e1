/*
 * The component record of wire version "v41".
 */
#include "mca/bfrops/v41/bfrops_v41.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

DUVA_BFROPS_TABLE_COMPONENT(v41, duva41, 58, 50, "bfrops:duva41 assigning module")
