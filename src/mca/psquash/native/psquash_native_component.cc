/*
 * Ties the native codec's module table to its psquash component record.
 */
#include "mca/psquash/base/base.h"
#include "mca/psquash/native/psquash_native.h"

DUVA_MCA_MODULE_COMPONENT(psquash, 1, native, duva_psquash_native_module, 5,
                          duva::mca::nothing_to_do, duva::mca::nothing_to_do, nullptr);
