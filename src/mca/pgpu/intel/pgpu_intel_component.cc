/*
 * Ties the intel family and its module table into one component record.
 */
#include "mca/pgpu/intel/pgpu_intel.h"

DUVA_PNET_FAMILY_COMPONENT(pgpu, intel, duva_pgpu_intel_family, duva_pgpu_intel_module, 20);
