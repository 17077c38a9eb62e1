/*
 * Copy routines and value texts shared by the older wire versions ("v20"
 * and "v12"). The copies differ only in which types they know as plain cells and in the
 * value transfer and payload copy they use, which the callers pass in.
 * Each copy hands out a new item the caller owns; a copy that fails hands
 * out nothing and leaves nothing allocated behind.
 * C++ only.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_VALUE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_VALUE_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "include/duva_status.h"
#include "mca/bfrops/bfrops_types.h"
#include "util/alloc_seam.h"

namespace duva::oldwire
{

/* Width of a plain cell of the given type, 0 for a type that is not one.
 * The allocation directive is a one-byte cell only where the module knows it. */
size_t cell_width(duva_data_type_t type, bool knows_alloc_directive);

/* Width of a type a value holds inline as plain bytes, 0 for the others:
 * the numbers, flags and times of day; with extended also the times,
 * statuses, pointers, ranks and one-byte enumerated codes. */
size_t value_cell_width(duva_data_type_t type, bool extended);

/* Deep copy of the byte area (src, size) into (dst, dst_size), cleared
 * first; none and 0 for an empty source. False when the bytes cannot be
 * had. */
template <class Byte> bool dup_area(Byte *&dst, size_t &dst_size, const Byte *src, size_t size)
{
    dst = nullptr;
    dst_size = 0;
    if (nullptr == src || 0 == size) {
        return true;
    }
    dst = static_cast<Byte *>(duva_malloc(size));
    if (nullptr == dst) {
        return false;
    }
    memcpy(dst, src, size);
    dst_size = size;
    return true;
}

/* dup_area over byte objects. */
inline bool dup_bytes(duva_byte_object_t *dst, const duva_byte_object_t *src)
{
    return dup_area(dst->bytes, dst->size, src->bytes, src->size);
}

/* Hands out through dest a new cleared record of type T that fill(record)
 * completes. When fill fails it has released what it made; the record is
 * freed and fill's status returned. nomem when the record cannot be had. */
template <class T, class Fill> duva_status_t new_record(void **dest, duva_status_t nomem, Fill fill)
{
    auto *r = static_cast<T *>(duva_calloc(1, sizeof(T)));
    if (nullptr == r) {
        return nomem;
    }
    duva_status_t rc = fill(r);
    if (DUVA_SUCCESS != rc) {
        free(r);
        return rc;
    }
    *dest = r;
    return DUVA_SUCCESS;
}

/* Unloads a value that holds a text (a new copy, nomem when it cannot be
 * made) or a byte area (its own bytes); false, with nothing done, for any
 * other type. */
bool unload_area(const duva_value_t *kv, void **data, size_t *sz, duva_status_t nomem,
                 duva_status_t *rc);

/* Copies one plain cell into a new allocation. */
DUVA_NODISCARD duva_status_t copy_cell(void **dest, const void *src, duva_data_type_t type,
                                       bool knows_alloc_directive);

/* Copies a text; a missing text copies as a missing one. */
DUVA_NODISCARD duva_status_t copy_text(void **dest, const void *src);

using value_xfer_fn = duva_status_t (*)(duva_value_t *dest, const duva_value_t *src);
using value_release_fn = void (*)(duva_value_t *value);
using payload_copy_fn = duva_status_t (*)(duva_buffer_t *dest, duva_buffer_t *src);

/* Copies a value into a new one with the module's transfer; on failure the
 * part already copied is released with the module's release. */
DUVA_NODISCARD duva_status_t copy_value(void **dest, const void *src, value_xfer_fn xfer,
                                        value_release_fn release);

/* Deep copy of n infos into a new array: keys bounded, directives, values
 * by the module's transfer. A failed transfer is reported (and nothing
 * handed out) only when report is set; a shortage of memory for the array
 * reports nomem. None for 0 infos. */
DUVA_NODISCARD duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n,
                                        value_xfer_fn xfer, bool report, duva_status_t nomem);

/* Copies one info into a new one (key bounded, directives, value by the
 * module's transfer); out of resource when it cannot be had. */
DUVA_NODISCARD duva_status_t copy_info(void **dest, const void *src, value_xfer_fn xfer);

/* Copies a key-value into a new one, its value by the module's transfer. */
DUVA_NODISCARD duva_status_t copy_kval(void **dest, const void *src, value_xfer_fn xfer,
                                       value_release_fn release);

/* Copies an info array into a new one (a deep copy, so that source and copy
 * can each be released); nomem as for copy_infos. */
DUVA_NODISCARD duva_status_t copy_info_array(void **dest, const void *src, value_xfer_fn xfer,
                                             duva_status_t nomem);

/* Copies a buffer into a new one with the module's payload copy. */
DUVA_NODISCARD duva_status_t copy_buffer(void **dest, const void *src, payload_copy_fn payload);

/* Forms the text of a value of a plain type (a byte, text, number or time
 * of day) after the prefix p and the head text, into *rc. Returns false,
 * with nothing formed, for any other type. */
/* Whether two values are equal: same type and, for the types it can
 * compare, the same datum; DUVA_VALUE1_GREATER otherwise. */
duva_value_cmp_t value_cmp(const duva_value_t *p1, const duva_value_t *p2);

/* Transfers the type of a value and, where it is a datum held inline
 * (value_cell_width with extended) or a text, the datum, into *rc (nomem
 * when the text cannot be copied). False, with only the type set, for any
 * other type. */
bool xfer_plain(duva_value_t *dest, const duva_value_t *src, bool extended, duva_status_t nomem,
                duva_status_t *rc);

/* The status of a value transfer for a type the module cannot copy: an
 * info array is not supported, any other type is an error (and said so). */
DUVA_NODISCARD duva_status_t xfer_refused(duva_data_type_t type);

bool plain_value_text(char **output, const char *p, const char *head, const duva_value_t *v,
                      duva_status_t *rc);

} // namespace duva::oldwire

#endif
