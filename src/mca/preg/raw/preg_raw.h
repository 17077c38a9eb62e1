/*
 * The "raw" regular-expression module: "raw:" followed by the unchanged
 * input.
 */
#ifndef DUVA_MCA_PREG_RAW_PREG_RAW_H
#define DUVA_MCA_PREG_RAW_PREG_RAW_H

#include "mca/preg/preg.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in preg_raw_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_preg_raw_component;

extern duva_preg_base_module_t duva_preg_raw_module;

#ifdef __cplusplus
}
#endif

#endif
