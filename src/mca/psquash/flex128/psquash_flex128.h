/*
 * The "flex128" squash codec: zigzag for signed codes, then seven bits a
 * byte, least significant group first, a whole ninth byte when needed.
 */
#ifndef DUVA_MCA_PSQUASH_FLEX128_PSQUASH_FLEX128_H
#define DUVA_MCA_PSQUASH_FLEX128_PSQUASH_FLEX128_H

#include "mca/psquash/psquash.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in psquash_flex128_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_psquash_flex128_component;

extern duva_psquash_base_module_t duva_flex128_module;

#ifdef __cplusplus
}
#endif

#endif
