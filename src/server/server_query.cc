/*
 * Query requests from clients and tools (command 15). A request whose
 * queries ask for supported functions and attributes ("duva.qry.attrs") is
 * answered from this server's attribute registry by the attribute-query
 * handler on the progress thread. Other queries are not served yet and are
 * answered DUVA_ERR_NOT_SUPPORTED.
 */
#include <cstdlib>
#include <cstring>

#include "event/duva_attr_query.h"
#include "duva_attributes.h"
#include "mca/bfrops/base/base.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "runtime/progress_threads.h"
#include "server/server_ops.h"
#include "util/argv.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

using duva::records::free_info_array;

void free_queries(duva_query_t *queries, size_t n)
{
    if (nullptr == queries) {
        return;
    }
    for (size_t q = 0; q < n; ++q) {
        duva_argv_free(queries[q].keys);
        free_info_array(queries[q].qualifiers, queries[q].nqual);
    }
    free(queries);
}

bool asks_attributes(const duva_query_t *queries, size_t n)
{
    for (size_t q = 0; q < n; ++q) {
        if (nullptr != queries[q].keys &&
            duva_key_is(queries[q].keys[0], DUVA_QUERY_ATTRIBUTE_SUPPORT)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

duva_status_t duva_server_query(duva_peer_t *peer, duva_buffer_t *msg, duva_info_cbfunc_t cbfunc,
                                void *cbdata) noexcept
{
    duva_output_verbose(2, duva_server_globals.base_output, "recvd query from client");
    size_t nqueries = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, &nqueries, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Each query takes at least one byte of the request, so a count beyond
    // the bytes left cannot be honest and is refused before allocating.
    if (0 == nqueries || nqueries > duva_bfrop_buffer_remaining(msg)) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *queries = static_cast<duva_query_t *>(calloc(nqueries, sizeof(duva_query_t)));
    if (nullptr == queries) {
        return DUVA_ERR_NOMEM;
    }
    cnt = static_cast<int32_t>(nqueries);
    DUVA_BFROPS_UNPACK(rc, peer, msg, queries, &cnt, DUVA_QUERY);
    if (DUVA_SUCCESS != rc) {
        free_queries(queries, nqueries);
        return rc;
    }
    if (!asks_attributes(queries, nqueries)) {
        free_queries(queries, nqueries);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    // The request's carrier owns the queries and hands the answer to the
    // reply callback; the handler's caddy borrows them and holds the answer
    // until the reply is packed.
    duva_query_caddy_t *request = DUVA_NEW(duva_query_caddy_t);
    duva_query_caddy_t *work = DUVA_NEW(duva_query_caddy_t);
    if (nullptr == request || nullptr == work) {
        if (nullptr != request) {
            DUVA_RELEASE(request);
        }
        if (nullptr != work) {
            DUVA_RELEASE(work);
        }
        free_queries(queries, nqueries);
        return DUVA_ERR_NOMEM;
    }
    request->queries = queries;
    request->nqueries = nqueries;
    request->cbdata = cbdata;
    work->queries = queries;
    work->nqueries = nqueries;
    work->cbfunc = cbfunc;
    work->cbdata = request;
    DUVA_THREADSHIFT(work, duva_attrs_answer_query);
    return DUVA_SUCCESS;
}

} // extern "C"
