/*
 * The "compress" regular-expression module: the input compressed by the
 * selected compression module, in the byte form "blob:", NUL,
 * "component=zlib:", NUL, "size=N:", NUL and the N bytes of the block.
 */
#ifndef DUVA_MCA_PREG_COMPRESS_PREG_COMPRESS_H
#define DUVA_MCA_PREG_COMPRESS_PREG_COMPRESS_H

#include "mca/preg/preg.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_preg_base_module_t duva_preg_compress_module;

#ifdef __cplusplus
}
#endif

#endif
