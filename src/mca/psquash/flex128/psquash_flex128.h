/*
 * The "flex128" squash codec: zigzag for signed codes, then seven bits a
 * byte, least significant group first, a whole ninth byte when needed.
 */
#ifndef DUVA_MCA_PSQUASH_FLEX128_PSQUASH_FLEX128_H
#define DUVA_MCA_PSQUASH_FLEX128_PSQUASH_FLEX128_H

#include "mca/psquash/psquash.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_psquash_base_module_t duva_flex128_module;

#ifdef __cplusplus
}
#endif

#endif
