/*
 * Ties the lustre module table to its pstrg component record.
 */
#include "mca/pstrg/lustre/pstrg_lustre.h"

DUVA_MCA_MODULE_COMPONENT(pstrg, 1, lustre, duva_pstrg_lustre_module, 10, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, duva::mca::nothing_to_do);
