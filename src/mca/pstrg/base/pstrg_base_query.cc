#include "include/duva_globals.h"
#include "mca/pstrg/base/base.h"
#include "include/duva_runtime_params.h"
#include "util/output.h"

/* A query's caddy counts the walk over the modules as one request of its
 * own, answered when the walk ends, so module callbacks that arrive during
 * the walk (from another thread, or from inside the module's query on this
 * one) never finish the query early. The caddy's lock is held only to
 * update its counts and results, never while a module runs; whoever brings
 * the replies up to the requests calls the caller's callback and releases
 * the caddy. */

namespace
{

duva_pstrg_query_cbfunc_t caller_cb(duva_query_caddy_t *cd)
{
    return reinterpret_cast<duva_pstrg_query_cbfunc_t>(cd->cbfunc2.ptr);
}

// Counts one reply; true when it was the last.
bool count_reply(duva_query_caddy_t *cd)
{
    duva_mutex_lock(&cd->lock.mutex);
    bool last = (++cd->nreplies == cd->nrequests);
    duva_mutex_unlock(&cd->lock.mutex);
    return last;
}

void finish(duva_query_caddy_t *cd)
{
    // DUVA_OPERATION_SUCCEEDED from a module means its results were delivered at once: the
    // query as a whole succeeded.
    duva_status_t status = (DUVA_OPERATION_SUCCEEDED == cd->status) ? DUVA_SUCCESS : cd->status;
    duva_pstrg_query_cbfunc_t cb = caller_cb(cd);
    if (nullptr != cb) {
        cb(status, &cd->results, cd->cbdata);
    }
    DUVA_RELEASE(cd);
}

void module_cb(duva_status_t status, duva_list_t *results, void *cbdata)
{
    auto *cd = static_cast<duva_query_caddy_t *>(cbdata);
    duva_mutex_lock(&cd->lock.mutex);
    // The first failure a callback reports is kept; a failure some module
    // answered at once stays.
    if (DUVA_SUCCESS != status && (DUVA_SUCCESS == cd->status || DUVA_ERR_NOT_FOUND == cd->status ||
                                   DUVA_OPERATION_SUCCEEDED == cd->status)) {
        cd->status = status;
    }
    if (nullptr != results) {
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(results))) {
            duva_list_append(&cd->results, item);
        }
    }
    duva_mutex_unlock(&cd->lock.mutex);
    if (count_reply(cd)) {
        finish(cd);
    }
}

} // namespace

extern "C" {

duva_pstrg_API_module_t duva_pstrg = {duva_pstrg_base_query};

duva_status_t duva_pstrg_base_query(duva_query_t queries[], size_t nqueries, duva_list_t *results,
                                    duva_pstrg_query_cbfunc_t cbfunc, void *cbdata) noexcept
{
    (void) duva_runtime_open_on_use(&duva_pstrg_base_framework);
    if (!duva_pstrg_base.opened) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_query_caddy_t *cd = DUVA_NEW(duva_query_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->status = DUVA_ERR_NOT_FOUND;
    cd->cbfunc2.ptr = reinterpret_cast<void (*)(void)>(cbfunc);
    cd->cbdata = cbdata;
    cd->nrequests = 1; // the walk itself
    bool pending = false;
    const int out = duva_pstrg_base_framework.framework_output;
    duva_pstrg_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pstrg_base.actives, duva_pstrg_active_module_t)
    {
        if (nullptr == active->module->query) {
            continue;
        }
        duva_output_verbose(5, out, "QUERYING %s", active->module->name);
        duva_mutex_lock(&cd->lock.mutex);
        ++cd->nrequests;
        duva_mutex_unlock(&cd->lock.mutex);
        duva_status_t rc = active->module->query(queries, nqueries, results, module_cb, cd);
        if (DUVA_OPERATION_IN_PROGRESS == rc) {
            // Its callback answers the request just counted. Until a
            // callback reports a failure, a pending answer is a success.
            pending = true;
            duva_mutex_lock(&cd->lock.mutex);
            if (DUVA_ERR_NOT_FOUND == cd->status) {
                cd->status = DUVA_SUCCESS;
            }
            duva_mutex_unlock(&cd->lock.mutex);
            continue;
        }
        duva_mutex_lock(&cd->lock.mutex);
        --cd->nrequests;
        bool stop = false;
        if (DUVA_OPERATION_SUCCEEDED == rc) {
            if (DUVA_ERR_NOT_FOUND == cd->status) {
                cd->status = rc;
            }
        } else if (DUVA_SUCCESS != rc && DUVA_ERR_NOT_SUPPORTED != rc &&
                   DUVA_ERR_TAKE_NEXT_OPTION != rc && DUVA_ERR_NOT_FOUND != rc) {
            if (DUVA_SUCCESS == cd->status || DUVA_OPERATION_SUCCEEDED == cd->status) {
                cd->status = rc;
                stop = true;
            }
        }
        duva_mutex_unlock(&cd->lock.mutex);
        if (stop) {
            break;
        }
    }
    if (!pending) {
        duva_status_t status = cd->status;
        DUVA_RELEASE(cd);
        return status;
    }
    if (count_reply(cd)) {
        finish(cd);
    }
    return DUVA_SUCCESS;
}

} // extern "C"
