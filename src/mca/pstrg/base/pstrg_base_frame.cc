#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pstrg/base/base.h"
#include "util/output.h"

namespace
{

void results_construct(duva_pstrg_query_results_t *r)
{
    DUVA_CONSTRUCT(&r->results, duva_list_t);
}

void results_destruct(duva_pstrg_query_results_t *r)
{
    duva_list_release_and_destruct(&r->results);
}

int pstrg_call_init(void *module)
{
    return static_cast<duva_pstrg_base_module_t *>(module)->init();
}

duva_mca_base_module_init_fn_t pstrg_init_of(void *module)
{
    return nullptr == static_cast<duva_pstrg_base_module_t *>(module)->init ? nullptr
                                                                            : pstrg_call_init;
}

} // namespace

#include "mca/pstrg/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_pstrg_active_module_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_pstrg_query_results_t, duva_list_item_t, results_construct,
                    results_destruct);

duva_pstrg_base_t duva_pstrg_base = {};

static int duva_pstrg_open(duva_mca_base_open_flag_t flags)
{
    if (duva_pstrg_base.opened) {
        return DUVA_SUCCESS;
    }
    duva_pstrg_base.opened = true;
    DUVA_CONSTRUCT(&duva_pstrg_base.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_pstrg_base_framework, flags);
}

static int duva_pstrg_close(void)
{
    if (!duva_pstrg_base.opened || !duva_pstrg_base.selected) {
        return DUVA_SUCCESS;
    }
    duva_pstrg_base.opened = false;
    duva_pstrg_base.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_pstrg_base.actives))) {
        auto *active = reinterpret_cast<duva_pstrg_active_module_t *>(item);
        if (nullptr != active->module->finalize) {
            active->module->finalize();
        }
        DUVA_RELEASE(active);
    }
    DUVA_DESTRUCT(&duva_pstrg_base.actives);
    return duva_mca_base_framework_components_close(&duva_pstrg_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pstrg, "DUVa Storage Support", nullptr, duva_pstrg_open,
                                duva_pstrg_close, mca_pstrg_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pstrg_base_select(void) noexcept
{
    if (duva_pstrg_base.selected) {
        return DUVA_SUCCESS;
    }
    duva_pstrg_base.selected = true;
    // Query failures and modules that fail to initialise are passed over;
    // what is left may be nothing, and queries then answer DUVA_ERR_NOT_FOUND.
    static const duva_mca_base_active_select_t how = {"pstrg", &duva_pstrg_active_module_t_class,
                                                      pstrg_init_of, false};
    (void) duva_mca_base_select_active(&duva_pstrg_base_framework, &how, &duva_pstrg_base.actives);
    duva_mca_base_print_active(&duva_pstrg_base_framework, &duva_pstrg_base.actives,
                               "Final PSTRG priorities", "PSTRG");
    return DUVA_SUCCESS;
}

} // extern "C"
