#include <cstdlib>

#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pgpu/base/base.h"
#include "mca/pnet/base/pnet_base_envcache.h"
#include "util/output.h"

namespace
{

int pgpu_call_init(void *module)
{
    return static_cast<duva_pgpu_module_t *>(module)->init();
}

duva_mca_base_module_init_fn_t pgpu_init_of(void *module)
{
    return nullptr == static_cast<duva_pgpu_module_t *>(module)->init ? nullptr : pgpu_call_init;
}

} // namespace

#include "mca/pgpu/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_pgpu_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_pgpu_globals_t duva_pgpu_globals = {};

static int duva_pgpu_open(duva_mca_base_open_flag_t flags)
{
    if (duva_pgpu_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_pgpu_globals.caches = new (std::nothrow) duva::pnet::EnvCaches;
    if (nullptr == duva_pgpu_globals.caches) {
        return DUVA_ERR_NOMEM;
    }
    duva_pgpu_globals.opened = true;
    DUVA_CONSTRUCT(&duva_pgpu_globals.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_pgpu_base_framework, flags);
}

static int duva_pgpu_close(void)
{
    if (!duva_pgpu_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_pgpu_globals.opened = false;
    duva_pgpu_globals.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_pgpu_globals.actives))) {
        auto *active = reinterpret_cast<duva_pgpu_base_active_module_t *>(item);
        if (nullptr != active->module->finalize) {
            active->module->finalize();
        }
        DUVA_RELEASE(active);
    }
    DUVA_DESTRUCT(&duva_pgpu_globals.actives);
    delete static_cast<duva::pnet::EnvCaches *>(duva_pgpu_globals.caches);
    duva_pgpu_globals.caches = nullptr;
    return duva_mca_base_framework_components_close(&duva_pgpu_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pgpu, "DUVa GPU Operations", nullptr, duva_pgpu_open,
                                duva_pgpu_close, mca_pgpu_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pgpu_base_select(void) noexcept
{
    if (duva_pgpu_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_pgpu_globals.selected = true;
    static const duva_mca_base_active_select_t how = {"pgpu", &duva_pgpu_base_active_module_t_class,
                                                      pgpu_init_of, false};
    (void) duva_mca_base_select_active(&duva_pgpu_base_framework, &how, &duva_pgpu_globals.actives);
    duva_mca_base_print_active(&duva_pgpu_base_framework, &duva_pgpu_globals.actives,
                               "Final pgpu priorities", "pgpu");
    return DUVA_SUCCESS;
}

} // extern "C"
