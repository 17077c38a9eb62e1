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

duva_psensor_base_t duva_psensor_base = {};

static int duva_psensor_register(duva_mca_base_register_flag_t)
{
    use_separate_thread = false;
    (void) duva_mca_base_framework_var_register(
        &duva_psensor_base_framework, "use_separate_thread",
        "Use a separate thread for monitoring local procs (default: false)",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_9,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &use_separate_thread);
    return DUVA_SUCCESS;
}

static int duva_psensor_open(duva_mca_base_open_flag_t flags)
{
    if (duva_psensor_base.opened) {
        return DUVA_SUCCESS;
    }
    DUVA_CONSTRUCT(&duva_psensor_base.actives, duva_list_t);
    if (use_separate_thread) {
        duva_psensor_base.evbase = duva_progress_thread_init(kThreadName);
        if (nullptr == duva_psensor_base.evbase ||
            DUVA_SUCCESS != duva_progress_thread_start(kThreadName)) {
            if (nullptr != duva_psensor_base.evbase) {
                (void) duva_progress_thread_stop(kThreadName);
            }
            duva_psensor_base.evbase = nullptr;
            DUVA_DESTRUCT(&duva_psensor_base.actives);
            return DUVA_ERROR;
        }
        duva_psensor_base.separate_thread = true;
    } else {
        duva_psensor_base.evbase = duva_globals.evbase;
    }
    duva_psensor_base.opened = true;
    return duva_mca_base_framework_components_open(&duva_psensor_base_framework, flags);
}

static int duva_psensor_close(void)
{
    if (!duva_psensor_base.opened) {
        return DUVA_SUCCESS;
    }
    duva_psensor_base.opened = false;
    duva_psensor_base.selected = false;
    duva_mca_base_release_active(&duva_psensor_base.actives);
    DUVA_DESTRUCT(&duva_psensor_base.actives);
    // The thread stops before the components release their trackers, so
    // that no timer of theirs runs meanwhile.
    if (duva_psensor_base.separate_thread) {
        (void) duva_progress_thread_stop(kThreadName);
        duva_psensor_base.separate_thread = false;
    }
    const int rc = duva_mca_base_framework_components_close(&duva_psensor_base_framework, nullptr);
    duva_psensor_base.evbase = nullptr;
    return rc;
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, psensor, "DUVa Monitoring Sensors", duva_psensor_register,
                                duva_psensor_open, duva_psensor_close,
                                mca_psensor_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_psensor_base_select(void) noexcept
{
    if (duva_psensor_base.selected) {
        return DUVA_SUCCESS;
    }
    duva_psensor_base.selected = true;
    static const duva_mca_base_active_select_t how = {
        "psensor", &duva_psensor_active_module_t_class, nullptr, false};
    (void) duva_mca_base_select_active(&duva_psensor_base_framework, &how,
                                       &duva_psensor_base.actives);
    duva_mca_base_print_active(&duva_psensor_base_framework, &duva_psensor_base.actives,
                               "Final PSENSOR priorities", "PSENSOR");
    return DUVA_SUCCESS;
}

} // extern "C"
