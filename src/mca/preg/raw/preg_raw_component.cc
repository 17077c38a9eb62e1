/*
 * Declares the component that offers the raw module to the preg framework.
 */
#include "mca/preg/base/base.h"
#include "mca/preg/raw/preg_raw.h"

DUVA_MCA_MODULE_COMPONENT(preg, 1, raw, duva_preg_raw_module, 40, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, nullptr);
