/*
 * The query calls. A query set is answered by the first query with a local
 * handler; today that is the attribute query ("duva.qry.attrs"), answered
 * on the progress thread by event/duva_attr_query.cc. Query sets without
 * such a query are not served yet and answer DUVA_ERR_NOT_SUPPORTED.
 */
#include <cstdlib>
#include <cstring>

#include "event/duva_attr_query.h"
#include "duva.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "runtime/progress_threads.h"
#include "threads/threads.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace
{

// The local handler of a query set: that of its first query that has one.
duva_event_cbfunc_t local_handler(const duva_query_t queries[], size_t nqueries)
{
    // Only the first key of each query is compared, so the attribute key further down a query's
    // list selects nothing. One match serves the whole set: if only the second of three queries
    // matches, all three go to that handler.
    for (size_t q = 0; q < nqueries; ++q) {
        if (nullptr != queries[q].keys &&
            duva_key_is(queries[q].keys[0], DUVA_QUERY_ATTRIBUTE_SUPPORT)) {
            return duva_attrs_answer_query;
        }
    }
    return nullptr;
}

// Lives on the stack of DUVa_Query_info, which waits on the lock while query_done fills the rest.
struct QueryWait {
    duva_sync_lock_t lock;
    duva_status_t status;
    duva_info_t *info;
    size_t ninfo;
};

// Copies the answer for the waiting caller, then releases the library's.
void query_done(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    auto *w = static_cast<QueryWait *>(cbdata);
    w->status = status;
    if (nullptr != info && 0 < ninfo) {
        // If this fails, info stays null and ninfo stays 0, so the caller gets DUVA_ERR_NOMEM and
        // has nothing to free.
        w->info = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
        if (nullptr == w->info) {
            w->status = DUVA_ERR_NOMEM;
        } else {
            w->ninfo = ninfo;
            for (size_t i = 0; i < ninfo; ++i) {
                memcpy(w->info[i].key, info[i].key, sizeof(w->info[i].key));
                w->info[i].key[DUVA_MAX_KEYLEN] = '\0';
                w->info[i].flags = info[i].flags;
                const duva_status_t rc = duva_value_xfer(&w->info[i].value, &info[i].value);
                // The first copy failure is kept and the remaining entries are still copied. An
                // error the handler itself reported is not overwritten.
                if (DUVA_SUCCESS != rc && DUVA_SUCCESS == w->status) {
                    w->status = rc;
                }
            }
            w->info[ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
        }
    }
    // Must follow the last read of info, because this hands the array back to its owner.
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
    // Must stay the last use of w: once woken, the caller may return and its stack frame is gone.
    DUVA_WAKEUP_THREAD(&w->lock);
}

} // namespace

extern "C" {

duva_status_t DUVa_Query_info_nb(duva_query_t queries[], size_t nqueries, duva_info_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    duva_output_verbose(2, duva_globals.debug_output, "duva:query non-blocking");
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == queries || 0 == nqueries) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_event_cbfunc_t handler = local_handler(queries, nqueries);
    if (nullptr == handler) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_query_caddy_t *cd = DUVA_NEW(duva_query_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    // Only the pointer is stored and the handler reads it after this call has returned, so the
    // caller's array must outlive the query.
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
    duva_output_verbose(2, duva_globals.debug_output, "%s duva:query",
                        duva_util_print_name_args(&duva_globals.myid));
    QueryWait w;
    DUVA_CONSTRUCT_LOCK(&w.lock);
    w.status = DUVA_SUCCESS;
    w.info = nullptr;
    w.ninfo = 0;
    // An error here means that nothing was handed over and query_done will not run, so the lock
    // can be destroyed at once.
    duva_status_t rc = DUVa_Query_info_nb(queries, nqueries, query_done, &w);
    if (DUVA_SUCCESS != rc) {
        DUVA_DESTRUCT_LOCK(&w.lock);
        return rc;
    }
    // The answer comes from the progress thread, so a call made on that thread would wait for
    // itself.
    DUVA_WAIT_THREAD(&w.lock);
    DUVA_DESTRUCT_LOCK(&w.lock);
    *info = w.info;
    *ninfo = w.ninfo;
    // A failure status can still come with an array, for instance when one value could not be
    // copied.
    return w.status;
}

} // extern "C"
