// The master's error manager: it decides, per failed process or daemon,
// whether the job ends, and records the first failure of each job.
#include "velk/mca/errmgr/dvm/errmgr_dvm.h"

#include <string.h>

#include <duva_events.h>

#include "velk/core/errmgr_fns.h"
#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/runtime.h"
#include "velk/mca/errmgr/base/errmgr_caddy.h"
#include "velk/mca/errmgr/base/errmgr_event.h"
#include "velk/mca/propagate/base/propagate_base.h"

namespace
{

const char *kFile = "errmgr_dvm.cc";
// Set when init has raised velk_errmgr_event_users, so finalize lowers it only in that case.
bool registered_handler = false;

bool is_daemons_job(const char *nspace)
{
    // An empty namespace matches too, so a caller with no namespace set is treated as meaning the
    // daemons' job.
    return velk_nspace_match(nspace, velk_process_info.my_name.nspace);
}

// A negative below_state counts each live child whatever its state; otherwise only those in a
// lower state count. The empty namespace selects the children of all jobs.
bool any_local_alive(int below_state)
{
    bool alive = false;
    velk_foreach_local_child("", [&](int, velk_proc_t *p) {
        alive = alive || (0 != (p->flags & VELK_PROC_FLAG_ALIVE) &&
                          (below_state < 0 || p->state < below_state));
    });
    return alive;
}

void terminate_job(velk_job_t *job)
{
    velk_pointer_array_t *procs = VELK_NEW(velk_pointer_array_t);
    velk_proc_t *all = VELK_NEW(velk_proc_t);
    if (nullptr == procs || nullptr == all) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        VELK_RELEASE(procs);
        VELK_RELEASE(all);
        return;
    }
    memcpy(all->name.nspace, job->nspace, sizeof(all->name.nspace));
    // One entry with the wildcard rank stands for all processes of the job, so the array does not
    // have to list them.
    all->name.rank = VELK_VPID_WILDCARD;
    velk_pointer_array_add(procs, all);
    velk_plm.terminate_procs(procs);
    // Both references are given up as soon as the call returns, so terminate_procs must take its
    // own if it needs the objects for longer.
    VELK_RELEASE(all);
    VELK_RELEASE(procs);
}

// The job's first failure only: its state, the process that caused it, its
// exit code; terminate says whether the job is ended too.
void record_failure(velk_job_t *job, velk_proc_t *proc, int state, int exit_code, bool terminate)
{
    // Later failures leave here before terminate_job as well, so the first cause is kept and the
    // kill order is not repeated.
    if (0 != (job->flags & VELK_JOB_FLAG_FAILURE_RECORDED)) {
        return;
    }
    job->state = state;
    // The attribute is given the record's pointer, and no reference is taken here for it.
    velk_set_attribute(&job->attributes, VELK_JOB_ABORTED_PROC, false, proc, VELK_ATTR_PTR);
    // Set before the job is ended, so failures that come from killing its processes find the flag
    // and do not replace the original cause.
    job->flags |= VELK_JOB_FLAG_FAILURE_RECORDED;
    job->exit_code = exit_code;
    if (terminate) {
        terminate_job(job);
    }
}

void check_all_terminated(velk_job_t *job)
{
    // Greater-or-equal still ends the job should the count pass the number of processes.
    if (job->num_terminated >= job->num_procs) {
        velk_state.activate_job_state(job, VELK_JOB_STATE_TERMINATED);
    }
}

