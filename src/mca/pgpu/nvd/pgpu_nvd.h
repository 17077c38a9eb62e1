/*
 * The nvd component of the pgpu framework: NVIDIA GPUs. It passes the CUDA and NCCL variables to
 * the job's processes.
 */
#ifndef DUVA_MCA_PGPU_NVD_PGPU_NVD_H
#define DUVA_MCA_PGPU_NVD_PGPU_NVD_H

#include "mca/mca.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "mca/pgpu/pgpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pnet_family_t duva_pgpu_nvd_family;
extern duva_pgpu_module_t duva_pgpu_nvd_module;
/* The component's record, defined in pgpu_nvd_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pgpu_nvd_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_NVD_PGPU_NVD_H */
