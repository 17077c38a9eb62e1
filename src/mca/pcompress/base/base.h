/*
 * The pcompress framework: its record, parameters, open, select and close.
 * Select copies the module of the highest-priority component into
 * duva_compress; until then the table answers "unavailable".
 */
#ifndef DUVA_MCA_PCOMPRESS_BASE_BASE_H
#define DUVA_MCA_PCOMPRESS_BASE_BASE_H

#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/mca.h"
#include "mca/pcompress/pcompress.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duva_mca_base_component_t duva_compress_base_component_t;

DUVA_INTERNAL_EXPORT extern duva_mca_base_framework_t duva_pcompress_base_framework;

/* Once: installs the best component's module into duva_compress (its init
 * runs first; a failure is returned). 0 also when no component is found:
 * the table then keeps answering "unavailable". */
int duva_compress_base_select(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PCOMPRESS_BASE_BASE_H */
