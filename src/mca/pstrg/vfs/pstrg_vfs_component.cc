/*
 * Ties the vfs module table to its pstrg component record.
 */
#include "mca/pstrg/vfs/pstrg_vfs.h"

DUVA_MCA_MODULE_COMPONENT(pstrg, 1, vfs, duva_pstrg_vfs_module, 0, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, duva::mca::nothing_to_do);
