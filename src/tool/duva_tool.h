/*
 * What the tool's start-up, its server connections and its relay share,
 * and the readers of peer input the fuzz targets exercise.
 *
 * Threading: the connection state (the server globals' client array, the
 * active server in duva_globals.myserver, the connected flag) is changed
 * only on the progress thread once start-up is done.
 */
#ifndef DUVA_TOOL_DUVA_TOOL_H
#define DUVA_TOOL_DUVA_TOOL_H

#include <stdbool.h>
#include <stddef.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_types.h"
#include "event/duva_event.h"
#include "include/duva_globals.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The launcher that started this tool: empty namespace and undefined rank
 * unless the tool reported back to one. */
extern duva_proc_t duva_tool_parent;

/* Reads a tag-0 notification from one of the tool's servers into a new
 * chain (two spare entries, the last marked as the array's end). The
 * count of entries is checked against the bytes left before anything is
 * allocated. 0 with *chain set, or the failure with *chain untouched. */
DUVA_NODISCARD duva_status_t duva_tool_read_notification(duva_peer_t *peer, duva_buffer_t *buf,
                                                         duva_event_chain_t **chain) DUVA_NOEXCEPT;

/* The relay's copy of a client's request for the tool's own server: the
 * whole message from its first byte, whatever was already read of it,
 * with the requesting peer's encoding and buffer type. 0 with *out set
 * (a new buffer the caller releases), or the failure. */
DUVA_NODISCARD duva_status_t duva_tool_relay_copy(duva_peer_t *requester, duva_buffer_t *msg,
                                                  duva_buffer_t **out) DUVA_NOEXCEPT;

/* The relay's copy of the server's reply for the requesting client: the
 * unread part of reply, with the own namespace's encoding and buffer type.
 * 0 with *out set, or the failure. */
DUVA_NODISCARD duva_status_t duva_tool_relay_reply_copy(duva_buffer_t *reply,
                                                        duva_buffer_t **out) DUVA_NOEXCEPT;

/* The relay the tool installs in its server side at start-up
 * (duva_server_relay_fn_t): a spawn request of one of the tool's own
 * clients goes to the tool's active server and its answer back to the
 * client; DUVA_ERR_UNREACH without a server to ask. Every other request is
 * served here (DUVA_ERR_NOT_SUPPORTED). */
DUVA_NODISCARD duva_status_t duva_tool_relay_op(uint8_t cmd, duva_peer_t *peer, duva_buffer_t *msg,
                                                duva_ptl_tag_t tag) DUVA_NOEXCEPT;

/* Whether a process name given to set-server or disconnect names the
 * identity (nspace may be NULL or empty, rank). */
bool duva_tool_name_matches(const duva_proc_t *given, const char *nspace,
                            duva_rank_t rank) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_TOOL_DUVA_TOOL_H */
