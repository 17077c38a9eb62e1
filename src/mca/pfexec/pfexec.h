/*
 * Fork and exec: a launcher that has no host of its own starts, signals and
 * kills processes on its own node through the one selected module, whose
 * operations selection copies into duva_pfexec.
 *
 * Threading: every operation may be called from any thread except the
 * library's progress thread; the work runs there. kill_proc and
 * signal_proc block their caller until the progress thread has answered.
 */
#ifndef DUVA_MCA_PFEXEC_PFEXEC_H
#define DUVA_MCA_PFEXEC_PFEXEC_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_server.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a new job of the applications. The arrays are copied before the
 * call returns and stay the caller's. Returns 0 when cbfunc will be called
 * exactly once, on the progress thread, with the status of the launch and
 * the new job's namespace (empty on a failure before it was named), or a
 * failure (no callback then). */
typedef duva_status_t (*duva_pfexec_base_module_spawn_proc_fn_t)(
    const duva_info_t job_info[], size_t ninfo, const duva_app_t apps[], size_t napps,
    duva_spawn_cbfunc_t cbfunc, void *cbdata);

/* Ends the first child matching proc (the wildcard rank matches any): it
 * is sent SIGCONT and SIGTERM, and SIGKILL when it has not ended within
 * the kill time-out. Returns once the child has ended or SIGKILL was sent:
 * 0, or the failure of the last signal. 0 for a process that is no child
 * of this framework. */
typedef duva_status_t (*duva_pfexec_base_module_kill_proc_fn_t)(const duva_proc_t *proc);

/* Sends signum to the first child matching proc (to its process group when
 * the child leads one). 0, 0 for a process that is no child, or the
 * system's error number (positive) of a failed send. */
typedef duva_status_t (*duva_pfexec_base_module_signal_proc_fn_t)(const duva_proc_t *proc,
                                                                  int signum);

typedef struct {
    duva_pfexec_base_module_spawn_proc_fn_t spawn_proc;
    duva_pfexec_base_module_kill_proc_fn_t kill_proc;
    duva_pfexec_base_module_signal_proc_fn_t signal_proc;
} duva_pfexec_base_module_t;

/* The selected module's operations; empty until selection. */
extern duva_pfexec_base_module_t duva_pfexec;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PFEXEC_PFEXEC_H */
