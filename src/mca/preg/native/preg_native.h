/*
 * The native regular-expression module ("duva"): "duva[...]" texts that
 * group node names by prefix, number width and suffix, and ranks by ranges.
 */
#ifndef DUVA_MCA_PREG_NATIVE_PREG_NATIVE_H
#define DUVA_MCA_PREG_NATIVE_PREG_NATIVE_H

#include "mca/preg/preg.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in preg_native_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_preg_native_component;

extern duva_preg_base_module_t duva_preg_native_module;

#ifdef __cplusplus
}
#endif

#endif