// Handles job-level errors in two ways. An application job is answered and killed while the
// daemons go on; an error of the daemons' own job leads to the end of the whole runtime.
void job_errors(int, short, void *cbdata)
{
    velk_caddy_guard guard{static_cast<velk_state_caddy_t *>(cbdata)};
    velk_state_caddy_t *caddy = guard.caddy;
    if (velk_finalizing) {
        return;
    }
    // An error without a job is charged to the daemons' job. The caddy keeps that pointer, so it
    // gets a reference of its own.
    if (nullptr == caddy->jdata) {
        caddy->jdata = velk_get_job_data_object(velk_process_info.my_name.nspace);
        if (nullptr == caddy->jdata) {
            return;
        }
        VELK_RETAIN(caddy->jdata);
    }
    velk_job_t *job = caddy->jdata;
    const int state = caddy->job_state;
    job->state = state;
    // A job with an empty namespace does not count as an application job and takes the daemons'
    // path below.
    if ('\0' != job->nspace[0] && 0 != strcmp(job->nspace, velk_process_info.my_name.nspace)) {
        velk_plm_base_spawn_response(velk_duva_convert_job_state(state), job);
        terminate_job(job);
        switch (state) {
        case VELK_JOB_STATE_FAILED_TO_START:
        case VELK_JOB_STATE_NEVER_LAUNCHED:
        case VELK_JOB_STATE_FAILED_TO_LAUNCH:
        case VELK_JOB_STATE_ALLOC_FAILED:
        case VELK_JOB_STATE_MAP_FAILED:
        case VELK_JOB_STATE_CANNOT_LAUNCH:
            // In these start-up failures the job is moved to its final state right here. For other
            // states this handler only orders the kill and leaves completion to later events.
            velk_state.activate_job_state(job, VELK_JOB_STATE_TERMINATED);
            break;
        default:
            break;
        }
        return;
    }
    switch (state) {
    case VELK_JOB_STATE_FAILED_TO_START:
    case VELK_JOB_STATE_NEVER_LAUNCHED:
    case VELK_JOB_STATE_FAILED_TO_LAUNCH:
    case VELK_JOB_STATE_CANNOT_LAUNCH:
        // Routing is switched off before the state change, so it is already disabled when the
        // handlers of that state run.
        velk_routing_is_enabled = false;
        velk_state.activate_job_state(job, VELK_JOB_STATE_DAEMONS_TERMINATED);
        return;
    case VELK_JOB_STATE_ABORTED:
        // Launched and reported counts differ when a daemon did not call back, for example 4
        // launched and 3 reported. Only then is the failed-daemon message shown.
        if (job->num_reported != job->num_launched) {
            velk_routing_is_enabled = false;
            velk_show_help("help-errmgr-base.txt", "failed-daemon", true);
        }
        break;
    default:
        break;
    }
    // Makes the count agree with the state that follows, so code comparing it with num_procs sees
    // a finished job.
    job->num_terminated = job->num_procs;
    velk_state.activate_job_state(job, VELK_JOB_STATE_TERMINATED);
}

// Tells an expected loss from a real one. During an ordered shutdown a vanished daemon is progress
// towards the end; otherwise the first loss is shown to the user and recorded. The master's own
// rank is ignored.
void daemon_lost(velk_job_t *job, velk_proc_t *proc)
{
    if (proc->name.rank == velk_process_info.my_name.rank) {
        return;
    }
    proc->state = VELK_PROC_STATE_COMM_FAILED;
    proc->flags &= ~VELK_PROC_FLAG_ALIVE;
    // Keeps the count from dropping below zero.
    if (0 < velk_process_info.num_daemons) {
        --velk_process_info.num_daemons;
    }
    if (velk_velkds_term_ordered || velk_abnormal_term_ordered) {
        // The route has to go before num_routes is read, or the last daemon to leave would still
        // be counted and the shutdown would not be seen as complete.
        velk_routed.route_lost(&proc->name);
        if (0 == velk_routed.num_routes() && !any_local_alive(VELK_PROC_STATE_UNTERMINATED)) {
            velk_state.activate_job_state(nullptr, VELK_JOB_STATE_DAEMONS_TERMINATED);
        }
        return;
    }
    // After the first recorded failure, further lost daemons give no message.
    if (0 != (job->flags & VELK_JOB_FLAG_FAILURE_RECORDED)) {
        return;
    }
    const char *lost_node =
        (nullptr != proc->node && nullptr != proc->node->name) ? proc->node->name : "unknown";
    velk_show_help("help-errmgr-base.txt", "node-died", true,
                   velk_util_print_name_args(&velk_process_info.my_name),
                   velk_process_info.nodename, velk_util_print_name_args(&proc->name), lost_node);
    // A daemon without an exit code of its own is recorded with -51, so the job does not look
    // successful. The final false records the loss without ordering a kill.
    record_failure(job, proc, VELK_JOB_STATE_COMM_FAILED,
                   (0 == proc->exit_code) ? -51 : proc->exit_code, false);
}

