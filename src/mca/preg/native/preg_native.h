/*
 * The native regular-expression module ("duva"): "duva[...]" texts that
 * group node names by prefix, number width and suffix, and ranks by ranges.
 */
#ifndef DUVA_MCA_PREG_NATIVE_PREG_NATIVE_H
#define DUVA_MCA_PREG_NATIVE_PREG_NATIVE_H

#include "mca/preg/preg.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_preg_base_module_t duva_preg_native_module;

#ifdef __cplusplus
}
#endif

#endif
