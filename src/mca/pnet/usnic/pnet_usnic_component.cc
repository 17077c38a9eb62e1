/*
 * Joins the usnic family description and its module table through the shared component macro.
 */
#include "mca/pnet/usnic/pnet_usnic.h"

DUVA_PNET_FAMILY_COMPONENT(pnet, usnic, duva_pnet_usnic_family, duva_pnet_usnic_module, 10);
