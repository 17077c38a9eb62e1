/*
 * The readers of the server's answers to the publish, lookup and unpublish
 * requests (and the status every reply begins with), apart from the calls so that they can be
 * exercised on their own bytes.
 */
#ifndef DUVA_CLIENT_DUVA_CLIENT_PUBLISH_H
#define DUVA_CLIENT_DUVA_CLIENT_PUBLISH_H

#include <stddef.h>

#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the status every reply from peer begins with into *status. Returns
 * DUVA_ERR_BAD_PARAM without a buffer, DUVA_ERR_UNREACH for the empty reply
 * of a lost connection, DUVA_ERR_UNPACK_FAILURE for a buffer of another type
 * than the peer's, the decoding failure, or DUVA_SUCCESS when *status was
 * read (*status is then the server's answer). */
DUVA_NODISCARD duva_status_t duva_client_reply_head(duva_peer_t *peer, duva_buffer_t *buf,
                                                    duva_status_t *status) DUVA_NOEXCEPT;

/* The status a publish or unpublish reply from peer carries: DUVA_ERR_BAD_PARAM
 * without a buffer, DUVA_ERR_UNREACH for the empty reply of a lost connection,
 * DUVA_ERR_UNPACK_FAILURE for a buffer of another type than the peer's, or
 * the decoding failure. */
DUVA_NODISCARD duva_status_t duva_client_pub_reply_status(duva_peer_t *peer,
                                                          duva_buffer_t *buf) DUVA_NOEXCEPT;

/* Reads a lookup reply from peer: its status and, when that is 0, the
 * records. On return *data is a new array of *ndata records the caller
 * releases with duva_client_pdata_free (NULL and 0 when there are none,
 * also on any failure). The record count is checked against the bytes left
 * before anything is allocated. */
DUVA_NODISCARD duva_status_t duva_client_lookup_reply(duva_peer_t *peer, duva_buffer_t *buf,
                                                      duva_pdata_t **data,
                                                      size_t *ndata) DUVA_NOEXCEPT;

/* Destructs every record's value and frees the array. */
void duva_client_pdata_free(duva_pdata_t *data, size_t ndata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_CLIENT_PUBLISH_H */
