/*
 * Helpers shared by the source files of the "v20" module: table look-up,
 * raw big-endian runs, bounds checks on what a peer sent, and the release of
 * records an unpack had filled before it failed. C++ only.
 */
#ifndef DUVA_MCA_BFROPS_V20_BFROPS_V20_INTERNAL_H
#define DUVA_MCA_BFROPS_V20_BFROPS_V20_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v20/bfrops_v20.h"

/* Debug lines of this module, on the framework stream at level 20. */
#define DUVA20_DEBUG(...) DUVA_BFROPS_DEBUG(20, __VA_ARGS__)

namespace duva::v20
{

/* The component's type table. */
inline duva_pointer_array_t *table()
{
    return &mca_bfrops_v20_component.types;
}

/* Entry of a code, or none when the code is beyond the table or its slot is
 * empty. */
inline duva_bfrop_type_info_t *lookup(duva_pointer_array_t *regtypes, duva_data_type_t type)
{
    return duva_bfrops_base_lookup(regtypes, type);
}

inline bool fully_described(const duva_buffer_t *buffer)
{
    return DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type;
}

/* Bytes between the unpack and the pack position. */
inline size_t unread(const duva_buffer_t *buffer)
{
    return duva_bfrop_buffer_remaining(buffer);
}

/* Appends len raw bytes; -29 when the buffer cannot grow. */
duva_status_t put_raw(duva_buffer_t *buffer, const void *bytes, size_t len);

/* Takes len raw bytes; -50 when fewer are left. */
duva_status_t get_raw(duva_buffer_t *buffer, void *bytes, size_t len);

/* Lower bound of the bytes one element of a type occupies on the wire in
 * this module, used to refuse counts that the unread bytes cannot hold
 * before anything is allocated for them. Never 0. */
size_t min_wire_size(duva_data_type_t type);

/* A count announced by a peer for elements of at least min_size bytes each:
 * -20 when it is negative or more than the unread bytes can hold. */
duva_status_t check_count(const duva_buffer_t *buffer, int64_t count, size_t min_size);

/* Size in memory of one element of a type as the unpackers fill it, 0 for a
 * type with no array form. */
size_t mem_size(duva_data_type_t type);

/* Releases what n elements of a type own (texts, values, nested records) and
 * clears them; the storage of the elements themselves stays. Used to give
 * nothing half-made back when an unpack fails. */
void release_items(duva_data_type_t type, void *items, size_t n);

/* Releases what a value owns, including the info-array form this module
 * makes (a data array of one info array) and query records, and clears it. */
void release_value(duva_value_t *v);

/* Releases the infos of an array of n infos and the array itself. */
void free_infos(duva_info_t *infos, size_t n);

/* Copies a text of at most max characters into a field of max + 1 bytes and
 * terminates it. */
inline void bounded_copy(char *field, const char *text, size_t max)
{
    size_t n = (nullptr == text) ? 0 : strnlen(text, max);
    if (0 < n) {
        memcpy(field, text, n);
    }
    field[n] = '\0';
}

/* Reads one text through the module's string unpacker: none for a length of
 * 0, else a new text the caller frees. */
duva_status_t read_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, char **text);

/* Value body after its type: [T(type)] and the payload. */
duva_status_t pack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                              const duva_value_t *v);
duva_status_t unpack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                duva_value_t *v);

/* The tagged DUVA_INT that carries the value type in infos and pdata. */
duva_status_t pack_value_type_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                  duva_data_type_t type);
duva_status_t unpack_value_type_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    duva_data_type_t *type);

/* Deep copy of n infos into a new array (keys bounded, directives, values by
 * this module's transfer). A failed transfer is reported through the status
 * only when report is set; either way the result is a complete array. */
duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n, bool report);

} // namespace duva::v20

#endif /* DUVA_MCA_BFROPS_V20_BFROPS_V20_INTERNAL_H */
