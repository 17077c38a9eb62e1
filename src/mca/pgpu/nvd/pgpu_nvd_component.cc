/*
 * Ties the nvd family and its module table into one component record.
 */
#include "mca/pgpu/nvd/pgpu_nvd.h"

DUVA_PNET_FAMILY_COMPONENT(pgpu, nvd, duva_pgpu_nvd_family, duva_pgpu_nvd_module, 10);