// Handles process-level errors. Lost daemons and jobs that survive failures are dealt with first
// and return; for the rest the reported state decides whether the failure is recorded, the job
// killed, or only its completion checked.
void proc_errors(int, short, void *cbdata)
{
    velk_caddy_guard guard{static_cast<velk_state_caddy_t *>(cbdata)};
    velk_state_caddy_t *caddy = guard.caddy;
    if (velk_finalizing) {
        return;
    }
    velk_job_t *job = velk_get_job_data_object(caddy->name.nspace);
    if (nullptr == job) {
        return;
    }
    auto *proc = static_cast<velk_proc_t *>(
        velk_pointer_array_get_item(job->procs, static_cast<int>(caddy->name.rank)));
    if (nullptr == proc) {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
        return;
    }
    const int state = caddy->proc_state;
    // Only a daemon's lost connection goes this way; the same state for an application process
    // runs on to the default case of the switch.
    if (VELK_PROC_STATE_COMM_FAILED == state && is_daemons_job(caddy->name.nspace)) {
        daemon_lost(job, proc);
        return;
    }
    // A record whose state is already above 19 keeps it. The switch below works on the reported
    // state, so the error is still handled.
    if (proc->state <= 19) {
        proc->state = state;
    }
    // This may have been the last thing an ordered shutdown was waiting for, so the end condition
    // is tested again: no live local child and no route left.
    if (velk_velkds_term_ordered && !any_local_alive(-1) && 0 == velk_routed.num_routes()) {
        velk_state.activate_job_state(nullptr, VELK_JOB_STATE_DAEMONS_TERMINATED);
    }
    // Either the attribute or the flag marks such a job. Its failed process is passed on as
    // finished, and nothing is recorded or killed.
    if (velk_get_attribute(&job->attributes, VELK_JOB_SURVIVES_FAILURES, nullptr, VELK_ATTR_BOOL) ||
        0 != (job->flags & VELK_JOB_FLAG_SURVIVES_FAILURES)) {
        velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_WAITPID_FIRED);
        // For a process that is not local, the end of its output is reported here as well.
        if (0 == (proc->flags & VELK_PROC_FLAG_LOCAL)) {
            velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_IOF_COMPLETE);
        }
        return;
    }
    const int code = proc->exit_code;
    switch (state) {
    case VELK_PROC_STATE_KILLED_BY_CMD:
        check_all_terminated(job);
        break;
    case VELK_PROC_STATE_ABORTED:
        record_failure(job, proc, state, code, true);
        break;
    case VELK_PROC_STATE_FAILED_TO_START:
    case VELK_PROC_STATE_FAILED_TO_LAUNCH:
        // Both start failures are recorded under the same state, and an exit code of 0 is replaced
        // by 75 so that the job ends with a non-zero code.
        record_failure(job, proc, VELK_PROC_STATE_FAILED_TO_START, (0 == code) ? 75 : code, true);
        if (is_daemons_job(job->nspace)) {
            velk_show_help("help-errmgr-base.txt", "failed-daemon-launch", true);
        }
        velk_state.activate_job_state(job, VELK_JOB_STATE_FAILED_TO_START);
        break;
    case VELK_PROC_STATE_ABORTED_BY_SIG:
        // With fault tolerance on, a process killed by a signal is recorded but its job may go on;
        // without it the job is ended.
        record_failure(job, proc, state, code, !velk_enable_ft);
        break;
    case VELK_PROC_STATE_TERM_WO_SYNC:
        // Leaving without the expected synchronisation counts as a failure even with exit code 0,
        // which is therefore recorded as 1.
        record_failure(job, proc, state, (0 == code) ? 1 : code, true);
        break;
    case VELK_PROC_STATE_CALLED_ABORT:
        record_failure(job, proc, state, code, true);
        break;
    case VELK_PROC_STATE_HEARTBEAT_FAILED:
        record_failure(job, proc, state, code, true);
        velk_routed.route_lost(&proc->name);
        break;
    case VELK_PROC_STATE_TERM_NON_ZERO: {
        // Once a failure is recorded the job's exit code stays the one of
        // that failure.
        if (0 == (job->flags & VELK_JOB_FLAG_FAILURE_RECORDED)) {
            job->exit_code = code;
        }
        // Zero stands for a job that has no such attribute yet. The first non-zero exit stores 1,
        // the second reads 1 and stores 2.
        int32_t n = 0;
        int32_t *np = &n;
        velk_get_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT,
                           reinterpret_cast<void **>(np), VELK_ATTR_INT32);
        ++n;
        velk_set_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT, true, &n, VELK_ATTR_INT32);
        if (velk_abort_non_zero_exit) {
            record_failure(job, proc, state, code, true);
        } else {
            // Without the abort option a non-zero exit does not stop the others; the job ends when
            // its last process has terminated.
            check_all_terminated(job);
        }
        break;
    }
    case VELK_PROC_STATE_NO_PATH_TO_TARGET:
        if (is_daemons_job(job->nspace) && !velk_enable_ft) {
            velk_state.activate_job_state(nullptr, VELK_JOB_STATE_DAEMONS_TERMINATED);
        }
        break;
    default:
        if (job->num_terminated == job->num_procs) {
            velk_state.activate_job_state(job, VELK_JOB_STATE_TERMINATED);
        }
        break;
    }
    // Runs after the switch, so the failure is already recorded when the follow-up state for an
    // already waited-for process is activated.
    if (0 != (proc->flags & VELK_PROC_FLAG_WAITPID)) {
        velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_WAITPID_FIRED);
    }
}

