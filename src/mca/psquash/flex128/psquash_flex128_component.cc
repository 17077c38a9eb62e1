/*
 * Ties the flex128 codec's module to the psquash framework; opening and closing need no work.
 */
#include "mca/psquash/base/base.h"
#include "mca/psquash/flex128/psquash_flex128.h"

DUVA_MCA_MODULE_COMPONENT(psquash, 1, flex128, duva_flex128_module, 20, duva::mca::nothing_to_do,
                          duva::mca::nothing_to_do, nullptr);
