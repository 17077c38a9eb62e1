#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "duva_events.h"
#include "include/duva_globals.h"
#include "mca/psensor/base/base.h"
#include "util/output.h"

namespace
{

// One stop with a report, across the modules: the watches they ended so
// far, and the reports still to come plus one for the walk that asks them.
struct StopTally {
    std::atomic<size_t> pending{1};
    std::atomic<size_t> stopped{0};
    duva_psensor_stop_cbfunc_t cbfunc = nullptr;
    void *cbdata = nullptr;
};

// A module's report (on the sensors' base), or the walk's end: the last of
// them reports the total.
void count_stopped(size_t nstopped, void *cbdata)
{
    auto *tally = static_cast<StopTally *>(cbdata);
    tally->stopped.fetch_add(nstopped);
    if (1 == tally->pending.fetch_sub(1)) {
        tally->cbfunc(tally->stopped.load(), tally->cbdata);
        delete tally;
    }
}

} // namespace

extern "C" {

duva_psensor_API_module_t duva_psensor = {duva_psensor_base_start, duva_psensor_base_stop};

duva_status_t duva_psensor_base_start(duva_peer_t *requestor, duva_status_t error,
                                      const duva_info_t *monitor, const duva_info_t directives[],
                                      size_t ndirs) noexcept
{
    duva_output_verbose(5, duva_psensor_base_framework.framework_output,
                        "%s:%d sensor:base: starting sensors", duva_globals.myid.nspace,
                        static_cast<int>(duva_globals.myid.rank));
    if (!duva_psensor_base.opened) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    bool taken = false;
    duva_psensor_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psensor_base.actives, duva_psensor_active_module_t)
    {
        if (nullptr == active->module->start) {
            continue;
        }
        const duva_status_t rc =
            active->module->start(requestor, error, monitor, directives, ndirs);
        if (DUVA_SUCCESS == rc) {
            taken = true;
        } else if (DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            return rc;
        }
    }
    // When no sensor watches this, the request is the host's: answering 0
    // here would tell the requester it is watched and keep the request
    // from the host, which may be the one that can watch it.
    return taken ? DUVA_SUCCESS : DUVA_ERR_NOT_SUPPORTED;
}

duva_status_t duva_psensor_base_stop(duva_peer_t *requestor, const char *id,
                                     duva_psensor_stop_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_output_verbose(5, duva_psensor_base_framework.framework_output,
                        "%s:%d sensor:base: stopping sensors", duva_globals.myid.nspace,
                        static_cast<int>(duva_globals.myid.rank));
    if (!duva_psensor_base.opened) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    StopTally *tally = nullptr;
    if (nullptr != cbfunc) {
        tally = new (std::nothrow) StopTally{};
        if (nullptr == tally) {
            return DUVA_ERR_NOMEM;
        }
        tally->cbfunc = cbfunc;
        tally->cbdata = cbdata;
    }
    duva_status_t failure = DUVA_ERR_NOT_SUPPORTED;
    bool taken = false;
    duva_psensor_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psensor_base.actives, duva_psensor_active_module_t)
    {
        if (nullptr == active->module->stop) {
            continue;
        }
        if (nullptr != tally) {
            tally->pending.fetch_add(1);
        }
        const duva_status_t rc = active->module->stop(
            requestor, id, (nullptr != tally) ? count_stopped : nullptr, tally);
        if (DUVA_SUCCESS == rc) {
            taken = true;
            continue;
        }
        // No report follows from this module.
        if (nullptr != tally) {
            tally->pending.fetch_sub(1);
        }
        if (DUVA_ERR_NOT_SUPPORTED == failure) {
            failure = rc;
        }
    }
    if (!taken) {
        delete tally;
        return failure;
    }
    if (nullptr != tally) {
        // The walk's own count: the last report, possibly this one, answers.
        count_stopped(0, tally);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_psensor_base_alert(duva_status_t code, duva_peer_t *requestor,
                                      duva_data_range_t range, const duva_info_t info[],
                                      size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    duva_proc_t watched;
    memset(&watched, 0, sizeof(watched));
    watched.rank = DUVA_RANK_UNDEF;
    if (nullptr != requestor && nullptr != requestor->info) {
        if (nullptr != requestor->info->pname.nspace) {
            snprintf(watched.nspace, sizeof(watched.nspace), "%s", requestor->info->pname.nspace);
        }
        watched.rank = requestor->info->pname.rank;
    }
    // The alert is about the watched process and says so in its source, as
    // its peers expect: the others of its range hear that it went silent or
    // that its file stalled.
    return DUVa_Notify_event(code, &watched, range, info, ninfo, cbfunc, cbdata);
}

} // extern "C"
