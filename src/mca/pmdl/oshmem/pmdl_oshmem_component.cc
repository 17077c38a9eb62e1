/*
 * Defines the oshmem component's record at priority 30, below mpich's 40.
 */
#include "mca/pmdl/oshmem/pmdl_oshmem.h"

DUVA_PMDL_MODEL_COMPONENT(oshmem, duva_pmdl_oshmem_model, duva_pmdl_oshmem_module, 30);
