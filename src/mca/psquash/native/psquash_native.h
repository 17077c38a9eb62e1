/*
 * The "native" squash codec: every integer at its in-memory width, most
 * significant byte first.
 */
#ifndef DUVA_MCA_PSQUASH_NATIVE_PSQUASH_NATIVE_H
#define DUVA_MCA_PSQUASH_NATIVE_PSQUASH_NATIVE_H

#include "mca/psquash/psquash.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in psquash_native_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_psquash_native_component;

extern duva_psquash_base_module_t duva_psquash_native_module;

#ifdef __cplusplus
}
#endif

#endif
