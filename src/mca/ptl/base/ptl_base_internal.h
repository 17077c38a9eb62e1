/*
 * Helpers the transport base's own units share. Progress thread only,
 * except where a call says otherwise.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_INTERNAL_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_INTERNAL_H

#include <stdbool.h>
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

/* ---- the listener thread and the connections still reading their
 * connect message (ptl_base_connection.cc) ---- */

/* Listener thread: whether the connections still reading their connect
 * message leave room for one more: they may hold half of the process's
 * descriptors, at least 16 and at most 1024 of them. */
bool duva_ptl_base_room_to_accept(void) DUVA_NOEXCEPT;

/* Listener thread: one more connection accepted, which counts as reading
 * its connect message from now on. */
void duva_ptl_base_waiting_accepted(void) DUVA_NOEXCEPT;

/* Listener thread: asks the progress thread to close the oldest connection
 * still reading its message once it has had one second; the answer comes
 * through duva_ptl_base_listener_wake. Nothing is asked while an earlier
 * request is on its way. */
void duva_ptl_base_ask_for_room(void) DUVA_NOEXCEPT;

/* Forgets a request for room that was left undone with the progress loop
 * it went to; called when the listener starts, before its thread runs. */
void duva_ptl_base_forget_room_request(void) DUVA_NOEXCEPT;

/* Closes every connection still reading its connect message; the
 * transport's close, with the progress thread stopped. */
void duva_ptl_base_drop_waiting(void) DUVA_NOEXCEPT;

/* Any thread: wakes the listener thread waiting for room, which tries to
 * accept again at the monotonic time retry_at_ms (now or earlier: at once;
 * -1: nothing could be closed, after its usual pause). */
void duva_ptl_base_listener_wake(int64_t retry_at_ms) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_INTERNAL_H */
