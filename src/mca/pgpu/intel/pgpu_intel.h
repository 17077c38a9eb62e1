/*
 * The intel component of the pgpu framework: Intel GPUs. By default it harvests nothing.
 */
#ifndef DUVA_MCA_PGPU_INTEL_PGPU_INTEL_H
#define DUVA_MCA_PGPU_INTEL_PGPU_INTEL_H

#include "mca/mca.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "mca/pgpu/pgpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pnet_family_t duva_pgpu_intel_family;
extern duva_pgpu_module_t duva_pgpu_intel_module;
/* The component's record, defined in pgpu_intel_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pgpu_intel_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_INTEL_PGPU_INTEL_H */
