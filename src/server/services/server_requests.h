/*
 * What the log, allocation, job-control and monitoring request handlers
 * share: the requester's identity and the reading of a counted list of
 * entries from a request.
 */
#ifndef DUVA_SERVER_SERVER_REQUESTS_H
#define DUVA_SERVER_SERVER_REQUESTS_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The peer's namespace (cut to 255 characters) and rank; the undefined rank
 * for a peer without a record. */
duva_proc_t duva_server_requester(const duva_peer_t *peer) DUVA_NOEXCEPT;

/* Reads a DUVA_SIZE count and that many DUVA_INFO entries from msg. On 0,
 * *info is a new array with room for extra more entries after the *ninfo
 * read (zeroed; the end mark on the last of them all), or NULL when both
 * are 0; the caller frees it with its values. A count the bytes left cannot
 * hold gives DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER before anything is
 * allocated; unpack failures are logged (not DUVA_ERR_SILENT) and
 * returned. */
duva_status_t duva_server_unpack_infos(duva_peer_t *peer, duva_buffer_t *msg, size_t extra,
                                       duva_info_t **info, size_t *ninfo) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_REQUESTS_H */
