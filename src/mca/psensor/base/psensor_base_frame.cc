/*
 * Runs the psensor framework's life cycle and settles which event base the sensors' timers run on.
 * Registration sets up the thread option, open then takes the library's base or starts a thread
 * with its own, and close stops that thread again. The shared record duva_psensor_base carries the
 * result to the base functions and the trackers.
 */
#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/base/mca_base_var.h"
#include "mca/psensor/base/base.h"
#include "runtime/progress_threads.h"
#include "util/output.h"

#include "mca/psensor/base/static_components.h"

namespace
{

constexpr const char *kThreadName = "PSENSOR";

bool use_separate_thread = false;

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_psensor_active_module_t, duva_list_item_t, nullptr, nullptr);

// Zeroed, so opened is false and start and stop answer DUVA_ERR_NOT_SUPPORTED until the framework
// opens.
duva_psensor_base_t duva_psensor_base = {};

static int duva_psensor_register(duva_mca_base_register_flag_t)
{
    // Back to the default before the variable is tied to this flag, so that no value of an earlier
    // registration carries over.
    use_separate_thread = false;
    (void) duva_mca_base_framework_var_register(
        &duva_psensor_base_framework, "use_separate_thread",
        "Use a separate thread for monitoring local procs (default: false)",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_9,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &use_separate_thread);
    return DUVA_SUCCESS;
}

} // extern "C"

namespace
{

constexpr auto frame =
    duva::mca::active_frame<duva_psensor_active_module_t, duva::mca::Finalize::none>(
        duva_psensor_base_framework, duva_psensor_base, &duva_psensor_base_t::opened, "psensor",
        &duva_psensor_active_module_t_class, nullptr, "PSENSOR");

// The sensors' event base: the library's, or that of a thread of their own.
int start_evbase() noexcept
{
    if (!use_separate_thread) {
        duva_psensor_base.evbase = duva_globals.evbase;
        return DUVA_SUCCESS;
    }
    duva_psensor_base.evbase = duva_progress_thread_init(kThreadName);
    if (nullptr == duva_psensor_base.evbase ||
        DUVA_SUCCESS != duva_progress_thread_start(kThreadName)) {
        // The base exists but its thread did not start, so it is given back; when init itself
        // failed there is nothing to stop.
        if (nullptr != duva_psensor_base.evbase) {
            (void) duva_progress_thread_stop(kThreadName);
        }
        duva_psensor_base.evbase = nullptr;
        return DUVA_ERROR;
    }
    // Set only once the thread runs, because close decides by this flag whether there is a thread
    // to stop.
    duva_psensor_base.separate_thread = true;
    return DUVA_SUCCESS;
}

int duva_psensor_open(duva_mca_base_open_flag_t flags) noexcept
{
    return frame.open(flags, start_evbase);
}

int duva_psensor_close() noexcept
{
    // The thread stops before the components release their trackers, so
    // that no timer of theirs runs meanwhile.
    const int rc = frame.close([] {
        if (duva_psensor_base.separate_thread) {
            (void) duva_progress_thread_stop(kThreadName);
            duva_psensor_base.separate_thread = false;
        }
        return DUVA_SUCCESS;
    });
    // The base is borrowed, so only the pointer is dropped.
    duva_psensor_base.evbase = nullptr;
    return rc;
}

} // namespace

extern "C" {

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, psensor, "DUVa Monitoring Sensors", duva_psensor_register,
                                duva_psensor_open, duva_psensor_close,
                                mca_psensor_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_psensor_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
