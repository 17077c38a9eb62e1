#include <cstdlib>
#include <cstring>
#include <vector>

#include "duva_attributes.h"
#include "duva_events.h"
#include "include/duva_globals.h"
#include "mca/psensor/base/base.h"
#include "util/output.h"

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

duva_status_t duva_psensor_base_stop(duva_peer_t *requestor, const char *id) noexcept
{
    duva_output_verbose(5, duva_psensor_base_framework.framework_output,
                        "%s:%d sensor:base: stopping sensors", duva_globals.myid.nspace,
                        static_cast<int>(duva_globals.myid.rank));
    if (!duva_psensor_base.opened) {
        return DUVA_SUCCESS;
    }
    duva_psensor_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psensor_base.actives, duva_psensor_active_module_t)
    {
        if (nullptr == active->module->stop) {
            continue;
        }
        const duva_status_t rc = active->module->stop(requestor, id);
        if (DUVA_SUCCESS != rc && DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            return rc;
        }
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
    std::vector<duva_info_t> all(ninfo + 1);
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        all[n] = info[n];
    }
    // The server raises the alert as its source and names the watched
    // process in "duva.evproc": a notification never reaches its own
    // source, so an alert raised in the watched process's name would miss
    // that process, which asked for the monitor and may be the one to act
    // (a file it watches has stalled). The notification copies the
    // entries; the last one only points at watched.
    duva_info_t &affected = all[ninfo];
    memset(&affected, 0, sizeof(affected));
    snprintf(affected.key, sizeof(affected.key), "%s", DUVA_EVENT_AFFECTED_PROC);
    affected.value.type = DUVA_PROC;
    affected.value.data.proc = &watched;
    return DUVa_Notify_event(code, &duva_globals.myid, range, all.data(), all.size(), cbfunc,
                             cbdata);
}

} // extern "C"
