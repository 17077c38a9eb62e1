/*
 * The pfexec framework: its record, parameters, open, select and close, the
 * children it started, and the progress-thread halves of the module
 * operations that every component shares.
 *
 * A child is complete once it has been reaped and both of its output
 * streams have reached their end, whichever comes last; when the last
 * child of a job completes, the job's end is raised as the event
 * DUVA_EVENT_JOB_END to this process.
 *
 * Threading: open, select and close run on a caller's thread while the
 * progress thread is up; everything else, the children list included, is
 * touched only on the progress thread.
 */
#ifndef DUVA_MCA_PFEXEC_BASE_BASE_H
#define DUVA_MCA_PFEXEC_BASE_BASE_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/mca.h"
#include "mca/pfexec/pfexec.h"
#include "threads/threads.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duva_mca_base_component_t duva_pfexec_base_component_t;

struct duva_pfexec_child_t;
struct duva_pfexec_signal_caddy_t;

/* A read watch on the parent's end of one output stream of a child: what
 * is read goes to this process's own standard output or error. */
typedef struct duva_pfexec_reader_t {
    duva_object_t super;
    duva_event_t ev;
    bool armed;
    int fd; /* closed by the destructor */
    duva_iof_channel_t channel;
    duva_proc_t name;
    struct duva_pfexec_child_t *child; /* borrowed: the child owns the reader */
} duva_pfexec_reader_t;
DUVA_CLASS_DECLARATION(duva_pfexec_reader_t);

typedef struct {
    bool usepty;
    bool connect_stdin;
    int p_stdin[2]; /* [0] read end, [1] write end; -1 when closed */
    int p_stdout[2];
    int p_stderr[2];
} duva_pfexec_child_opts_t;

/* One started process. */
typedef struct duva_pfexec_child_t {
    duva_list_item_t super;
    duva_proc_t proc; /* rank undefined at construction */
    pid_t pid;
    bool completed; /* reaped */
    bool finished;  /* taken out of the list and counted towards its job */
    int exitcode;
    int keepalive[2]; /* [0] read end, [1] write end; closed by the destructor */
    duva_pfexec_child_opts_t opts;
    duva_pfexec_reader_t *stdoutev; /* reference; none once its stream ended */
    duva_pfexec_reader_t *stderrev;
    struct duva_pfexec_signal_caddy_t *killer; /* reference: a kill waiting for the end */
} duva_pfexec_child_t;
DUVA_CLASS_DECLARATION(duva_pfexec_child_t);

/* One started job, until its last child completes. */
typedef struct duva_pfexec_job_t {
    duva_list_item_t super;
    char *nspace; /* owned */
    int exitcode; /* the first non-zero exit code of its children, else 0 */
} duva_pfexec_job_t;
DUVA_CLASS_DECLARATION(duva_pfexec_job_t);

/* The component's fork: starts child for app with the environment env
 * (both stay the caller's). 0 once the child runs the program; a failure
 * once nothing of it runs any more. */
typedef duva_status_t (*duva_pfexec_base_fork_proc_fn_t)(duva_app_t *app,
                                                         duva_pfexec_child_t *child, char **env);
/* The component's signal sender; 0 or a positive system error number. */
typedef duva_status_t (*duva_pfexec_base_signal_local_proc_fn_t)(pid_t pid, int signum);

/* One spawn on its way to the progress thread; owns copies of the job
 * information and applications. */
typedef struct duva_pfexec_fork_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    duva_info_t *jobinfo; /* owned */
    size_t njinfo;
    duva_app_t *apps; /* owned */
    size_t napps;
    duva_pfexec_base_fork_proc_fn_t frkfn;
    duva_spawn_cbfunc_t cbfunc;
    void *cbdata;
} duva_pfexec_fork_caddy_t;
DUVA_CLASS_DECLARATION(duva_pfexec_fork_caddy_t);

/* One kill or signal on its way to the progress thread. */
typedef struct duva_pfexec_signal_caddy_t {
    duva_object_t super;
    duva_event_t ev;
    duva_event_t timer; /* a kill's wait for the child's end */
    bool timer_active;
    duva_proc_t proc;
    int signal;
    duva_pfexec_base_signal_local_proc_fn_t sigfn;
    duva_status_t status;    /* the answer so far */
    duva_op_cbfunc_t cbfunc; /* told the answer, with cbdata */
    void *cbdata;
    duva_pfexec_child_t *child; /* reference while a kill waits */
} duva_pfexec_signal_caddy_t;
DUVA_CLASS_DECLARATION(duva_pfexec_signal_caddy_t);

typedef struct {
    duva_event_t *handler; /* the SIGCHLD event */
    bool active;
    duva_list_t children; /* duva_pfexec_child_t */
    duva_list_t jobs;     /* duva_pfexec_job_t */
    int timeout;          /* seconds between SIGTERM and SIGKILL */
    uint64_t nextid;      /* number of the next job */
    bool selected;
} duva_pfexec_globals_t;

extern duva_pfexec_globals_t duva_pfexec_globals;
extern duva_mca_base_framework_t duva_pfexec_base_framework;

/* Installs the highest-priority component's module into duva_pfexec.
 * DUVA_ERR_NOT_FOUND when none offers one; 0 also when already selected. */
duva_status_t duva_pfexec_base_select(void) DUVA_NOEXCEPT;

/* Progress-thread halves of the module operations, run through the
 * caddy's event; each releases its caddy. */
void duva_pfexec_base_spawn_proc(int fd, short flags, void *cbdata) DUVA_NOEXCEPT;
void duva_pfexec_base_kill_proc(int fd, short flags, void *cbdata) DUVA_NOEXCEPT;
void duva_pfexec_base_signal_proc(int fd, short flags, void *cbdata) DUVA_NOEXCEPT;

/* In the forked child: standard output onto the pseudo-terminal or pipe,
 * standard input from /dev/null (or its pipe), standard error onto its
 * pipe; the parent's ends closed. 0, or DUVA_ERROR / DUVA_EVENT_SYS_OTHER.
 * Makes only calls that are safe between fork and exec. */
duva_status_t duva_pfexec_base_setup_child(duva_pfexec_child_t *child) DUVA_NOEXCEPT;

/* The SIGCHLD handler: reaps every child of this framework that ended. */
void duva_pfexec_base_wait_signal_callback(int fd, short flags, void *arg) DUVA_NOEXCEPT;

/* Shifts a signal caddy of a module operation to the progress thread and
 * waits for its answer (the caller's duva::ptl::Wait is the caddy's
 * completion); the caddy is released there. */
duva_status_t duva_pfexec_base_run_signal(duva_pfexec_signal_caddy_t *caddy,
                                          duva_event_cbfunc_t handler) DUVA_NOEXCEPT;

/* Copies the arrays of a spawn into a new fork caddy; none without memory
 * or for an information entry or application that cannot be copied. */
duva_pfexec_fork_caddy_t *duva_pfexec_base_fork_caddy(const duva_info_t jobinfo[], size_t njinfo,
                                                      const duva_app_t apps[],
                                                      size_t napps) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PFEXEC_BASE_BASE_H */
