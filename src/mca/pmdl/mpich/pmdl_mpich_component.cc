/*
 * Defines the mpich component's record at priority 40, between oshmem and zena.
 */
#include "mca/pmdl/mpich/pmdl_mpich.h"

DUVA_PMDL_MODEL_COMPONENT(mpich, duva_pmdl_mpich_model, duva_pmdl_mpich_module, 40);
