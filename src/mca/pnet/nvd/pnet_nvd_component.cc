/*
 * Joins the nvd family description and its module table through the shared component macro.
 */
#include "mca/pnet/nvd/pnet_nvd.h"

DUVA_PNET_FAMILY_COMPONENT(pnet, nvd, duva_pnet_nvd_family, duva_pnet_nvd_module, 10);
