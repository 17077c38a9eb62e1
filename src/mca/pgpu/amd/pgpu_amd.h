/*
 * The amd component of the pgpu framework: AMD GPUs. By default it harvests nothing.
 */
#ifndef DUVA_MCA_PGPU_AMD_PGPU_AMD_H
#define DUVA_MCA_PGPU_AMD_PGPU_AMD_H

#include "mca/mca.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "mca/pgpu/pgpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pnet_family_t duva_pgpu_amd_family;
extern duva_pgpu_module_t duva_pgpu_amd_module;
/* The component's record, defined in pgpu_amd_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pgpu_amd_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_AMD_PGPU_AMD_H */
