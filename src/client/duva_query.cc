/*
 * The query and allocation calls.
 *
 * A query set is answered, in this order of preference, by a local handler
 * (the first query whose first key is "duva.qry.attrs" or
 * "duva.qry.asrvrs"), by this process's own data store together with the
 * storage framework, or by the server (command 15); inside a server that
 * is not a launcher the host's query operation takes the server's place. A
 * refresh qualifier on a query skips every local answer. Allocation
 * requests always go to the server (command 17) or the host's allocate.
 *
 * Every answer from a server is also filed in the own data store at
 * internal scope, so that a later fetch of the key for the own identity
 * finds it there.
 */
#include "client/duva_query.h"
#include "client/duva_singleton.h"

#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/duva_strings.h"
#include "duva.h"
#include "event/duva_attr_query.h"
#include "event/duva_event_server.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/pstrg/pstrg.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace
{

using duva::client::debug;
using duva::ptl::Route;
using duva::ptl::Wait;
using duva::records::free_info_array;

bool wants_refresh(const duva_query_t *q)
{
    for (size_t n = 0; n < q->nqual && nullptr != q->qualifiers; ++n) {
        if (duva_key_is(q->qualifiers[n].key, DUVA_QUERY_REFRESH_CACHE) &&
            duva_info_true(&q->qualifiers[n])) {
            return true;
        }
    }
    return false;
}

// Qualifiers given without a count are counted up to the array's end mark.
// False for an array without one.
bool fix_qualifier_counts(duva_query_t queries[], size_t nqueries)
{
    for (size_t q = 0; q < nqueries; ++q) {
        if (nullptr == queries[q].qualifiers || 0 != queries[q].nqual) {
            continue;
        }
        // The mark is the only bound an uncounted array has.
        size_t n = 0;
        while (0 == (queries[q].qualifiers[n].flags & DUVA_INFO_ARRAY_END)) {
            ++n;
            if (static_cast<size_t>(INT32_MAX) < n) {
                return false;
            }
        }
        queries[q].nqual = n + 1;
    }
    return true;
}

// Releases the answer a query caddy holds for the caller.
void release_answer(void *cbdata)
{
    debug("duva:query release callback");
    DUVA_RELEASE(static_cast<duva_query_caddy_t *>(cbdata));
}

// Hands cd's answer (info_results) to its callback, which releases the caddy
// through release_answer; without a callback the caddy is released here.
// Takes over the caller's reference.
void deliver(duva_query_caddy_t *cd, duva_status_t status)
{
    if (nullptr == cd->cbfunc) {
        DUVA_RELEASE(cd);
        return;
    }
    if (DUVA_SUCCESS != status) {
        free_info_array(cd->info_results, cd->ninfo_results);
        cd->info_results = nullptr;
        cd->ninfo_results = 0;
    }
    cd->cbfunc(status, cd->info_results, cd->ninfo_results, cd->cbdata, release_answer, cd);
}

/* ---- the remote request ---- */

// Files every returned entry in the own store at internal scope; the store's
// result does not change the answer.
void store_answers(const duva_info_t *info, size_t ninfo)
{
    duva_peer_t *me = duva_globals.mypeer;
    if (nullptr == me || nullptr == me->nptr || nullptr == me->nptr->gds ||
        nullptr == me->nptr->gds->store) {
        return;
    }
    duva_gds_base_module_t *gds = me->nptr->gds;
    for (size_t n = 0; n < ninfo; ++n) {
        duva::ObjRef<duva_kval_t> kv(duva_client_new_kval(info[n].key));
        if (!kv || DUVA_SUCCESS != duva_value_xfer(kv->value, &info[n].value)) {
            continue;
        }
        duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS STORE KV WITH %s", __FILE__,
                            __LINE__, gds->name);
        (void) gds->store(&duva_globals.myid, DUVA_INTERNAL, kv.get());
    }
}

// Reply handler of queries and allocations (progress thread); takes over
// the caddy's reference.
void query_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    debug("duva:query cback from server");
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    // A request the host completed at once is answered with the status
    // alone.
    duva_status_t status =
        duva_query_unpack_reply(peer, buf, true, &cd->info_results, &cd->ninfo_results);
    if (DUVA_SUCCESS == status) {
        store_answers(cd->info_results, cd->ninfo_results);
    }
    debug("duva:query cback from server releasing with status %s", DUVa_Error_string(status));
    deliver(cd, status);
}

