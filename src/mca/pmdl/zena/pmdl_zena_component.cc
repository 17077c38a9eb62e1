/*
 * Defines the zena component's record at priority 55, above mpich's 40.
 */
#include "mca/pmdl/zena/pmdl_zena.h"

DUVA_PMDL_MODEL_COMPONENT(zena, duva_pmdl_zena_model, duva_pmdl_zena_module, 55);
