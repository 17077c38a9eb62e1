/*
 * The readers of the server's answers to the publish, lookup and unpublish
 * requests, apart from the calls so that they can be exercised on their own
 * bytes (the status every reply begins with is read by duva::ptl::reply_head).
 */
#ifndef DUVA_CLIENT_DUVA_CLIENT_PUBLISH_H
#define DUVA_CLIENT_DUVA_CLIENT_PUBLISH_H

#include <stddef.h>

#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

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
