/*
 * Shared types of the data encoding: the records of the older wire
 * versions, and the value operations every subsystem uses to fill, copy and
 * release a duva_value_t. The buffer and the key/value item are shared
 * types of their own (include/duva_buffer.h).
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_MCA_BFROPS_BFROPS_TYPES_H
#define DUVA_MCA_BFROPS_BFROPS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DUVA_MODEX (29), known only to the older wire versions: only blob and
 * size travel. The record owns blob. */
typedef struct duva_modex_data {
    duva_nspace_t nspace;
    int rank;
    uint8_t *blob;
    size_t size;
} duva_modex_data_t;

/* DUVA_INFO_ARRAY (44), known only to the older wire versions. */
typedef struct duva_info_array {
    size_t size;
    duva_info_t *array;
} duva_info_array_t;

/* Result of comparing two values. */
typedef enum {
    DUVA_EQUAL = 0,
    DUVA_VALUE1_GREATER = 1, /* also: the values differ without an order */
    DUVA_VALUE2_GREATER = 2
} duva_value_cmp_t;

/* duva_value_destruct, the release of a value, is declared with the value
 * itself in duva_types.h, for every caller. */

/* Releases the elements of a data array and their storage; the array
 * record itself stays with the caller and is left empty. */
DUVA_EXPORT void duva_darray_destruct(duva_data_array_t *array) DUVA_NOEXCEPT;

/* Releases what one element of the given type owns, without freeing the
 * element's own storage (used for arrays of records). */
DUVA_EXPORT void duva_bfrops_base_destruct_element(void *element,
                                                   duva_data_type_t type) DUVA_NOEXCEPT;

/* Stores a deep copy of the datum at data, read as the given type, in the
 * value; a NULL data clears the value (a DUVA_BOOL then reads true).
 * Failures are reported on stream 0; the value then keeps its type. */
DUVA_EXPORT void duva_value_load(duva_value_t *value, const void *data,
                                 duva_data_type_t type) DUVA_NOEXCEPT;

/* Hands the value's datum to the caller: scalars are written to *data, which
 * must point at storage of the type's width; texts and records are new
 * copies the caller frees; byte objects hand out the value's own bytes. */
DUVA_EXPORT duva_status_t duva_value_unload(duva_value_t *value, void **data,
                                            size_t *sz) DUVA_NOEXCEPT;

/* Makes dest a deep copy of src. dest is overwritten without being
 * released first. */
DUVA_EXPORT duva_status_t duva_value_xfer(duva_value_t *dest,
                                          const duva_value_t *src) DUVA_NOEXCEPT;

/* The value as an unsigned 32-bit number: integers sign-extended or cut to
 * 32 bits, floating point truncated; DUVA_ERR_BAD_PARAM for a value that is not a number
 * or a floating-point value outside the 64-bit range. */
duva_status_t duva_value_get_uint32(const duva_value_t *v, uint32_t *out) DUVA_NOEXCEPT;

/* Info lists: a duva_list_t of info items behind an untyped handle, used to
 * collect infos and turn them into an info array. */
DUVA_EXPORT void *duva_info_list_start(void) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t duva_info_list_add(void *handle, const char *key, const void *data,
                                             duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_EXPORT duva_status_t duva_info_list_xfer(void *handle, const duva_info_t *info) DUVA_NOEXCEPT;
/* Fills *array with type DUVA_INFO and a new info array the caller owns. */
DUVA_EXPORT duva_status_t duva_info_list_convert(void *handle,
                                                 duva_data_array_t *array) DUVA_NOEXCEPT;
DUVA_EXPORT void duva_info_list_release(void *handle) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_BFROPS_TYPES_H */
