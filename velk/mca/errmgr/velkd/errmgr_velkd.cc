// The daemon's error manager: it reports the failures of its local
// processes to the master, once per job, and ends the daemon on a fatal
// condition.
#include "velk/mca/errmgr/velkd/errmgr_velkd.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <duva_data.h>

#include "velk/core/errmgr_fns.h"
#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/runtime.h"
#include "velk/mca/errmgr/base/errmgr_caddy.h"

namespace
{

const char *kFile = "errmgr_velkd.cc";
// Set by the first velkd_abort and cleared by init, so a second abort does nothing while the first
// one's timer runs.
bool aborted = false;
velk_event_t *abort_timer = nullptr;

// Visits each matching child, because the callback has no way to stop the walk; with no match the
// answer is false.
bool any_local_alive(const char *nspace)
{
    bool alive = false;
    velk_foreach_local_child(nspace, [&](int, velk_proc_t *p) {
        alive = alive || (0 != (p->flags & VELK_PROC_FLAG_ALIVE));
    });
    return alive;
}

// Both parts must match, since ranks repeat across namespaces: rank 0 of an application is not
// rank 0 of the daemons.
bool is_me(const velk_process_name_t *name)
{
    return name->rank == velk_process_info.my_name.rank &&
           0 == strcmp(name->nspace, velk_process_info.my_name.nspace);
}

void send_job_update(const char *nspace)
{
    duva_data_buffer_t *buf = velk_errmgr_job_update(nspace, kFile, __LINE__);
    if (nullptr != buf) {
        velk_plm_update_send(buf);
    }
}

// Tells the master of the first failure of a job only (attribute 228).
void report_once(velk_job_t *job, velk_proc_t *proc, int state)
{
    if (velk_get_attribute(&job->attributes, VELK_JOB_FAIL_NOTIFIED, nullptr, VELK_ATTR_BOOL)) {
        return;
    }
    proc->state = state;
    // The mark is set only after a successful send, so if the send fails, the job's next failure
    // tries again.
    if (VELK_SUCCESS == velk_plm_update_send_proc(proc, kFile, __LINE__)) {
        bool yes = true;
        velk_set_attribute(&job->attributes, VELK_JOB_FAIL_NOTIFIED, true, &yes, VELK_ATTR_BOOL);
    }
}

void quit_cb(int, short, void *)
{
    velk_quit();
}

// Normally returns to its caller with the daemon still running: it shows the message, sends the
// master a report that this daemon called abort, and arms a timer that quits later. Repeated calls
// return at once.
void velkd_abort(int exit_code, const char *fmt, ...)
{
    if (aborted) {
        return;
    }
    aborted = true;
    velk_abnormal_term_ordered = true;
    char *msg = nullptr;
    if (nullptr != fmt) {
        va_list ap;
        va_start(ap, fmt);
        // A failed vasprintf leaves msg undefined, so it is reset before it is shown and freed.
        if (vasprintf(&msg, fmt, ap) < 0) {
            msg = nullptr;
        }
        va_end(ap);
    }
    velk_show_help("help-errmgr-base.txt", "simple-message", true, (nullptr == msg) ? "" : msg);
    free(msg);

    bool arm = true;
    duva_data_buffer_t *buf = velk_buffer_new();
    // The report is packed in a fixed order (header, process, end), and each step runs only if the
    // one before it succeeded.
    duva_status_t rc = (nullptr == buf)
                           ? DUVA_ERR_NOMEM
                           : velk_plm_update_pack_header(buf, velk_process_info.my_name.nspace);
    if (DUVA_SUCCESS == rc) {
        rc = velk_plm_update_pack_proc(buf, velk_process_info.my_name.rank, velk_process_info.pid,
                                       VELK_PROC_STATE_CALLED_ABORT, exit_code);
    }
    if (DUVA_SUCCESS == rc) {
        rc = velk_plm_update_pack_end(buf);
    }
    if (DUVA_SUCCESS != rc) {
        velk_output(0, "[%s:%d] DUVa Error: %s", kFile, __LINE__, DUVa_Error_string(rc));
        velk_buffer_free(buf);
    } else if (VELK_SUCCESS != velk_plm_update_send(buf)) {
        arm = false;
    }
    // If the send failed there is no message to wait for, so the daemon quits right away.
    if (!arm) {
        velk_quit();
        return;
    }
    // Give the message time to leave before the daemon ends.
    abort_timer = velk_event_new();
    if (nullptr == abort_timer ||
        0 != velk_event_assign(abort_timer, velk_event_base, -1, 0, quit_cb, nullptr)) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        velk_event_free(abort_timer);
        abort_timer = nullptr;
        return;
    }
    // Gives the report 5 seconds; quit_cb then ends the daemon from the event loop.
    struct timeval tv = {5, 0};
    velk_event_add(abort_timer, &tv);
}