// Asks the host (in a server) or the server for the whole query set.
duva_status_t remote_query(duva_query_t queries[], size_t nqueries, duva_info_cbfunc_t cbfunc,
                           void *cbdata)
{
    if (auto done = duva::client::off_server(duva_event_server.query, "duva:query handed to RM",
                                             queries, nqueries, cbfunc, cbdata)) {
        return *done;
    }
    duva_status_t rc;
    auto msg = duva::ptl::request_message(
        duva_globals.myserver, DUVA_QUERY_CMD, rc, [&](duva::ptl::Packer &p) {
            p.put(&nqueries, 1, DUVA_SIZE).put(queries, static_cast<int32_t>(nqueries), DUVA_QUERY);
        });
    if (!msg) {
        return rc;
    }
    debug("duva:query sending to server");
    return duva::client::send_with_caddy(msg, query_reply, cbfunc, cbdata);
}

/* ---- the local answer ---- */

// The process a query is about, from its qualifiers.
duva_proc_t query_target(const duva_query_t *q)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    p.rank = DUVA_RANK_UNDEF;
    bool rank_given = false;
    for (size_t n = 0; n < q->nqual && nullptr != q->qualifiers; ++n) {
        const duva_info_t &i = q->qualifiers[n];
        if (duva_key_is(i.key, DUVA_PROCID) && DUVA_PROC == i.value.type &&
            nullptr != i.value.data.proc) {
            memcpy(p.nspace, i.value.data.proc->nspace, sizeof(p.nspace));
            p.nspace[DUVA_MAX_NSLEN] = '\0';
            p.rank = i.value.data.proc->rank;
            rank_given = true;
        } else if (duva_key_is(i.key, DUVA_NSPACE) && DUVA_STRING == i.value.type) {
            snprintf(p.nspace, sizeof(p.nspace), "%s",
                     nullptr == i.value.data.string ? "" : i.value.data.string);
        } else if (duva_key_is(i.key, DUVA_RANK) && DUVA_PROC_RANK == i.value.type) {
            p.rank = i.value.data.rank;
            rank_given = true;
        }
    }
    if (!rank_given) {
        p.rank = DUVA_RANK_UNDEF;
        return p;
    }
    if ('\0' == p.nspace[0]) {
        if (DUVA_RANK_INVALID == p.rank) {
            return duva_globals.myid;
        }
        memcpy(p.nspace, duva_globals.myid.nspace, sizeof(p.nspace));
    } else if (DUVA_RANK_INVALID == p.rank) {
        p.rank = DUVA_RANK_WILDCARD;
    }
    return p;
}

// Fetches the query set's keys from the own store into cd->results, query
// by query and key by key, up to the first key not found.
void fetch_local(duva_query_caddy_t *cd)
{
    duva_peer_t *me = duva_globals.mypeer;
    if (nullptr == me || nullptr == me->nptr || nullptr == me->nptr->gds ||
        nullptr == me->nptr->gds->fetch) {
        return;
    }
    duva_gds_base_module_t *gds = me->nptr->gds;
    for (size_t q = 0; q < cd->nqueries; ++q) {
        const duva_proc_t p = query_target(&cd->queries[q]);
        for (char **k = cd->queries[q].keys; nullptr != k && nullptr != *k; ++k) {
            duva_output_verbose(1, duva_gds_base_output, "[%s:%d] GDS FETCH KV WITH %s", __FILE__,
                                __LINE__, gds->name);
            if (DUVA_SUCCESS !=
                gds->fetch(&p, DUVA_SCOPE_UNDEF, false, *k, nullptr, 0, &cd->results)) {
                return;
            }
        }
    }
}

// Copies one entry into dst, key cut to the key length.
duva_status_t copy_entry(duva_info_t *dst, const char *key, const duva_value_t *value)
{
    snprintf(dst->key, sizeof(dst->key), "%s", key);
    return duva_value_xfer(&dst->value, value);
}

