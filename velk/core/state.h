/*
 * The state machine: handlers for job states and process states, each run
 * with an event priority on the core's event base when its state is
 * activated. A state from 50 upward without a handler of its own goes to
 * the handler of 50 (the error handler), for jobs and processes alike; any
 * other state without a handler is dropped.
 *
 * A handler gets a caddy (job, job state, process name, process state) and
 * releases it (VELK_RELEASE) when it is done.
 */
#ifndef VELK_CORE_STATE_H
#define VELK_CORE_STATE_H

#include "velk/core/event.h"
#include "velk/core/object.h"
#include "velk/core/records.h"

typedef struct velk_state_caddy_t {
    velk_object_t super;
    velk_event_t *ev;
    velk_job_t *jdata; /* a reference, or NULL */
    int job_state;
    velk_process_name_t name;
    int proc_state;
} velk_state_caddy_t;
VELK_CLASS_DECLARATION(velk_state_caddy_t);

typedef void (*velk_state_cbfunc_t)(int fd, short args, void *cbdata);

typedef struct velk_state_base_module_t {
    /* Registers (or replaces) the handler of a state. */
    int (*add_job_state)(int state, velk_state_cbfunc_t cbfunc, int priority);
    int (*add_proc_state)(int state, velk_state_cbfunc_t cbfunc, int priority);
    int (*remove_job_state)(int state);
    int (*remove_proc_state)(int state);
    /* Activates a state of job (NULL: no job). */
    void (*activate_job_state)(velk_job_t *jdata, int state);
    void (*activate_proc_state)(const velk_process_name_t *name, int state);
} velk_state_base_module_t;

extern velk_state_base_module_t velk_state;

/* The handler an activation of the state would run (after the fall-back to
 * 50), or NULL. */
velk_state_cbfunc_t velk_state_find_job_handler(int state);
velk_state_cbfunc_t velk_state_find_proc_handler(int state);

/* An activation as an observer sees it. */
typedef struct velk_state_activation_t {
    bool is_job;
    velk_job_t *jdata; /* borrowed for the call */
    int job_state;
    velk_process_name_t name;
    int proc_state;
} velk_state_activation_t;
typedef void (*velk_state_observer_fn_t)(const velk_state_activation_t *act, void *arg);

/* Shows every activation to fn before it is queued; with dispatch false the
 * activations are only shown, never run (how a test looks at what one
 * handler activates without running the rest of the machine). fn NULL
 * removes the observer and restores dispatch. */
void velk_state_set_observer(velk_state_observer_fn_t fn, void *arg, bool dispatch);

/* Removes every handler. */
void velk_state_clear();

#endif /* VELK_CORE_STATE_H */