// Registered under the one VELK_JOB_STATE_ERROR entry, so it tells the cases apart by the state in
// the caddy. A heartbeat failure is only recorded, a comm failure kills the local processes and
// aborts, and other states end in an update to the master.
void job_errors(int, short, void *cbdata)
{
    velk_caddy_guard guard{static_cast<velk_state_caddy_t *>(cbdata)};
    velk_state_caddy_t *caddy = guard.caddy;
    if (velk_finalizing) {
        return;
    }
    // An event without a job is taken to concern the daemon's own job. The extra reference is for
    // the caddy, which now points to the job too.
    if (nullptr == caddy->jdata) {
        caddy->jdata = velk_get_job_data_object(velk_process_info.my_name.nspace);
        if (nullptr == caddy->jdata) {
            return;
        }
        VELK_RETAIN(caddy->jdata);
    }
    velk_job_t *job = caddy->jdata;
    job->state = caddy->job_state;
    if (VELK_JOB_STATE_HEARTBEAT_FAILED == caddy->job_state) {
        return;
    }
    if (VELK_JOB_STATE_COMM_FAILED == caddy->job_state) {
        velk_odls.kill_local_procs(nullptr);
        velkd_abort(1, "Daemon %s: comm failure",
                    velk_util_print_name_args(&velk_process_info.my_name));
        return;
    }
    if (VELK_JOB_STATE_FAILED_TO_START == caddy->job_state) {
        velk_foreach_local_child(job->nspace, [](int, velk_proc_t *p) {
            if (VELK_PROC_STATE_FAILED_TO_START == p->state) {
                p->flags |= VELK_PROC_COMPLETE_VALUE;
                velk_state.activate_proc_state(&p->name, VELK_PROC_STATE_TERMINATED);
            }
        });
    }
    send_job_update(job->nspace);
}

