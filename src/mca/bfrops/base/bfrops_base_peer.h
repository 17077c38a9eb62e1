/*
 * Packing for a peer and unpacking from one: the buffer type and the wire
 * version recorded in the peer's namespace decide.
 *
 *     duva_status_t rc;
 *     DUVA_BFROPS_PACK(rc, peer, buffer, &cmd, 1, DUVA_COMMAND);
 *
 * An untyped buffer takes the peer's type when packed for it; a buffer of
 * the other type is refused (DUVA_ERR_PACK_MISMATCH on pack, DUVA_ERR_UNPACK_FAILURE on unpack)
 * with nothing written or read.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PEER_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PEER_H

#include <stdlib.h>

#include "duva_common.h"
#include "include/duva_globals.h"
#include "include/duva_status.h"
#include "mca/bfrops/bfrops_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* file and line name the call site in the debug line. DUVA_ERR_BAD_PARAM for a peer
 * without a namespace or wire version. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_for_peer(
    const char *file, int line, duva_peer_t *peer, duva_buffer_t *buffer, const void *src,
    int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_from_peer(
    const char *file, int line, duva_peer_t *peer, duva_buffer_t *buffer, void *dest,
    int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;

#define DUVA_BFROPS_PACK(rc, peer, buffer, src, num_vals, type)                                    \
    (rc) = duva_bfrops_base_pack_for_peer(__FILE__, __LINE__, (peer), (buffer), (src), (num_vals), \
                                          (type))

#define DUVA_BFROPS_UNPACK(rc, peer, buffer, dest, num_vals, type)                                 \
    (rc) = duva_bfrops_base_unpack_from_peer(__FILE__, __LINE__, (peer), (buffer), (dest),         \
                                             (num_vals), (type))

/* The counted read shared by every decoder of a request or reply: a
 * DUVA_SIZE count, then that many items of type into a new zeroed array of
 * count + extra elements of elem_size bytes (the extra ones stay zeroed).
 * Every item takes bytes on the wire, so a count beyond the bytes left is
 * refused (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER) before anything is
 * allocated. On success *items is the caller's (NULL when count + extra is
 * 0) and *n is the count. On failure *items is NULL and *n 0: what was
 * unpacked is released with release(array, count + extra), or free()d
 * when release is NULL; unpack failures are reported (DUVA_REPORT). */
DUVA_NODISCARD duva_status_t duva_bfrops_base_unpack_counted(
    duva_peer_t *peer, duva_buffer_t *buffer, duva_data_type_t type, size_t elem_size, size_t extra,
    void (*release)(void *array, size_t n), void **items, size_t *n) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace duva::bfrops
{

template <typename T> void free_items(T *array, size_t)
{
    free(array);
}

/* duva_bfrops_base_unpack_counted into an array of T; Release releases
 * what a failed read unpacked (by default the array is only freed). */
template <typename T, void (*Release)(T *, size_t) = free_items<T>>
duva_status_t unpack_counted(duva_peer_t *peer, duva_buffer_t *buffer, duva_data_type_t type,
                             T **items, size_t *n, size_t extra = 0) noexcept
{
    void (*release)(void *, size_t) = [](void *array, size_t k) {
        Release(static_cast<T *>(array), k);
    };
    void *array = nullptr;
    const duva_status_t rc =
        duva_bfrops_base_unpack_counted(peer, buffer, type, sizeof(T), extra, release, &array, n);
    *items = static_cast<T *>(array);
    return rc;
}

} // namespace duva::bfrops
#endif

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PEER_H */
