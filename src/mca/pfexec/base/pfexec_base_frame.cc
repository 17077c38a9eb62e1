/*
 * Holds the shared state of the fork/exec subsystem and controls its lifetime through the
 * register, open and close functions handed to the framework declaration. Registering binds the
 * kill timeout to a file-local variable; open copies it into the globals, builds the child and job
 * lists and starts watching SIGCHLD. Selection then copies the winning module into duva_pfexec,
 * through which its functions are reached. Close undoes all this, so a later open starts afresh
 * and selection must run again.
 */
#include <signal.h>

#include <cstring>

#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/pfexec/base/base.h"
#include "util/output.h"

#include "mca/pfexec/base/static_components.h"

extern "C" {

duva_pfexec_base_module_t duva_pfexec = {};
duva_pfexec_globals_t duva_pfexec_globals = {};

namespace
{

// The parameter's storage; the globals take it at open.
int sigkill_timeout = 1;
bool opened = false;

int duva_pfexec_register(duva_mca_base_register_flag_t) noexcept
{
    // Put back before each registration, so a value left from an earlier cycle does not become the
    // default.
    sigkill_timeout = 1;
    (void) duva_mca_base_framework_var_register(
        &duva_pfexec_base_framework, "sigkill_timeout",
        "Time to wait for a process to die after issuing a kill signal to it (seconds, default 1)",
        DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_2,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &sigkill_timeout);
    return DUVA_SUCCESS;
}

int duva_pfexec_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    // A repeated open must not reach the memset below, which would wipe lists that may hold
    // children.
    if (opened) {
        return DUVA_SUCCESS;
    }
    if (nullptr == duva_globals.evbase) {
        return DUVA_ERR_INIT;
    }
    // Must come before the lists are constructed, as it overwrites their storage; it also clears
    // the selected flag.
    memset(&duva_pfexec_globals, 0, sizeof(duva_pfexec_globals));
    DUVA_CONSTRUCT(&duva_pfexec_globals.children, duva_list_t);
    DUVA_CONSTRUCT(&duva_pfexec_globals.jobs, duva_list_t);
    duva_pfexec_globals.nextid = 1;
    // Only negative values are replaced: -5 becomes 1, while 0 stays 0.
    duva_pfexec_globals.timeout = (sigkill_timeout < 0) ? 1 : sigkill_timeout;
    // The event library catches SIGCHLD through a handler of its own, which
    // runs only in a thread that does not block the signal.
    sigset_t unblock;
    if (0 != sigemptyset(&unblock) || 0 != sigaddset(&unblock, SIGCHLD)) {
        return DUVA_ERROR;
    }
    // Changes the calling thread's mask only; threads it creates later inherit the result.
    if (0 != pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    // EV_PERSIST keeps the event pending after it fires, so a single event_add serves any number
    // of child exits.
    duva_pfexec_globals.handler =
        duva_event_new(duva_globals.evbase, SIGCHLD, EV_SIGNAL | EV_PERSIST,
                       duva_pfexec_base_wait_signal_callback, nullptr);
    if (nullptr == duva_pfexec_globals.handler) {
        DUVA_DESTRUCT(&duva_pfexec_globals.children);
        DUVA_DESTRUCT(&duva_pfexec_globals.jobs);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_pfexec_globals.active = true;
    (void) event_add(duva_pfexec_globals.handler, nullptr);
    opened = true;
    return duva_mca_base_framework_components_open(&duva_pfexec_base_framework, flags);
}

int duva_pfexec_base_close(void) noexcept
{
    if (!opened) {
        return DUVA_SUCCESS;
    }
    opened = false;
    // The event is removed before the lists are drained and destructed, and freed only after that.
    if (duva_pfexec_globals.active) {
        (void) event_del(duva_pfexec_globals.handler);
        duva_pfexec_globals.active = false;
    }
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_pfexec_globals.children))) {
        DUVA_RELEASE(item);
    }
    while (nullptr != (item = duva_list_remove_first(&duva_pfexec_globals.jobs))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&duva_pfexec_globals.children);
    DUVA_DESTRUCT(&duva_pfexec_globals.jobs);
    event_free(duva_pfexec_globals.handler);
    duva_pfexec_globals.handler = nullptr;
    duva_pfexec_globals.selected = false;
    duva_pfexec = duva_pfexec_base_module_t{};
    return duva_mca_base_framework_components_close(&duva_pfexec_base_framework, nullptr);
}

} // namespace

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pfexec, "DUVa fork/exec Subsystem", duva_pfexec_register,
                                duva_pfexec_base_open, duva_pfexec_base_close,
                                mca_pfexec_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pfexec_base_select(void) noexcept
{
    // The first successful choice stays until close clears the flag; a failed one leaves it unset,
    // so the call can be repeated.
    if (duva_pfexec_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_mca_base_module_t *module = nullptr;
    const duva_mca_base_component_t *component = nullptr;
    if (DUVA_SUCCESS != duva_mca_base_select("pfexec", duva_pfexec_base_framework.framework_output,
                                             &duva_pfexec_base_framework.framework_components,
                                             &module, &component, nullptr) ||
        nullptr == module) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_pfexec = *reinterpret_cast<duva_pfexec_base_module_t *>(module);
    duva_pfexec_globals.selected = true;
    return DUVA_SUCCESS;
}

} // extern "C"
