/*
 * The zena programming-model component: the maker family's MPI library. Its jobs name "zena" (or a
 * release from "zena5" on) as their programming model; their processes get the library's sizes,
 * ranks and application layout, and its parameter files are passed on.
 */
#ifndef DUVA_MCA_PMDL_ZENA_PMDL_ZENA_H
#define DUVA_MCA_PMDL_ZENA_PMDL_ZENA_H

#include "mca/mca.h"
#include "mca/pmdl/base/pmdl_base_model.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_pmdl_model_t duva_pmdl_zena_model;
extern duva_pmdl_module_t duva_pmdl_zena_module;
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pmdl_zena_component;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PMDL_ZENA_PMDL_ZENA_H */
