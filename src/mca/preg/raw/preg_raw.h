/*
 * The "raw" regular-expression module: "raw:" followed by the unchanged
 * input.
 */
#ifndef DUVA_MCA_PREG_RAW_PREG_RAW_H
#define DUVA_MCA_PREG_RAW_PREG_RAW_H

#include "mca/preg/preg.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_preg_base_module_t duva_preg_raw_module;

#ifdef __cplusplus
}
#endif

#endif
