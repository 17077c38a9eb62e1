/*
 * The zlib compression module: deflate at level 9 behind a 4-byte length
 * header.
 */
#ifndef DUVA_MCA_PCOMPRESS_ZLIB_PCOMPRESS_ZLIB_H
#define DUVA_MCA_PCOMPRESS_ZLIB_PCOMPRESS_ZLIB_H

#include "mca/pcompress/pcompress.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in pcompress_zlib_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pcompress_zlib_component;

extern duva_compress_base_module_t duva_pcompress_zlib_module;

#ifdef __cplusplus
}
#endif

#endif
