/*
 * The "compress" regular-expression module: the input compressed by the
 * selected compression module, in the byte form "blob:", NUL,
 * "component=zlib:", NUL, "size=N:", NUL and the N bytes of the block.
 */
#ifndef DUVA_MCA_PREG_COMPRESS_PREG_COMPRESS_H
#define DUVA_MCA_PREG_COMPRESS_PREG_COMPRESS_H

#include "mca/preg/preg.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in preg_compress_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_preg_compress_component;

extern duva_preg_base_module_t duva_preg_compress_module;

#ifdef __cplusplus
}
#endif

#endif
