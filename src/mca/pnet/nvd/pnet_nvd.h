/*
 * The nvd component of the pnet framework: the InfiniBand fabric of the maker family's adapters
 * (and of its GPU maker's). It passes the communication libraries' variables (UCX, HCOLL, UCC,
 * SHARP, NCCL) to the job's processes.
 */
#ifndef DUVA_MCA_PNET_NVD_PNET_NVD_H
#define DUVA_MCA_PNET_NVD_PNET_NVD_H

#include "mca/mca.h"
#include "mca/pnet/base/pnet_base_family.h"
#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pnet_family_t duva_pnet_nvd_family;
extern duva_pnet_module_t duva_pnet_nvd_module;
/* The component's record, defined in pnet_nvd_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pnet_nvd_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PNET_NVD_PNET_NVD_H */