// Turns the store's results (cd->results, duva_kval_t) and the storage
// framework's (strg, duva_infolist_t) into cd's answer. 0 or the first copy
// failure.
duva_status_t collect_answer(duva_query_caddy_t *cd, duva_list_t *strg)
{
    const size_t n =
        duva_list_get_size(&cd->results) + (nullptr == strg ? 0 : duva_list_get_size(strg));
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    auto *info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
    if (nullptr == info) {
        return DUVA_ERR_NOMEM;
    }
    size_t i = 0;
    duva_status_t rc = DUVA_SUCCESS;
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, &cd->results, duva_kval_t)
    {
        if (DUVA_SUCCESS == rc && nullptr != kv->key && nullptr != kv->value) {
            rc = copy_entry(&info[i++], kv->key, kv->value);
        }
    }
    if (nullptr != strg) {
        duva_infolist_t *il;
        DUVA_LIST_FOREACH(il, strg, duva_infolist_t)
        {
            if (DUVA_SUCCESS == rc) {
                rc = copy_entry(&info[i++], il->info.key, &il->info.value);
            }
        }
    }
    if (DUVA_SUCCESS != rc || 0 == i) {
        free_info_array(info, n);
        return rc;
    }
    info[i - 1].flags |= DUVA_INFO_ARRAY_END;
    cd->info_results = info;
    cd->ninfo_results = i;
    return DUVA_SUCCESS;
}

// The local answer could not be given: the whole set goes to the server (or
// host), whose failure to take it is the answer. Takes over cd.
void answer_remotely(duva_query_caddy_t *cd)
{
    duva::ObjRef<duva_query_caddy_t> hold(cd);
    const duva_status_t rc = remote_query(cd->queries, cd->nqueries, cd->cbfunc, cd->cbdata);
    if (DUVA_SUCCESS != rc && nullptr != cd->cbfunc) {
        cd->cbfunc(rc, nullptr, 0, cd->cbdata, nullptr, nullptr);
    }
}

// The storage framework's later answer; cbdata holds a reference to the
// caddy.
void storage_done(duva_status_t status, duva_list_t *results, void *cbdata)
{
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    if (DUVA_SUCCESS != status) {
        answer_remotely(cd);
        return;
    }
    deliver(cd, collect_answer(cd, results));
}

// Progress-thread handler of a query set without a local handler; takes
// over the caddy's reference.
void local_answer(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    fetch_local(cd);
    duva_list_t strg;
    DUVA_CONSTRUCT(&strg, duva_list_t);
    DUVA_RETAIN(cd); // for storage_done
    const duva_status_t rc = duva_pstrg.query(cd->queries, cd->nqueries, &strg, storage_done, cd);
    if (DUVA_SUCCESS == rc) {
        // storage_done finishes the request.
        DUVA_RELEASE(cd);
    } else {
        DUVA_RELEASE(cd); // storage_done will not run
        if (DUVA_OPERATION_SUCCEEDED == rc) {
            deliver(cd, collect_answer(cd, &strg));
        } else {
            answer_remotely(cd);
        }
    }
    duva::records::release_and_destruct_list(&strg);
}

} // namespace

extern "C" {

duva_status_t duva_query_unpack_reply(duva_peer_t *peer, duva_buffer_t *buf, bool allow_no_count,
                                      duva_info_t **info, size_t *ninfo) noexcept
{
    *info = nullptr;
    *ninfo = 0;
    duva_status_t status = DUVA_SUCCESS;
    duva_status_t rc = duva::ptl::reply_head(peer, buf, &status);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_SUCCESS != status) {
        return status;
    }
    if (allow_no_count && 0 == duva_bfrop_buffer_remaining(buf)) {
        return DUVA_SUCCESS;
    }
    duva_info_t *array = nullptr;
    size_t n = 0;
    rc = duva::bfrops::unpack_counted<duva_info_t, free_info_array>(peer, buf, DUVA_INFO, &array,
                                                                    &n);
    if (DUVA_SUCCESS != rc || 0 == n) {
        return rc;
    }
    array[n - 1].flags |= DUVA_INFO_ARRAY_END;
    *info = array;
    *ninfo = n;
    return DUVA_SUCCESS;
}

