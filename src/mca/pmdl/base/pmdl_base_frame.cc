#include "mca/base/base.h"
#include "mca/base/mca_base_alias.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pmdl/base/base.h"
#include "util/output.h"

namespace
{

int pmdl_call_init(void *module)
{
    return static_cast<duva_pmdl_module_t *>(module)->init();
}

duva_mca_base_module_init_fn_t pmdl_init_of(void *module)
{
    return nullptr == static_cast<duva_pmdl_module_t *>(module)->init ? nullptr : pmdl_call_init;
}

} // namespace

#include "mca/pmdl/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_pmdl_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_pmdl_globals_t duva_pmdl_globals = {};

// The zena component also answers to the names of its library's releases.
static int duva_pmdl_register(duva_mca_base_register_flag_t flags)
{
    if (DUVA_MCA_BASE_REGISTER_STATIC_ONLY != flags) {
        (void) duva_mca_base_alias_register("duva", "pmdl", "zena", "zena5", 0);
        (void) duva_mca_base_alias_register("duva", "pmdl", "zena", "zena4", 0);
    }
    return DUVA_SUCCESS;
}

static int duva_pmdl_open(duva_mca_base_open_flag_t flags)
{
    if (duva_pmdl_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_pmdl_globals.opened = true;
    DUVA_CONSTRUCT(&duva_pmdl_globals.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_pmdl_base_framework, flags);
}

static int duva_pmdl_close(void)
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_pmdl_globals.opened = false;
    duva_pmdl_globals.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_pmdl_globals.actives))) {
        auto *active = reinterpret_cast<duva_pmdl_base_active_module_t *>(item);
        if (nullptr != active->module->finalize) {
            active->module->finalize();
        }
        DUVA_RELEASE(active);
    }
    DUVA_DESTRUCT(&duva_pmdl_globals.actives);
    return duva_mca_base_framework_components_close(&duva_pmdl_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pmdl, "DUVa Programming Model Support", duva_pmdl_register,
                                duva_pmdl_open, duva_pmdl_close, mca_pmdl_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pmdl_base_select(void) noexcept
{
    if (duva_pmdl_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_pmdl_globals.selected = true;
    // Modules that fail to initialise are passed over; with none left the
    // base functions have nobody to offer items to and answer 0.
    static const duva_mca_base_active_select_t how = {"pmdl", &duva_pmdl_base_active_module_t_class,
                                                      pmdl_init_of, false};
    (void) duva_mca_base_select_active(&duva_pmdl_base_framework, &how, &duva_pmdl_globals.actives);
    duva_mca_base_print_active(&duva_pmdl_base_framework, &duva_pmdl_globals.actives,
                               "Final pmdl priorities", "pmdl");
    return DUVA_SUCCESS;
}

} // extern "C"
