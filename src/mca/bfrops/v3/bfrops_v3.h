/*
 * Wire version "v3": the base encoding shared with the newer
 * versions for data types 1 to 46, integers of fixed width in network byte
 * order, plus the older records DUVA_MODEX and DUVA_INFO_ARRAY.
 */
#ifndef DUVA_MCA_BFROPS_V3_BFROPS_V3_H
#define DUVA_MCA_BFROPS_V3_BFROPS_V3_H

#include "mca/bfrops/bfrops.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_EXPORT extern duva_bfrops_base_component_t mca_bfrops_v3_component;
DUVA_EXPORT extern duva_bfrops_module_t duva_bfrops_duva3_module;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_V3_BFROPS_V3_H */
