/*
 * Compression: one process-wide compressor for byte blocks and texts. A
 * compressed block is the uncompressed length as a 32-bit integer in host
 * byte order, read back as signed, followed by one zlib stream.
 *
 * The API table duva_compress starts out with functions that answer
 * "unavailable" (false) and receives the selected module's functions during
 * runtime initialisation; it is only read afterwards.
 */
#ifndef DUVA_MCA_PCOMPRESS_PCOMPRESS_H
#define DUVA_MCA_PCOMPRESS_PCOMPRESS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the length header in front of every compressed block. */
#define DUVA_COMPRESS_HEADER_SIZE 4

typedef duva_status_t (*duva_compress_base_module_init_fn_t)(void);
typedef void (*duva_compress_base_module_finalize_fn_t)(void);

/* Compresses `size` bytes. True: *outbytes is a new block of *nbytes bytes
 * (header included) that the caller frees. False: nothing was handed back
 * (input below the limit, no gain, or an error); the caller keeps the data
 * uncompressed. */
typedef bool (*duva_compress_compress_fn_t)(const uint8_t *inbytes, size_t size, uint8_t **outbytes,
                                            size_t *nbytes);

/* Expands a block of `len` bytes. True: *outbytes is a new area of exactly
 * the length the header states, also stored in *outlen; the caller frees it.
 * False: the block was refused or damaged; *outbytes is NULL. */
typedef bool (*duva_compress_decompress_fn_t)(uint8_t **outbytes, size_t *outlen,
                                              const uint8_t *inbytes, size_t len);

/* compress_block of a text's characters without its NUL. */
typedef bool (*duva_compress_compress_string_fn_t)(const char *instring, uint8_t **outbytes,
                                                   size_t *nbytes);

/* As decompress, but the result is a new NUL-terminated text of the
 * header's length; NULL on failure. */
typedef bool (*duva_compress_decompress_string_fn_t)(char **outstring, const uint8_t *inbytes,
                                                     size_t len);

typedef struct {
    duva_compress_base_module_init_fn_t init;
    duva_compress_base_module_finalize_fn_t finalize;
    duva_compress_compress_fn_t compress_block;
    duva_compress_decompress_fn_t decompress_block;
    duva_compress_compress_string_fn_t compress_string;
    duva_compress_decompress_string_fn_t decompress_string;
} duva_compress_base_module_t;

typedef struct {
    /* Inputs shorter than this are never compressed (parameter "limit"). */
    size_t compress_limit;
    /* Largest uncompressed length a received block may announce (parameter
     * "decompress_limit"); larger headers are refused before anything is
     * allocated. */
    size_t decompress_limit;
    /* Set by the parameter "silence_warning", and after the "unavailable"
     * warning was shown once. Kept at an 8-byte boundary: the parameter
     * system reads a parameter's storage through an 8-byte-aligned union. */
    bool silent;
    bool selected;
    /* Set when selection installed a module into duva_compress. */
    bool installed;
} duva_compress_base_t;

extern duva_compress_base_module_t duva_compress;
DUVA_INTERNAL_EXPORT extern duva_compress_base_t duva_compress_base;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PCOMPRESS_PCOMPRESS_H */
