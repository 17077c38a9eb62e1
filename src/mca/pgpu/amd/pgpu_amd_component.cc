/*
 * Ties the amd family and its module table into one component record.
 */
#include "mca/pgpu/amd/pgpu_amd.h"

DUVA_PNET_FAMILY_COMPONENT(pgpu, amd, duva_pgpu_amd_family, duva_pgpu_amd_module, 20);
