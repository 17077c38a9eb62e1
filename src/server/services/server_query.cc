/*
 * Query requests from clients and tools (command 15).
 *
 * A request whose queries ask for supported functions and attributes
 * ("duva.qry.attrs") is answered from this server's attribute registry by
 * the attribute-query handler on the progress thread. Otherwise the server
 * answers every query from its own data store; only when a query asks for
 * fresh data ("duva.qry.rfsh"), names another node ("duva.hname"), or asks
 * for a key the store does not hold does the whole request go to the
 * host's query operation.
 *
 * The process a query is about is kept for the whole request: qualifiers
 * of one query change it for the queries that follow, so a request whose
 * first query names a namespace asks the later ones about it too.
 */
#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "event/duva_attr_query.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "runtime/progress_threads.h"
#include "server/core/server_counts.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/services/server_requests.h"
#include "util/argv.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

using duva::records::free_info_array;
using duva::records::release_and_destruct_list;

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

// Releases a request carrier together with the queries it owns.
void drop_request(duva_query_caddy_t *request)
{
    free_queries(request->queries, request->nqueries);
    request->queries = nullptr;
    request->nqueries = 0;
    DUVA_RELEASE(request);
}

// Reads one query's qualifiers into the request's target; false when the
// query must go to the host.
bool read_qualifiers(const duva_query_t *q, duva_proc_t *target)
{
    for (size_t n = 0; n < q->nqual && nullptr != q->qualifiers; ++n) {
        const duva_info_t &i = q->qualifiers[n];
        if (duva_key_is(i.key, DUVA_QUERY_REFRESH_CACHE)) {
            if (duva_info_true(&i)) {
                return false;
            }
        } else if (duva_key_is(i.key, DUVA_PROCID)) {
            if (DUVA_PROC == i.value.type && nullptr != i.value.data.proc) {
                snprintf(target->nspace, sizeof(target->nspace), "%s", i.value.data.proc->nspace);
                target->rank = i.value.data.proc->rank;
            }
        } else if (duva_key_is(i.key, DUVA_NSPACE)) {
            const char *ns = (DUVA_STRING == i.value.type) ? i.value.data.string : nullptr;
            snprintf(target->nspace, sizeof(target->nspace), "%s", nullptr == ns ? "" : ns);
        } else if (duva_key_is(i.key, DUVA_RANK)) {
            if (DUVA_PROC_RANK == i.value.type || DUVA_UINT32 == i.value.type) {
                target->rank = i.value.data.rank;
            }
        } else if (duva_key_is(i.key, DUVA_HOSTNAME)) {
            const char *h = (DUVA_STRING == i.value.type) ? i.value.data.string : nullptr;
            if (nullptr == h || nullptr == duva_globals.hostname ||
                0 != strcmp(h, duva_globals.hostname)) {
                return false;
            }
        }
    }
    return true;
}

// The process to ask the store about; the replacements stay in target for
// the queries that follow.
duva_proc_t store_target(duva_proc_t *target)
{
    if (DUVA_RANK_INVALID == target->rank && '\0' == target->nspace[0]) {
        return duva_globals.myid;
    }
    if ('\0' == target->nspace[0]) {
        memcpy(target->nspace, duva_globals.myid.nspace, sizeof(target->nspace));
    }
    if (DUVA_RANK_INVALID == target->rank) {
        target->rank = DUVA_RANK_WILDCARD;
    }
    return *target;
}

// Answers every query from the server's own store into results; false when
// some key is not held there.
bool answer_locally(const duva_query_t *queries, size_t nqueries, duva_list_t *results)
{
    duva_peer_t *me = duva_globals.mypeer;
    if (nullptr == me || nullptr == me->nptr || nullptr == me->nptr->gds ||
        nullptr == me->nptr->gds->fetch) {
        return false;
    }
    duva_gds_base_module_t *gds = me->nptr->gds;
    duva_proc_t target;
    memset(&target, 0, sizeof(target));
    target.rank = DUVA_RANK_INVALID;
    for (size_t q = 0; q < nqueries; ++q) {
        if (!read_qualifiers(&queries[q], &target)) {
            return false;
        }
        const duva_proc_t p = store_target(&target);
        for (char **k = queries[q].keys; nullptr != k && nullptr != *k; ++k) {
            duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__,
                                __LINE__, gds->name);
            if (DUVA_SUCCESS != gds->fetch(&p, DUVA_SCOPE_UNDEF, false, *k, nullptr, 0, results)) {
                return false;
            }
        }
    }
    return true;
}

