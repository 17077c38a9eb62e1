/*
 * Declares the preg component that offers the native regular-expression module.
 */
#include "mca/preg/base/base.h"
#include "mca/preg/native/preg_native.h"

DUVA_MCA_MODULE_COMPONENT(preg, 1, native, duva_preg_native_module, 50, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, nullptr);
