/*
 * Wire version "v21": the base encoding shared with the newer
 * versions for data types 1 to 44, integers of fixed width in network byte
 * order, plus the older records DUVA_MODEX and DUVA_INFO_ARRAY.
 */
#ifndef DUVA_MCA_BFROPS_V21_BFROPS_V21_H
#define DUVA_MCA_BFROPS_V21_BFROPS_V21_H

#include "mca/bfrops/bfrops.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_EXPORT extern duva_bfrops_base_component_t mca_bfrops_v21_component;
DUVA_EXPORT extern duva_bfrops_module_t duva_bfrops_duva21_module;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V21_BFROPS_V21_H */