// Sorts a process failure by its state, and the order of the tests matters. Fatal states come
// before the job lookup, so they are handled even for an unknown job; comm failures come before
// the local-process test, because they may concern another daemon.
void proc_errors(int, short, void *cbdata)
{
    velk_caddy_guard guard{static_cast<velk_state_caddy_t *>(cbdata)};
    velk_state_caddy_t *caddy = guard.caddy;
    const int state = caddy->proc_state;
    if (VELK_PROC_STATE_HEARTBEAT_FAILED == state || velk_finalizing) {
        return;
    }
    // This is a closed range, so it depends on the numeric order of the states. An exit status
    // already set, say 3, is kept; only 0 becomes 1.
    if (VELK_PROC_STATE_NO_PATH_TO_TARGET <= state && state <= VELK_PROC_STATE_FATAL_LAST) {
        if (0 == velk_exit_status) {
            velk_exit_status = 1;
        }
        velk_odls.kill_local_procs(nullptr);
        velk_quit();
        return;
    }
    velk_job_t *job = velk_get_job_data_object(caddy->name.nspace);
    if (nullptr == job) {
        return;
    }
    if (VELK_PROC_STATE_COMM_FAILED == state) {
        if (is_me(&caddy->name)) {
            return;
        }
        if (velk_nspace_match(caddy->name.nspace, velk_process_info.my_name.nspace)) {
            // Another daemon: only the last one gone while the daemons are
            // ending matters.
            if (velk_velkds_term_ordered && !any_local_alive("") && 0 == velk_routed.num_routes()) {
                velk_state.activate_job_state(nullptr, VELK_JOB_STATE_DAEMONS_TERMINATED);
            }
            return;
        }
        auto *proc = static_cast<velk_proc_t *>(
            velk_pointer_array_get_item(job->procs, static_cast<int>(caddy->name.rank)));
        if (nullptr == proc) {
            VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
            velk_state.activate_job_state(nullptr, VELK_JOB_STATE_FORCED_EXIT);
            return;
        }
        // An application process we lost contact with counts as exited.
        velk_wait_tracker_t *t = VELK_NEW(velk_wait_tracker_t);
        if (nullptr == t || nullptr == (t->ev = velk_event_new()) ||
            0 != velk_event_assign(t->ev, velk_event_base, -1, 0,
                                   velk_odls_base_default_wait_local_proc, t)) {
            VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
            VELK_RELEASE(t);
            return;
        }
        // The tracker gets its own reference to the process, taken only once the event is ready,
        // so the failure path above has none to give back.
        VELK_RETAIN(proc);
        t->child = proc;
        velk_event_set_priority(t->ev, VELK_EV_MSG_HI_PRI);
        // The event has no descriptor and no timeout, so it is activated by hand; the usual
        // handler for a local exit then runs from the event loop.
        velk_event_active(t->ev, VELK_EV_TIMEOUT);
        return;
    }
    auto *proc = static_cast<velk_proc_t *>(
        velk_pointer_array_get_item(job->procs, static_cast<int>(caddy->name.rank)));
    if (nullptr == proc) {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
        velk_state.activate_job_state(nullptr, VELK_JOB_STATE_FORCED_EXIT);
        return;
    }
    if (0 == (proc->flags & VELK_PROC_FLAG_LOCAL)) {
        return;
    }
    if (VELK_PROC_STATE_TERM_NON_ZERO == state) {
        // Stored here as well, because report_once returns before storing the state when the job's
        // first failure has already been reported.
        proc->state = state;
        report_once(job, proc, state);
        if (velk_proc_completed(proc)) {
            velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_TERMINATED);
        }
        return;
    }
    if (VELK_PROC_STATE_FAILED_TO_START == state || VELK_PROC_STATE_FAILED_TO_LAUNCH == state) {
        proc->state = state;
        ++job->num_terminated;
        // With 4 local processes and a count starting at 0, the first three failures only raise
        // the count; the fourth makes it 4 and activates the job state.
        if (job->num_terminated == job->num_local_procs) {
            velk_state.activate_job_state(job, state);
        }
        return;
    }
    // Relies on the numeric order of the states. Nothing happens while the job still has a live
    // local process; the last one to end triggers the job's clean-up.
    if (state <= VELK_PROC_STATE_TERMINATED) {
        if (any_local_alive(job->nspace)) {
            return;
        }
        // The update must be built first, because it describes a job whose children and record are
        // dropped below. The finished buffer can still be sent afterwards.
        duva_data_buffer_t *buf = velk_errmgr_job_update(job->nspace, kFile, __LINE__);
        velk_foreach_local_child(job->nspace, [](int slot, velk_proc_t *p) {
            // The slot is cleared before the release, so the table does not keep a pointer to a
            // process that may be gone.
            velk_pointer_array_set_item(velk_local_children, slot, nullptr);
            VELK_RELEASE(p);
        });
        velk_session_dir_cleanup(job->nspace);
        velk_remove_job_data_object(job->nspace);
        if (nullptr != buf) {
            velk_plm_update_send(buf);
        }
        return;
    }
    // While the daemons are ending, the RECORDED flag makes sure the process is counted once. When
    // no live child is found, the master gets no report, and the daemons' end is activated only if
    // no routes remain either.
    if (velk_velkds_term_ordered) {
        proc->flags &= ~VELK_PROC_FLAG_ALIVE;
        if (0 == (proc->flags & VELK_PROC_FLAG_RECORDED)) {
            proc->flags |= VELK_PROC_FLAG_RECORDED;
            ++job->num_terminated;
        }
        if (!any_local_alive("")) {
            if (0 == velk_routed.num_routes()) {
                velk_state.activate_job_state(nullptr, VELK_JOB_STATE_DAEMONS_TERMINATED);
            }
            return;
        }
    }
    report_once(job, proc, state);
    if (velk_proc_completed(proc)) {
        velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_TERMINATED);
    }
}

// Comm failures get an entry of their own at message priority; the other process errors share the
// ERROR entry at system priority. Both lead to proc_errors.
int init()
{
    aborted = false;
    velk_state.add_job_state(VELK_JOB_STATE_ERROR, job_errors, VELK_EV_SYS_HI_PRI);
    velk_state.add_proc_state(VELK_PROC_STATE_COMM_FAILED, proc_errors, VELK_EV_MSG_HI_PRI);
    velk_state.add_proc_state(VELK_PROC_STATE_ERROR, proc_errors, VELK_EV_SYS_HI_PRI);
    return VELK_SUCCESS;
}

int finalize()
{
    velk_event_free(abort_timer);
    abort_timer = nullptr;
    return VELK_SUCCESS;
}

} // namespace

// The table is filled by position, so the order must follow velk_errmgr_base_module_t. Logging and
// aborting peers use the base's functions.
velk_errmgr_base_module_t velk_errmgr_velkd_module = {
    init, finalize, velk_errmgr_base_log, velkd_abort, velk_errmgr_base_abort_peers, nullptr};
