/*
 * Turns the activation of a state into an event on the core's event base. The observer sees the
 * activation first, then the handler is looked up in the job or process table, and a caddy with
 * the job or name is queued at that handler's priority. The handler runs later from the event loop
 * and owns the caddy from then on. The tables, the observer and the dispatch switch are one set
 * for the whole process.
 */
#include "velk/core/state.h"

#include <map>
#include <string.h>

#include "velk/core/output.h"

namespace
{

struct Handler {
    velk_state_cbfunc_t cbfunc;
    int priority;
};

std::map<int, Handler> job_handlers;
std::map<int, Handler> proc_handlers;
velk_state_observer_fn_t observer = nullptr;
void *observer_arg = nullptr;
bool dispatch = true;

void caddy_construct(velk_state_caddy_t *c)
{
    c->ev = nullptr;
    c->jdata = nullptr;
    c->job_state = VELK_JOB_STATE_UNDEF;
    memset(&c->name, 0, sizeof(c->name));
    c->proc_state = VELK_PROC_STATE_UNDEF;
}

// Releasing the caddy ends both its event and its hold on the job, so a handler must not free
// either one separately.
void caddy_destruct(velk_state_caddy_t *c)
{
    velk_event_free(c->ev);
    c->ev = nullptr;
    VELK_RELEASE(c->jdata);
}

const Handler *find(const std::map<int, Handler> &table, int state)
{
    auto it = table.find(state);
    if (table.end() != it) {
        return &it->second;
    }
    // State 56 without an entry of its own uses the one for 50, while state 7 without one gives
    // null. The process constant serves as the bound for the job table too.
    if (state >= VELK_PROC_STATE_ERROR) {
        it = table.find(VELK_PROC_STATE_ERROR);
        if (table.end() != it) {
            return &it->second;
        }
    }
    return nullptr;
}

int add(std::map<int, Handler> &table, int state, velk_state_cbfunc_t cbfunc, int priority)
{
    table[state] = {cbfunc, priority};
    return VELK_SUCCESS;
}

void queue(const Handler *h, velk_state_caddy_t *caddy)
{
    // With no descriptor and no event flags, the event runs only because it is made active below.
    // Function and priority are taken from the table now, so removing or replacing the handler
    // later does not change what is already queued.
    caddy->ev = velk_event_new();
    if (nullptr == caddy->ev ||
        0 != velk_event_assign(caddy->ev, velk_event_base, -1, 0, h->cbfunc, caddy)) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        VELK_RELEASE(caddy);
        return;
    }
    velk_event_set_priority(caddy->ev, h->priority);
    velk_event_active(caddy->ev, VELK_EV_TIMEOUT);
}

void activate_job(velk_job_t *jdata, int state)
{
    if (nullptr != observer) {
        velk_state_activation_t act = {};
        act.is_job = true;
        act.jdata = jdata;
        act.job_state = state;
        observer(&act, observer_arg);
    }
    // Looked up after the observer returns, so a handler it adds or removes already counts. The
    // pointer leads into the map and is valid only while that entry stays.
    const Handler *h = find(job_handlers, state);
    if (!dispatch || nullptr == h) {
        return;
    }
    velk_state_caddy_t *caddy = VELK_NEW(velk_state_caddy_t);
    if (nullptr == caddy) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return;
    }
    if (nullptr != jdata) {
        // The event runs after this call returns, when the caller may have released its own
        // reference to the job.
        VELK_RETAIN(jdata);
        caddy->jdata = jdata;
    }
    caddy->job_state = state;
    queue(h, caddy);
}

void activate_proc(const velk_process_name_t *name, int state)
{
    if (nullptr != observer) {
        velk_state_activation_t act = {};
        act.is_job = false;
        act.name = *name;
        act.proc_state = state;
        observer(&act, observer_arg);
    }
    const Handler *h = find(proc_handlers, state);
    if (!dispatch || nullptr == h) {
        return;
    }
    velk_state_caddy_t *caddy = VELK_NEW(velk_state_caddy_t);
    if (nullptr == caddy) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return;
    }
    // Copied because the caller's name may not outlive the call:
    // velk_odls_base_default_wait_local_proc releases the tracker that refers to the process right
    // after activating.
    caddy->name = *name;
    caddy->proc_state = state;
    queue(h, caddy);
}

} // namespace

VELK_CLASS_INSTANCE(velk_state_caddy_t, velk_object_t, caddy_construct, caddy_destruct);

velk_state_base_module_t velk_state = {
    [](int state, velk_state_cbfunc_t cb, int pri) { return add(job_handlers, state, cb, pri); },
    [](int state, velk_state_cbfunc_t cb, int pri) { return add(proc_handlers, state, cb, pri); },
    [](int state) {
        job_handlers.erase(state);
        return VELK_SUCCESS;
    },
    [](int state) {
        proc_handlers.erase(state);
        return VELK_SUCCESS;
    },
    activate_job,
    activate_proc,
};

velk_state_cbfunc_t velk_state_find_job_handler(int state)
{
    const Handler *h = find(job_handlers, state);
    return (nullptr == h) ? nullptr : h->cbfunc;
}

velk_state_cbfunc_t velk_state_find_proc_handler(int state)
{
    const Handler *h = find(proc_handlers, state);
    return (nullptr == h) ? nullptr : h->cbfunc;
}

void velk_state_set_observer(velk_state_observer_fn_t fn, void *arg, bool dispatch_too)
{
    observer = fn;
    observer_arg = arg;
    dispatch = (nullptr == fn) ? true : dispatch_too;
}

void velk_state_clear()
{
    job_handlers.clear();
    proc_handlers.clear();
    velk_state_set_observer(nullptr, nullptr, true);
}
