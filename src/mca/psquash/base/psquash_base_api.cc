#include "mca/psquash/psquash.h"

extern "C" {

duva_psquash_base_module_t duva_psquash = {};

} // extern "C"
