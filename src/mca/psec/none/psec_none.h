/*
 * The none psec module: an empty credential that every check accepts. The
 * component opens only when the psec selection parameter names "none", so
 * a process never falls back to it unasked.
 */
#ifndef DUVA_MCA_PSEC_NONE_PSEC_NONE_H
#define DUVA_MCA_PSEC_NONE_PSEC_NONE_H

#include "mca/mca.h"
#include "mca/psec/psec.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_psec_module_t duva_none_module;

/* The component's record, defined in psec_none_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_psec_base_component_t mca_psec_none_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSEC_NONE_PSEC_NONE_H */
