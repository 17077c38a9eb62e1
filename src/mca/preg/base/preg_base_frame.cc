#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/preg/base/base.h"
#include "mca/preg/base/static_components.h"
#include "util/output.h"
#include "util/show_help.h"

extern "C" {

static int duva_preg_open(duva_mca_base_open_flag_t flags) noexcept
{
    duva_preg_globals.initialized = true;
    DUVA_CONSTRUCT(&duva_preg_globals.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_preg_base_framework, flags);
}

static int duva_preg_close(void) noexcept
{
    if (!duva_preg_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_preg_globals.initialized = false;
    duva_preg_globals.selected = false;
    duva_mca_base_release_active(&duva_preg_globals.actives);
    DUVA_DESTRUCT(&duva_preg_globals.actives);
    return duva_mca_base_framework_components_close(&duva_preg_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, preg, "DUVa Regex Operations", nullptr, duva_preg_open,
                                duva_preg_close, mca_preg_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

int duva_preg_base_select(void) noexcept
{
    if (duva_preg_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_preg_globals.selected = true;
    static const duva_mca_base_active_select_t how = {"preg", &duva_preg_base_active_module_t_class,
                                                      nullptr, false};
    int rc =
        duva_mca_base_select_active(&duva_preg_base_framework, &how, &duva_preg_globals.actives);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (duva_list_is_empty(&duva_preg_globals.actives)) {
        duva_show_help("help-duva-runtime.txt", "no-plugins", 1, "PREG");
        return DUVA_ERR_SILENT;
    }
    duva_mca_base_print_active(&duva_preg_base_framework, &duva_preg_globals.actives,
                               "Final preg priorities", "preg");
    return DUVA_SUCCESS;
}

} // extern "C"
