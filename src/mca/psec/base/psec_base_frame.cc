#include <string.h>

#include <string>

#include "mca/base/base.h"
#include "mca/psec/base/base.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

#include "mca/psec/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_psec_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_psec_globals_t duva_psec_globals = {};

static int duva_psec_open(duva_mca_base_open_flag_t flags)
{
    duva_psec_globals.initialized = true;
    DUVA_CONSTRUCT(&duva_psec_globals.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_psec_base_framework, flags);
}

static int duva_psec_close(void)
{
    if (!duva_psec_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_psec_globals.initialized = false;
    duva_psec_globals.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_psec_globals.actives))) {
        auto *active = reinterpret_cast<duva_psec_base_active_module_t *>(item);
        if (nullptr != active->component->finalize) {
            active->component->finalize();
        }
        DUVA_RELEASE(active);
    }
    DUVA_DESTRUCT(&duva_psec_globals.actives);
    return duva_mca_base_framework_components_close(&duva_psec_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, psec, "DUVa Security Operations", nullptr, duva_psec_open,
                                duva_psec_close, mca_psec_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

static int psec_call_init(void *module)
{
    return static_cast<duva_psec_module_t *>(module)->init();
}

static duva_mca_base_module_init_fn_t psec_init_of(void *module)
{
    return nullptr == static_cast<duva_psec_module_t *>(module)->init ? nullptr : psec_call_init;
}

duva_status_t duva_psec_base_select(void) noexcept
{
    if (duva_psec_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_psec_globals.selected = true;
    static const duva_mca_base_active_select_t how = {"psec", &duva_psec_base_active_module_t_class,
                                                      psec_init_of, true};
    int rc =
        duva_mca_base_select_active(&duva_psec_base_framework, &how, &duva_psec_globals.actives);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (duva_list_is_empty(&duva_psec_globals.actives)) {
        duva_show_help("help-duva-runtime.txt", "no-plugins", 1, "PSEC");
        return DUVA_ERR_SILENT;
    }
    duva_mca_base_print_active(&duva_psec_base_framework, &duva_psec_globals.actives,
                               "Final psec priorities", "psec");
    return DUVA_SUCCESS;
}

char *duva_psec_base_get_available_modules(void) noexcept
{
    if (!duva_psec_globals.selected) {
        return nullptr;
    }
    char **names = nullptr;
    duva_psec_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psec_globals.actives, duva_psec_base_active_module_t)
    {
        if (DUVA_SUCCESS !=
            duva_argv_append_nosize(&names, active->component->base.duva_mca_component_name)) {
            duva_argv_free(names);
            return nullptr;
        }
    }
    if (nullptr == names) {
        return nullptr;
    }
    char *joined = duva_argv_join(names, ',');
    duva_argv_free(names);
    return joined;
}

duva_psec_module_t *duva_psec_base_assign_module(const char *options) noexcept
{
    if (!duva_psec_globals.selected) {
        return nullptr;
    }
    char **requested = nullptr;
    if (nullptr != options) {
        requested = duva_argv_split(options, ',');
        if (nullptr == requested) {
            // An empty list names nothing; running out of memory chooses
            // nothing either.
            return nullptr;
        }
    }
    duva_psec_module_t *chosen = nullptr;
    duva_psec_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psec_globals.actives, duva_psec_base_active_module_t)
    {
        const char *name = active->component->base.duva_mca_component_name;
        bool wanted = (nullptr == requested);
        for (int i = 0; !wanted && nullptr != requested[i]; ++i) {
            wanted = (0 == strcmp(requested[i], name));
        }
        if (wanted && nullptr != active->component->assign_module) {
            chosen = active->component->assign_module();
            if (nullptr != chosen) {
                break;
            }
        }
    }
    duva_argv_free(requested);
    return chosen;
}

} // extern "C"
