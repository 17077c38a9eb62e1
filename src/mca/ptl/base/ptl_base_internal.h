/*
 * Helpers the transport base's own units share. Progress thread only.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_INTERNAL_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_INTERNAL_H

#include <stdint.h>

#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs duva_ptl_base_lost_connection for the peer on a later pass of the
 * progress loop, after every event activated before this call. */
void duva_ptl_base_defer_lost_connection(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Calls a receive callback with the own peer, a header of the given tag and
 * no payload, and an empty buffer of the given type: the answer a waiting
 * request gets when no reply can come. */
void duva_ptl_base_complete_empty(duva_ptl_cbfunc_t cbfunc, void *cbdata, duva_ptl_tag_t tag,
                                  uint8_t buffer_type) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_INTERNAL_H */
