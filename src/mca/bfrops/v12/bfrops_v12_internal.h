/*
 * Helpers shared by the source files of the "v12" module. C++ only.
 */
#ifndef DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H
#define DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v12/bfrops_v12.h"

#define DUVA12_DEBUG(...) DUVA_BFROPS_DEBUG(20, __VA_ARGS__)

namespace duva::v12
{

inline duva_pointer_array_t *table()
{
    return &mca_bfrops_v12_component.types;
}

inline duva_bfrop_type_info_t *lookup(duva_pointer_array_t *regtypes, duva_data_type_t type)
{
    return duva_bfrops_base_lookup(regtypes, type);
}

inline bool fully_described(const duva_buffer_t *buffer)
{
    return DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type;
}

inline size_t unread(const duva_buffer_t *buffer)
{
    return duva_bfrop_buffer_remaining(buffer);
}

/* Releases what n elements of a type own and clears them. */
void release_items(duva_data_type_t type, void *items, size_t n);

/* A count announced by a peer for elements of at least min_size bytes:
 * -20 when it is negative or more than the unread bytes can hold. */
inline duva_status_t check_count(const duva_buffer_t *buffer, int64_t count, size_t min_size)
{
    if (count < 0 || (uint64_t) count > unread(buffer) / min_size) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

/* Bytes an info element takes at the least: key length, type tag and
 * type value. */
constexpr size_t kMinInfoWire = 12;

inline void bounded_copy(char *field, const char *text, size_t max)
{
    size_t n = (nullptr == text) ? 0 : strnlen(text, max);
    if (0 < n) {
        memcpy(field, text, n);
    }
    field[n] = '\0';
}

/* The payload of one value whose type is already written or read. */
duva_status_t pack_val(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                       const duva_value_t *v);
duva_status_t unpack_val(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_value_t *v);

} // namespace duva::v12

#endif /* DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H */
