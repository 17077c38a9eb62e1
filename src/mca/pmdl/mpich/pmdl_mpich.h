/*
 * The mpich programming-model component: the MPICH library. Its processes get the process-manager
 * rank and size variables and their local rank and count.
 */
#ifndef DUVA_MCA_PMDL_MPICH_PMDL_MPICH_H
#define DUVA_MCA_PMDL_MPICH_PMDL_MPICH_H

#include "mca/mca.h"
#include "mca/pmdl/base/pmdl_base_model.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pmdl_model_t duva_pmdl_mpich_model;
extern duva_pmdl_module_t duva_pmdl_mpich_module;
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pmdl_mpich_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PMDL_MPICH_PMDL_MPICH_H */
