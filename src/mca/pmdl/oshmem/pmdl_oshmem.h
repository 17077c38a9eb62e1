/*
 * The oshmem programming-model component: OpenSHMEM. Its jobs are recognised and their application
 * layout recorded; it adds nothing to a child's environment.
 */
#ifndef DUVA_MCA_PMDL_OSHMEM_PMDL_OSHMEM_H
#define DUVA_MCA_PMDL_OSHMEM_PMDL_OSHMEM_H

#include "mca/mca.h"
#include "mca/pmdl/base/pmdl_base_model.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pmdl_model_t duva_pmdl_oshmem_model;
extern duva_pmdl_module_t duva_pmdl_oshmem_module;
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pmdl_oshmem_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PMDL_OSHMEM_PMDL_OSHMEM_H */
