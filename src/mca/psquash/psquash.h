/*
 * Integer squashing: the one process-wide codec that turns a native integer
 * of the nine integer codes (DUVA_SIZE, DUVA_INT, DUVA_INT16, DUVA_INT32,
 * DUVA_INT64, DUVA_UINT, DUVA_UINT16, DUVA_UINT32, DUVA_UINT64) into its wire
 * bytes and back. The wire versions "v41" and "v4" write every integer through
 * it. Exactly one module is selected per process and copied into the API
 * table duva_psquash; both ends of a connection must select the same one,
 * since nothing on the wire names it.
 */
#ifndef DUVA_MCA_PSQUASH_PSQUASH_H
#define DUVA_MCA_PSQUASH_PSQUASH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duva_status_t (*duva_psquash_base_module_init_fn_t)(void);
typedef void (*duva_psquash_base_module_finalize_fn_t)(void);

/* The largest number of bytes one value of the type can take; DUVA_ERR_BAD_PARAM (no
 * report) for a code outside the nine integer codes. */
typedef duva_status_t (*duva_psquash_get_max_size_fn_t)(duva_data_type_t type, size_t *size);

/* Reads one native value of the type at src and writes its wire bytes at
 * dest, which must hold get_max_size bytes; *len receives the bytes written.
 * DUVA_ERR_BAD_PARAM (reported) for a code outside the integer codes. */
typedef duva_status_t (*duva_psquash_encode_int_fn_t)(duva_data_type_t type, const void *src,
                                                      void *dest, size_t *len);

/* Reads one value from at most `available` bytes at src and stores it at
 * dest in the type's native width; *consumed receives the bytes read. Never
 * reads beyond `available`: a value cut short fails with DUVA_ERR_UNPACK_FAILURE, as does a value
 * too wide for its type (dest is then not written). DUVA_ERR_BAD_PARAM (reported) for a
 * code outside the integer codes. */
typedef duva_status_t (*duva_psquash_decode_int_fn_t)(duva_data_type_t type, const void *src,
                                                      size_t available, void *dest,
                                                      size_t *consumed);

typedef struct {
    const char *name;
    /* Set when the wire form does not depend on the sender's width, so the
     * encoders write no width tag ahead of sizes and ints. */
    bool int_type_is_encoded;
    duva_psquash_base_module_init_fn_t init;
    duva_psquash_base_module_finalize_fn_t finalize;
    duva_psquash_get_max_size_fn_t get_max_size;
    duva_psquash_encode_int_fn_t encode_int;
    duva_psquash_decode_int_fn_t decode_int;
} duva_psquash_base_module_t;

/* The selected module's entries; all empty until selection. Written only
 * during runtime initialisation, read-only afterwards. */
extern duva_psquash_base_module_t duva_psquash;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSQUASH_PSQUASH_H */
