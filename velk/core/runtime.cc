/*
 * Holds the process-wide flags, starts and ends the core, and supplies launch and routing services
 * that record requests in velk_runtime_log. That log is also working state: route_lost appends to
 * it and num_routes reads it back, so clearing it makes those routes count again unless their
 * connection failed. A local process exit goes on from here into the state machine.
 */
#include "velk/core/runtime.h"

#include <string.h>

#include "velk/core/output.h"
#include "velk/core/rml.h"
#include "velk/core/state.h"

bool velk_finalizing = false;
bool velk_abnormal_term_ordered = false;
bool velk_velkds_term_ordered = false;
bool velk_enable_ft = false;
bool velk_abort_non_zero_exit = false;
bool velk_routing_is_enabled = true;
int velk_exit_status = 0;
velk_runtime_log_t velk_runtime_log;

namespace
{

int terminate_procs(velk_pointer_array_t *procs)
{
    ++velk_runtime_log.terminate_calls;
    for (int i = 0; i < velk_pointer_array_get_size(procs); ++i) {
        auto *p = static_cast<velk_proc_t *>(velk_pointer_array_get_item(procs, i));
        if (nullptr != p) {
            // The name is copied, so the log entry does not depend on the process record staying
            // alive.
            velk_runtime_log.terminated.push_back(p->name);
        }
    }
    return VELK_SUCCESS;
}

int kill_local_procs(velk_pointer_array_t *)
{
    ++velk_runtime_log.kill_local_calls;
    return VELK_SUCCESS;
}

int route_lost(const velk_process_name_t *name)
{
    velk_runtime_log.routes_lost.push_back(*name);
    return VELK_SUCCESS;
}

// Every daemon but this process whose route was not reported lost and whose
// connection did not fail.
int num_routes()
{
    int n = 0;
    for (uint32_t r = 0; r < velk_process_info.num_daemons; ++r) {
        if (r == velk_process_info.my_name.rank || velk_rml_peer_lost(r)) {
            continue;
        }
        bool gone = false;
        // A route reported lost more than once is still subtracted once: with 4 daemons, own rank
        // 0, no failed connection and rank 2 of this job logged twice, ranks 1 and 3 remain and
        // the result is 2.
        for (const auto &l : velk_runtime_log.routes_lost) {
            gone = gone ||
                   (l.rank == r && velk_nspace_match(l.nspace, velk_process_info.my_name.nspace));
        }
        n += gone ? 0 : 1;
    }
    return n;
}

void tracker_construct(velk_wait_tracker_t *t)
{
    t->child = nullptr;
    t->ev = nullptr;
}

void tracker_destruct(velk_wait_tracker_t *t)
{
    velk_event_free(t->ev);
    t->ev = nullptr;
    VELK_RELEASE(t->child);
}

} // namespace

VELK_CLASS_INSTANCE(velk_wait_tracker_t, velk_object_t, tracker_construct, tracker_destruct);

velk_plm_base_module_t velk_plm = {terminate_procs};
velk_odls_base_module_t velk_odls = {kill_local_procs};
velk_routed_module_t velk_routed = {route_lost, num_routes};

void velk_plm_base_spawn_response(int status, velk_job_t *)
{
    velk_runtime_log.spawn_responses.push_back(status);
}

void velk_odls_base_default_wait_local_proc(int, short, void *cbdata)
{
    auto *t = static_cast<velk_wait_tracker_t *>(cbdata);
    if (nullptr != t->child) {
        // The flags change before the activation, so an observer, which is called at once, already
        // finds the process marked as reaped.
        t->child->flags |= VELK_PROC_FLAG_WAITPID;
        t->child->flags &= ~VELK_PROC_FLAG_ALIVE;
        velk_runtime_log.waited.push_back(t->child->name);
        velk_state.activate_proc_state(&t->child->name, VELK_PROC_STATE_WAITPID_FIRED);
    }
    // Must come last: it can drop the tracker's reference to child, whose name is used just above.
    VELK_RELEASE(t);
}

void velk_quit()
{
    ++velk_runtime_log.quit_calls;
    if (nullptr != velk_event_base) {
        velk_event_loop_break();
    }
}

int velk_session_dir_cleanup(const char *nspace)
{
    // Only the request is recorded and no directory is touched. A std::string cannot be built from
    // a null pointer, hence the substitute.
    velk_runtime_log.session_cleanups.emplace_back(nullptr == nspace ? "" : nspace);
    return VELK_SUCCESS;
}

int velk_core_init(const char *daemons_nspace, uint32_t num_daemons, velk_vpid_t my_rank,
                   int listen_fd, uint16_t *port)
{
    if (0 != velk_event_base_create()) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    int rc = velk_records_setup(daemons_nspace, num_daemons, my_rank);
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    return velk_rml_listen(listen_fd, port);
}

void velk_core_finalize()
{
    velk_rml_close();
    // Events the state machine queued and nobody ran hold caddies; running
    // what is ready lets their handlers release them (finalizing, they do
    // nothing else).
    velk_finalizing = true;
    if (nullptr != velk_event_base) {
        velk_progress_drain();
    }
    velk_state_clear();
    velk_records_clear();
    velk_event_base_free();
    // The flags return to the values they are defined with above; a flag added there needs a reset
    // here too.
    velk_finalizing = false;
    velk_abnormal_term_ordered = false;
    velk_velkds_term_ordered = false;
    velk_enable_ft = false;
    velk_abort_non_zero_exit = false;
    velk_routing_is_enabled = true;
    velk_exit_status = 0;
    // Replaced after the drain, so anything logged during it is dropped as well. The
    // value-initialization also zeroes the int counters, which have no initializers of their own.
    velk_runtime_log = velk_runtime_log_t();
}