// A failed process announced as a library event: the master reports and
// propagates it when it hosts the process itself.
void event_work(velk_errmgr_event_t *ev)
{
    // Each return path completes the event itself, since the shift that called this only frees it.
    if (ev->affected.empty()) {
        velk_errmgr_event_complete(ev);
        return;
    }
    // Only the first affected process is considered; further entries of the same event are not
    // looked at.
    const duva_proc_t &affected = ev->affected[0];
    velk_job_t *job = velk_get_job_data_object(affected.nspace);
    velk_proc_t *proc = (nullptr == job) ? nullptr
                                         : static_cast<velk_proc_t *>(velk_pointer_array_get_item(
                                               job->procs, static_cast<int>(affected.rank)));
    // A process hosted by another daemon is left to that daemon, and one without a record here
    // cannot be updated.
    if (velk_get_proc_daemon_vpid(&affected) != velk_process_info.my_name.rank || nullptr == proc) {
        velk_errmgr_event_complete(ev);
        return;
    }
    // Set before the update is sent, so the record handed over already shows the failure.
    proc->state = VELK_PROC_STATE_ABORTED_BY_SIG;
    velk_plm_update_send_proc(proc, kFile, __LINE__);
    if (velk_proc_completed(proc)) {
        velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_TERMINATED);
    }
    if (nullptr != velk_propagate.prp) {
        velk_propagate.prp(ev->source.nspace, ev->has_source ? &ev->source : nullptr, &affected,
                           VELK_ERR_PROC_FAILED);
    }
    velk_errmgr_event_complete(ev);
}

void event_handler(size_t, duva_status_t, const duva_proc_t *source, duva_info_t info[],
                   size_t ninfo, duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc,
                   void *cbdata)
{
    velk_errmgr_event_shift(source, info, ninfo, cbfunc, cbdata, event_work);
}

int init()
{
    // One handler serves both process states registered here, and proc_errors tells them apart by
    // the state in the caddy. Lost connections have an entry of their own because they run at a
    // different event priority.
    velk_state.add_job_state(VELK_JOB_STATE_ERROR, job_errors, VELK_EV_SYS_HI_PRI);
    velk_state.add_proc_state(VELK_PROC_STATE_COMM_FAILED, proc_errors, VELK_EV_MSG_HI_PRI);
    if (velk_enable_ft) {
        // Counted before the registration, so an event arriving straight after it is not dismissed
        // by velk_errmgr_event_shift.
        ++velk_errmgr_event_users;
        registered_handler = true;
        duva_status_t code = velk_duva_convert_rc(VELK_ERR_PROC_FAILED);
        // Registered in the caller's time (the call waits for the library),
        // so the registration's follow-up, giving the propagation module
        // its broadcast callback, runs here on the core's loop and never
        // after this module is gone.
        duva_status_t rc =
            DUVa_Register_event_handler(&code, 1, nullptr, 0, event_handler, nullptr, nullptr);
        // Only a negative result is a failure here; it is logged and init still succeeds, but the
        // propagation callback is then not registered.
        if (rc < 0) {
            velk_output(0, "[%s:%d] DUVa Error: %s", kFile, __LINE__, DUVa_Error_string(rc));
        } else if (nullptr != velk_propagate.register_callback) {
            velk_propagate.register_callback();
        }
    }
    velk_state.add_proc_state(VELK_PROC_STATE_ERROR, proc_errors, VELK_EV_SYS_HI_PRI);
    return VELK_SUCCESS;
}

int finalize()
{
    if (registered_handler) {
        // The library may call the handler after this point; with no user counted, the event is
        // completed at once and no work reaches this module.
        --velk_errmgr_event_users;
        registered_handler = false;
    }
    return VELK_SUCCESS;
}

} // namespace

// The last slot, enable_detector, is null because the master takes no part in the heartbeat ring,
// so callers have to test it.
velk_errmgr_base_module_t velk_errmgr_dvm_module = {
    init,   finalize, velk_errmgr_base_log, velk_errmgr_base_abort, velk_errmgr_base_abort_peers,
    nullptr};
