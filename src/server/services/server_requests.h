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

#include "class/duva_object.h"
#include "util/output.h"

/* The start of a request that a host operation (slot) answers: what is
 * logged on stream (verbosity 2); DUVA_ERR_NOT_SUPPORTED when the host has
 * no such operation, otherwise a new query caddy in cd (DUVA_ERR_NOMEM
 * without memory). */
template <typename Slot>
duva_status_t duva_server_open_request(int stream, const char *what, Slot slot,
                                       duva::ObjRef<duva_query_caddy_t> &cd)
{
    duva_output_verbose(2, stream, "%s", what);
    if (nullptr == slot) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    cd.reset(DUVA_NEW(duva_query_caddy_t));
    return cd ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
}

/* Hands a request to a host operation: ask(requester, cd) calls it with
 * the requester as the host knows it and cd, whose cbdata becomes cbdata,
 * as its callback data. On 0 the host's callback owns cd (taken from the
 * reference); otherwise the caller keeps it. Returns what ask returns. */
template <typename Ask>
duva_status_t duva_server_ask_host(duva_peer_t *peer, duva::ObjRef<duva_query_caddy_t> &cd,
                                   void *cbdata, Ask ask)
{
    cd->cbdata = cbdata;
    const duva_proc_t requester = duva_server_requester(peer);
    const duva_status_t rc = ask(&requester, cd.get());
    if (DUVA_SUCCESS == rc) {
        (void) cd.release();
    } else {
        cd->cbdata = nullptr;
    }
    return rc;
}
#endif

#endif /* DUVA_SERVER_SERVER_REQUESTS_H */
