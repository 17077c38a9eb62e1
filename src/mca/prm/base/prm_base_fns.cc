#include <mutex>
#include <new>

#include "mca/prm/base/base.h"
#include "util/output.h"

namespace
{

/* The roll-up of one notification over the modules. The walk holds one
 * count of its own while it calls the modules, so that a callback arriving
 * during the walk (from another thread) never finishes the notification
 * before the walk is done; whoever brings the count to zero decides the
 * outcome and frees the roll-up. No lock is held while a module runs, so a
 * module's callback may come at any time on any thread. */
struct Rollup {
    std::mutex lock;
    size_t count = 1;                    // pending callbacks plus the walk's own count
    duva_status_t status = DUVA_SUCCESS; // the first failure reported
    duva_op_cbfunc_t cbfunc = nullptr;
    void *cbdata = nullptr;
};

// Records a failure and drops one count; true when it was the last.
bool count_down(Rollup *r, duva_status_t status)
{
    std::lock_guard<std::mutex> g(r->lock);
    if (DUVA_SUCCESS != status && DUVA_OPERATION_SUCCEEDED != status && DUVA_SUCCESS == r->status) {
        r->status = status;
    }
    return 0 == --r->count;
}

// The completion every module is given with the roll-up.
void module_done(duva_status_t status, void *cbdata)
{
    auto *r = static_cast<Rollup *>(cbdata);
    if (!count_down(r, status)) {
        return;
    }
    if (nullptr != r->cbfunc) {
        r->cbfunc(r->status, r->cbdata);
    }
    delete r;
}

} // namespace

extern "C" {

duva_prm_API_module_t duva_prm = {duva_prm_base_notify, duva_prm_base_get_remaining_time};

duva_server_notify_event_fn_t duva_prm_host_notify_event = nullptr;

duva_status_t duva_prm_base_notify(duva_status_t status, const duva_proc_t *source,
                                   duva_data_range_t range, const duva_info_t info[], size_t ninfo,
                                   duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    if (!duva_prm_globals.initialized) {
        return DUVA_ERR_INIT;
    }
    auto *r = new (std::nothrow) Rollup;
    if (nullptr == r) {
        return DUVA_ERR_NOMEM;
    }
    r->cbfunc = cbfunc;
    r->cbdata = cbdata;
    duva_prm_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_prm_globals.actives, duva_prm_base_active_module_t)
    {
        if (nullptr == active->module->notify) {
            continue;
        }
        duva_output_verbose(5, duva_prm_base_framework.framework_output, "NOTIFYING %s",
                            active->module->name);
        {
            std::lock_guard<std::mutex> g(r->lock);
            ++r->count;
        }
        const duva_status_t rc =
            active->module->notify(status, source, range, info, ninfo, module_done, r);
        if (DUVA_SUCCESS == rc || DUVA_OPERATION_IN_PROGRESS == rc) {
            // A module (the host behind it) that accepted the event calls
            // back; its callback drops the count taken for it, so the
            // roll-up lives until then.
            continue;
        }
        const bool passed = DUVA_ERR_TAKE_NEXT_OPTION == rc || DUVA_OPERATION_SUCCEEDED == rc ||
                            DUVA_ERR_NOT_SUPPORTED == rc;
        (void) count_down(r, passed ? DUVA_SUCCESS : rc);
    }
    if (!count_down(r, DUVA_SUCCESS)) {
        // Callbacks are still to come; the last one calls the caller's.
        return DUVA_SUCCESS;
    }
    // Every callback came during the walk, or none was promised: the caller
    // hears the outcome now and gets no callback.
    duva_status_t outcome;
    {
        std::lock_guard<std::mutex> g(r->lock);
        outcome = r->status;
    }
    delete r;
    return (DUVA_SUCCESS == outcome) ? DUVA_OPERATION_SUCCEEDED : outcome;
}

duva_status_t duva_prm_base_get_remaining_time(uint32_t *seconds) noexcept
{
    if (!duva_prm_globals.initialized) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_prm_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_prm_globals.actives, duva_prm_base_active_module_t)
    {
        if (nullptr == active->module->get_remaining_time) {
            continue;
        }
        const duva_status_t rc = active->module->get_remaining_time(seconds);
        if (DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            return rc;
        }
    }
    return DUVA_ERR_NOT_SUPPORTED;
}

} // extern "C"