void free_answer(void *cbdata)
{
    auto *answer = static_cast<duva_query_caddy_t *>(cbdata);
    DUVA_RELEASE(answer);
}

// The local answer: one entry per fetched value, through the reply
// callback. A value that cannot be copied fails the answer with the copy's
// status rather than pretending an empty success.
void reply_locally(duva_list_t *results, duva_info_cbfunc_t cbfunc, duva_query_caddy_t *request)
{
    duva_query_caddy_t *answer = DUVA_NEW(duva_query_caddy_t);
    if (nullptr == answer) {
        cbfunc(DUVA_ERR_NOMEM, nullptr, 0, request, nullptr, nullptr);
        return;
    }
    duva_status_t status = DUVA_SUCCESS;
    const size_t n = duva_list_get_size(results);
    if (0 < n) {
        answer->info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
        if (nullptr == answer->info) {
            status = DUVA_ERR_NOMEM;
        } else {
            answer->ninfo = n;
            size_t i = 0;
            duva_kval_t *kv;
            DUVA_LIST_FOREACH(kv, results, duva_kval_t)
            {
                snprintf(answer->info[i].key, sizeof(answer->info[i].key), "%s",
                         nullptr == kv->key ? "" : kv->key);
                if (DUVA_SUCCESS == status && nullptr != kv->value) {
                    status = duva_value_xfer(&answer->info[i].value, kv->value);
                }
                ++i;
            }
            answer->info[n - 1].flags |= DUVA_INFO_ARRAY_END;
        }
    }
    if (DUVA_SUCCESS != status) {
        DUVA_ERROR_LOG(status);
        free_info_array(answer->info, answer->ninfo);
        answer->info = nullptr;
        answer->ninfo = 0;
    }
    cbfunc(status, answer->info, answer->ninfo, request, free_answer, answer);
}

} // namespace

extern "C" {

duva_status_t duva_server_query(duva_peer_t *peer, duva_buffer_t *msg, duva_info_cbfunc_t cbfunc,
                                void *cbdata) noexcept
{
    duva_output_verbose(2, duva_server_globals.base_output, "recvd query from client");
    size_t nqueries = 0;
    duva_query_t *queries = nullptr;
    duva_status_t rc = duva_server_data::unpack_counted<duva_query_t, free_queries>(
        peer, msg, DUVA_QUERY, &queries, &nqueries);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The request's carrier owns the queries and hands the answer to the
    // reply callback.
    duva_query_caddy_t *request = DUVA_NEW(duva_query_caddy_t);
    if (nullptr == request) {
        free_queries(queries, nqueries);
        return DUVA_ERR_NOMEM;
    }
    request->queries = queries;
    request->nqueries = nqueries;
    request->cbdata = cbdata;

    for (size_t q = 0; q < nqueries; ++q) {
        if (nullptr != queries[q].keys &&
            duva_key_is(queries[q].keys[0], DUVA_QUERY_ATTRIBUTE_SUPPORT)) {
            // The handler's caddy borrows the queries and holds the answer
            // until the reply is packed.
            duva_query_caddy_t *work = DUVA_NEW(duva_query_caddy_t);
            if (nullptr == work) {
                drop_request(request);
                return DUVA_ERR_NOMEM;
            }
            work->queries = queries;
            work->nqueries = nqueries;
            work->cbfunc = cbfunc;
            work->cbdata = request;
            DUVA_THREADSHIFT(work, duva_attrs_answer_query);
            return DUVA_SUCCESS;
        }
    }

    duva_list_t results;
    DUVA_CONSTRUCT(&results, duva_list_t);
    const bool local = answer_locally(queries, nqueries, &results);
    if (local) {
        reply_locally(&results, cbfunc, request);
        release_and_destruct_list(&results);
        return DUVA_SUCCESS;
    }
    release_and_destruct_list(&results);

    if (nullptr == duva_host_server.query) {
        drop_request(request);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_proc_t requester = duva_server_requester(peer);
    rc = duva_host_server.query(&requester, queries, nqueries, cbfunc, request);
    if (DUVA_SUCCESS != rc) {
        drop_request(request);
    }
    return rc;
}

} // extern "C"
