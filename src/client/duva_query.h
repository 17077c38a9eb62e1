/*
 * The query and allocation calls (DUVa_Query_info, DUVa_Allocation_request)
 * and what the job-control, monitoring and logging calls share with them:
 * whether this process hands its requests to its host, and the decoding
 * of a server's answer (status, count, entries).
 */
#ifndef DUVA_CLIENT_DUVA_QUERY_H
#define DUVA_CLIENT_DUVA_QUERY_H

#include <stdbool.h>
#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a server's answer of the form status, then (when the status is 0)
 * a DUVA_SIZE count and that many DUVA_INFO entries, from buf as peer
 * packed it. Returns the status the reply carries, or the failure that
 * stopped the reading: DUVA_ERR_UNPACK_FAILURE for a buffer of the wrong
 * type, DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER for a count the bytes left
 * cannot hold. With allow_no_count a reply that ends after a status of 0
 * counts as holding no entries. On 0, *info is a new array of *ninfo
 * entries, the last marked as the array's end (NULL and 0 for none), that
 * the caller frees with its values; on any other result both are NULL and
 * 0. The buffer is the caller's. */
duva_status_t duva_query_unpack_reply(duva_peer_t *peer, duva_buffer_t *buf, bool allow_no_count,
                                      duva_info_t **info, size_t *ninfo) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include <optional>

#include "mca/ptl/base/ptl_base_request.h"
#include "util/output.h"

namespace duva::client
{

/* The answer of a request that is not for the server (duva::ptl::off_server):
 * in a server that is not a launcher, the host's operation host_fn called
 * with this process's name and args (DUVA_ERR_NOT_SUPPORTED without one),
 * handed logged; nothing when the request goes to the server. */
template <typename Fn, typename... Args>
std::optional<duva_status_t> off_server(Fn host_fn, const char *handed, Args... args)
{
    return duva::ptl::off_server([&]() -> duva_status_t {
        if (nullptr == host_fn) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        duva_output_verbose(2, duva_globals.debug_output, "%s", handed);
        return host_fn(&duva_globals.myid, args...);
    });
}

/* Sends msg to the server with a new query caddy carrying cbfunc and
 * cbdata, whose reference the reply handler reply takes over. On
 * DUVA_SUCCESS the message is the transport's; otherwise nothing was sent. */
duva_status_t send_with_caddy(duva::ObjRef<duva_buffer_t> &msg, duva_ptl_cbfunc_t reply,
                              duva_info_cbfunc_t cbfunc, void *cbdata) noexcept;

/* The query, job-control, monitoring and logging calls' debug lines: fmt
 * and its arguments on the debug stream at level 2. */
void debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace duva::client
#endif

#endif /* DUVA_CLIENT_DUVA_QUERY_H */
