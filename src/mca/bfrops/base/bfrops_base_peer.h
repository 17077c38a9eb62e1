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

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PEER_H */
