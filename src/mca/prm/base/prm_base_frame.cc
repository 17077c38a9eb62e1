#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/prm/base/base.h"
#include "util/output.h"

namespace
{

int prm_call_init(void *module)
{
    return static_cast<duva_prm_module_t *>(module)->init();
}

duva_mca_base_module_init_fn_t prm_init_of(void *module)
{
    return nullptr == static_cast<duva_prm_module_t *>(module)->init ? nullptr : prm_call_init;
}

} // namespace

#include "mca/prm/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_prm_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_prm_globals_t duva_prm_globals = {};

static int duva_prm_open(duva_mca_base_open_flag_t flags)
{
    if (duva_prm_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_prm_globals.initialized = true;
    DUVA_CONSTRUCT(&duva_prm_globals.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_prm_base_framework, flags);
}

static int duva_prm_close(void)
{
    if (!duva_prm_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_prm_globals.initialized = false;
    duva_prm_globals.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_prm_globals.actives))) {
        auto *active = reinterpret_cast<duva_prm_base_active_module_t *>(item);
        if (nullptr != active->module->finalize) {
            active->module->finalize();
        }
        DUVA_RELEASE(active);
    }
    DUVA_DESTRUCT(&duva_prm_globals.actives);
    return duva_mca_base_framework_components_close(&duva_prm_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, prm, "DUVa Network Operations", nullptr, duva_prm_open,
                                duva_prm_close, mca_prm_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_prm_base_select(void) noexcept
{
    if (duva_prm_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_prm_globals.selected = true;
    // A component whose query fails (the batch system's without a job of
    // it) is passed over; nothing left is no error.
    static const duva_mca_base_active_select_t how = {"prm", &duva_prm_base_active_module_t_class,
                                                      prm_init_of, false};
    (void) duva_mca_base_select_active(&duva_prm_base_framework, &how, &duva_prm_globals.actives);
    duva_mca_base_print_active(&duva_prm_base_framework, &duva_prm_globals.actives,
                               "Final prm priorities", "prm");
    return DUVA_SUCCESS;
}

} // extern "C"
