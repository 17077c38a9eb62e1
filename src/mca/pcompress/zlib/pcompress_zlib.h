/*
 * The zlib compression module: deflate at level 9 behind a 4-byte length
 * header.
 */
#ifndef DUVA_MCA_PCOMPRESS_ZLIB_PCOMPRESS_ZLIB_H
#define DUVA_MCA_PCOMPRESS_ZLIB_PCOMPRESS_ZLIB_H

#include "mca/pcompress/pcompress.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_compress_base_module_t duva_pcompress_zlib_module;

#ifdef __cplusplus
}
#endif

#endif