duva_status_t DUVa_Query_info_nb(duva_query_t queries[], size_t nqueries, duva_info_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    debug("duva:query non-blocking");
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    // Every answer, the local ones too, goes through cbfunc: without one
    // there is nowhere to deliver it.
    if (nullptr == queries || 0 == nqueries || nullptr == cbfunc ||
        !fix_qualifier_counts(queries, nqueries)) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_event_cbfunc_t handler = local_answer;
    for (size_t q = 0; q < nqueries; ++q) {
        const char *first = (nullptr == queries[q].keys) ? nullptr : queries[q].keys[0];
        if (duva_key_is(first, DUVA_QUERY_ATTRIBUTE_SUPPORT)) {
            handler = duva_attrs_answer_query;
            break;
        }
        if (duva_key_is(first, DUVA_QUERY_AVAIL_SERVERS)) {
            handler = duva_ptl_base_query_servers;
            break;
        }
        if (wants_refresh(&queries[q])) {
            return remote_query(queries, nqueries, cbfunc, cbdata);
        }
    }
    duva_query_caddy_t *cd = DUVA_NEW(duva_query_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->queries = queries;
    cd->nqueries = nqueries;
    cd->cbfunc = cbfunc;
    cd->cbdata = cbdata;
    DUVA_THREADSHIFT(cd, handler);
    return DUVA_SUCCESS;
}

duva_status_t DUVa_Query_info(duva_query_t queries[], size_t nqueries, duva_info_t **info,
                              size_t *ninfo) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == info || nullptr == ninfo) {
        return DUVA_ERR_BAD_PARAM;
    }
    *info = nullptr;
    *ninfo = 0;
    debug("%s duva:query", duva_util_print_name_args(&duva_globals.myid));
    return duva::ptl::run_for_info(info, ninfo, [&](duva_info_cbfunc_t done, void *wp) {
        return DUVa_Query_info_nb(queries, nqueries, done, wp);
    });
}

duva_status_t DUVa_Allocation_request_nb(duva_alloc_directive_t directive, duva_info_t *info,
                                         size_t ninfo, duva_info_cbfunc_t cbfunc,
                                         void *cbdata) noexcept
{
    debug("duva: allocate called");
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (auto done =
            duva::client::off_server(duva_event_server.allocate, "duva:allocate handed to RM",
                                     directive, info, ninfo, cbfunc, cbdata)) {
        return *done;
    }
    if (nullptr == info) {
        ninfo = 0;
    }
    if (static_cast<size_t>(INT32_MAX) < ninfo) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc;
    auto msg = duva::ptl::request_message(
        duva_globals.myserver, DUVA_ALLOC_CMD, rc, [&](duva::ptl::Packer &p) {
            p.put(&directive, 1, DUVA_ALLOC_DIRECTIVE).counted(info, ninfo, DUVA_INFO);
        });
    return msg ? duva::client::send_with_caddy(msg, query_reply, cbfunc, cbdata) : rc;
}

duva_status_t DUVa_Allocation_request(duva_alloc_directive_t directive, duva_info_t *info,
                                      size_t ninfo, duva_info_t **results,
                                      size_t *nresults) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr != results) {
        *results = nullptr;
    }
    if (nullptr != nresults) {
        *nresults = 0;
    }
    debug("%s duva:allocate", duva_util_print_name_args(&duva_globals.myid));
    const duva_status_t rc =
        duva::ptl::run_for_info(results, nresults, [&](duva_info_cbfunc_t done, void *wp) {
            return DUVa_Allocation_request_nb(directive, info, ninfo, done, wp);
        });
    debug("duva:allocate completed");
    return rc;
}

} // extern "C"

void duva::client::debug(const char *fmt, ...)
{
    if (duva_output_check_verbosity(2, duva_globals.debug_output)) {
        va_list ap;
        va_start(ap, fmt);
        duva_output_verbose_va(2, duva_globals.debug_output, fmt, ap);
        va_end(ap);
    }
}

duva_status_t duva::client::send_with_caddy(duva::ObjRef<duva_buffer_t> &msg,
                                            duva_ptl_cbfunc_t reply, duva_info_cbfunc_t cbfunc,
                                            void *cbdata) noexcept
{
    duva::ObjRef<duva_query_caddy_t> cd(DUVA_NEW(duva_query_caddy_t));
    if (!cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->cbfunc = cbfunc;
    cd->cbdata = cbdata;
    return duva::ptl::send_to_server(msg, reply, cd);
}
