/*
 * The rest of the runtime the components rely on: its flags, ending the
 * process's loop, and small stand-ins for its launch and routing services
 * (they record what they were asked, so that tests can see it, and do what
 * a runtime without application processes can do).
 */
#ifndef VELK_CORE_RUNTIME_H
#define VELK_CORE_RUNTIME_H

#include <stdint.h>
#include <string>
#include <vector>

#include "velk/core/constants.h"
#include "velk/core/event.h"
#include "velk/core/records.h"

extern bool velk_finalizing;
extern bool velk_abnormal_term_ordered;
extern bool velk_velkds_term_ordered;
extern bool velk_enable_ft;
extern bool velk_abort_non_zero_exit;
extern bool velk_routing_is_enabled;
extern int velk_exit_status;

/* Ends the process's event loop (velk_event_loop_run). */
void velk_quit();
/* Removes the session directory of the job nspace. */
int velk_session_dir_cleanup(const char *nspace);

/* Launch service: terminates the named processes (a wildcard rank names
 * every process of its job). */
typedef struct velk_plm_base_module_t {
    int (*terminate_procs)(velk_pointer_array_t *procs);
} velk_plm_base_module_t;
extern velk_plm_base_module_t velk_plm;
/* Answers the spawn request of job with status. */
void velk_plm_base_spawn_response(int status, velk_job_t *job);

/* Local launch service: kills the given local processes (NULL: all). */
typedef struct velk_odls_base_module_t {
    int (*kill_local_procs)(velk_pointer_array_t *procs);
} velk_odls_base_module_t;
extern velk_odls_base_module_t velk_odls;

/* The event a wait tracker runs: the local launch service treats the
 * tracked process as exited. */
typedef struct velk_wait_tracker_t {
    velk_object_t super;
    velk_proc_t *child; /* a reference */
    velk_event_t *ev;
} velk_wait_tracker_t;
VELK_CLASS_DECLARATION(velk_wait_tracker_t);
/* Marks the tracker's process as reaped, activates its process state 7 and
 * releases the tracker (cbdata). */
void velk_odls_base_default_wait_local_proc(int fd, short flags, void *cbdata);

/* Routing service. */
typedef struct velk_routed_module_t {
    /* The route to name is gone. */
    int (*route_lost)(const velk_process_name_t *name);
    /* The number of routes left (daemons this process can still reach). */
    int (*num_routes)(void);
} velk_routed_module_t;
extern velk_routed_module_t velk_routed;

/* What the stand-in services were asked, in order. */
typedef struct velk_runtime_log_t {
    std::vector<velk_process_name_t> terminated; /* one entry per named process */
    int terminate_calls;
    int kill_local_calls;
    std::vector<int> spawn_responses;
    std::vector<velk_process_name_t> routes_lost;
    std::vector<velk_process_name_t> waited;
    std::vector<std::string> session_cleanups;
    int quit_calls;
} velk_runtime_log_t;
extern velk_runtime_log_t velk_runtime_log;

/* Starts the core of one process of a runtime of num_daemons daemons
 * (rank 0 the master) in the daemons' job daemons_nspace: the event base,
 * the records and the listener (listen_fd: a bound socket, or -1 for an
 * ephemeral port, given in *port). */
int velk_core_init(const char *daemons_nspace, uint32_t num_daemons, velk_vpid_t my_rank,
                   int listen_fd, uint16_t *port);
/* Undoes velk_core_init: connections, handlers, records, flags, log. */
void velk_core_finalize();

#endif /* VELK_CORE_RUNTIME_H */
