/*
 * Forwarded output at the server: the host's delivery of its processes'
 * output (DUVa_server_IOF_deliver, include/duva_server.h), the cache of
 * output nobody has asked for yet, and its replay to a registration that
 * comes later. The request handlers of pulls, pushes and deregistrations
 * are declared in server_ops.h.
 */
#ifndef DUVA_SERVER_SERVER_IOF_H
#define DUVA_SERVER_SERVER_IOF_H

#include "duva_common.h"
#include "include/duva_globals.h"
#include "server/core/server_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Offers every cached chunk to req, oldest first; the chunks it takes
 * leave the cache, except those still owed to another registration that
 * waits for its reply. Progress thread only. */
void duva_server_iof_replay_cache(duva_iof_req_t *req) DUVA_NOEXCEPT;

/* What the cached chunk c counts against the cache's bound in bytes
 * (max_iof_cache_bytes): its data and its records. */
size_t duva_server_iof_cost(const duva_iof_cache_t *c) DUVA_NOEXCEPT;

/* Whether output of the namespace nspace may be written where it is
 * forwarded to: false when the job data its host registered says its
 * output is not written locally ("duva.iof.local" false), because the
 * host shows it itself. Progress thread only. */
bool duva_server_iof_written_locally(const char *nspace) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_SERVER_SERVER_IOF_H */
