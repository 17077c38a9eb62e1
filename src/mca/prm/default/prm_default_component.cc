/*
 * Declares the component that offers the default module to the prm framework.
 */
#include "mca/prm/default/prm_default.h"

DUVA_MCA_MODULE_COMPONENT(prm, 1, default, duva_prm_default_module, 5, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, nullptr);
