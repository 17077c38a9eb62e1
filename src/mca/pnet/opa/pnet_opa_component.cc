/*
 * Joins the opa family description and its module table through the shared component macro.
 */
#include "mca/pnet/opa/pnet_opa.h"

DUVA_PNET_FAMILY_COMPONENT(pnet, opa, duva_pnet_opa_family, duva_opa_module, 10);
