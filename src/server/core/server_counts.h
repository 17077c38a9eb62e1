/*
 * Counts a peer announces in a request, checked before anything is
 * allocated for them.
 *
 * A count is never believed beyond what the unread bytes of the request can
 * hold: each element takes at least the bytes of the smallest element the
 * peer's wire version can encode. An attribute array is further held to a
 * size in memory proportional to the request that carries it: each packed
 * attribute may be a few bytes while it becomes a record of over half a
 * kilobyte, and a request's attributes are a handful of directives.
 *
 * Threading: progress thread (the smallest sizes are kept per thread).
 */
#ifndef DUVA_SERVER_SERVER_COUNTS_H
#define DUVA_SERVER_SERVER_COUNTS_H

#include <cstddef>

#include "duva_common.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"

namespace duva_server_data
{

/* Attribute records a request may always carry, whatever its size. */
constexpr size_t kRequestInfoFloor = 256;

/* Bytes in memory an attribute array may take per byte of its request. */
constexpr size_t kRequestInfoBytesPerWireByte = 4;

/* The fewest bytes one element of type (DUVA_INFO, DUVA_PROC) takes in
 * what peer sends: a zeroed element as the peer's wire version and buffer
 * type encode it. 1 when it cannot be measured. */
size_t least_encoded_size(duva_peer_t *peer, duva_data_type_t type);

/* Whether count elements of type, announced by peer, can be read from the
 * unread bytes of msg and held: 0 when they can, DUVA_ERR_BAD_PARAM when
 * the count is more than those bytes can hold or than a request may carry
 * (also above INT32_MAX, the widest count an unpack takes). */
[[nodiscard]] duva_status_t check_count(duva_peer_t *peer, const duva_buffer_t *msg, size_t count,
                                        duva_data_type_t type);

/* Peeks at the count (DUVA_SIZE) in front of the next elements of type in
 * msg and holds it to check_count; the read position stays where it was.
 * 0 when the count may be read; the unpack failure or DUVA_ERR_BAD_PARAM
 * otherwise, reported. */
[[nodiscard]] duva_status_t admit_count(duva_peer_t *peer, duva_buffer_t *msg,
                                        duva_data_type_t type);

/* The counted read of a request's array: the count held to check_count
 * (admit_count), then the shared counted read
 * (duva_bfrops_base_unpack_counted: count + extra zeroed elements, *items
 * NULL when that is 0). Failures are reported; on failure the caller owns
 * nothing, *items is NULL and *n 0. */
template <typename T, void (*Release)(T *, size_t) = duva::bfrops::free_items<T>>
[[nodiscard]] duva_status_t unpack_counted(duva_peer_t *peer, duva_buffer_t *msg,
                                           duva_data_type_t type, T **items, size_t *n,
                                           size_t extra = 0)
{
    *items = nullptr;
    *n = 0;
    const duva_status_t rc = admit_count(peer, msg, type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva::bfrops::unpack_counted<T, Release>(peer, msg, type, items, n, extra);
}

/* unpack_counted of an attribute array, whose values a failed read
 * destructs. */
[[nodiscard]] inline duva_status_t unpack_infos(duva_peer_t *peer, duva_buffer_t *msg,
                                                duva_info_t **info, size_t *ninfo, size_t extra = 0)
{
    return unpack_counted<duva_info_t, duva::records::free_info_array>(peer, msg, DUVA_INFO, info,
                                                                       ninfo, extra);
}

} // namespace duva_server_data

#endif /* DUVA_SERVER_SERVER_COUNTS_H */
