#include <cstdlib>

#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pnet/base/base.h"
#include "mca/pnet/base/pnet_base_envcache.h"
#include "util/output.h"

namespace
{

int pnet_call_init(void *module)
{
    return static_cast<duva_pnet_module_t *>(module)->init();
}

duva_mca_base_module_init_fn_t pnet_init_of(void *module)
{
    return nullptr == static_cast<duva_pnet_module_t *>(module)->init ? nullptr : pnet_call_init;
}

void fabric_destruct(duva_pnet_fabric_t *f)
{
    free(f->name);
    f->name = nullptr;
}

void fabric_construct(duva_pnet_fabric_t *f)
{
    f->name = nullptr;
    f->index = 0;
    f->module = nullptr;
}

} // namespace

#include "mca/pnet/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_pnet_base_active_module_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_pnet_fabric_t, duva_list_item_t, fabric_construct, fabric_destruct);

duva_pnet_globals_t duva_pnet_globals = {};

static int duva_pnet_open(duva_mca_base_open_flag_t flags)
{
    if (duva_pnet_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_pnet_globals.caches = new (std::nothrow) duva::pnet::EnvCaches;
    if (nullptr == duva_pnet_globals.caches) {
        return DUVA_ERR_NOMEM;
    }
    duva_pnet_globals.opened = true;
    DUVA_CONSTRUCT(&duva_pnet_globals.actives, duva_list_t);
    DUVA_CONSTRUCT(&duva_pnet_globals.fabrics, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_pnet_base_framework, flags);
}

static int duva_pnet_close(void)
{
    if (!duva_pnet_globals.opened) {
        return DUVA_SUCCESS;
    }
    duva_pnet_globals.opened = false;
    duva_pnet_globals.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_pnet_globals.actives))) {
        auto *active = reinterpret_cast<duva_pnet_base_active_module_t *>(item);
        if (nullptr != active->module->finalize) {
            active->module->finalize();
        }
        DUVA_RELEASE(active);
    }
    DUVA_DESTRUCT(&duva_pnet_globals.actives);
    duva_list_release_and_destruct(&duva_pnet_globals.fabrics);
    delete static_cast<duva::pnet::EnvCaches *>(duva_pnet_globals.caches);
    duva_pnet_globals.caches = nullptr;
    return duva_mca_base_framework_components_close(&duva_pnet_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pnet, "DUVa Network Operations", nullptr, duva_pnet_open,
                                duva_pnet_close, mca_pnet_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pnet_base_select(void) noexcept
{
    if (duva_pnet_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_pnet_globals.selected = true;
    static const duva_mca_base_active_select_t how = {"pnet", &duva_pnet_base_active_module_t_class,
                                                      pnet_init_of, false};
    (void) duva_mca_base_select_active(&duva_pnet_base_framework, &how, &duva_pnet_globals.actives);
    duva_mca_base_print_active(&duva_pnet_base_framework, &duva_pnet_globals.actives,
                               "Final pnet priorities", "pnet");
    return DUVA_SUCCESS;
}

} // extern "C"
