#include "mca/base/base.h"
#include "mca/preg/base/base.h"
#include "util/output.h"
#include "util/show_help.h"

extern "C" {

extern const duva_preg_base_component_t mca_preg_compress_component;
extern const duva_preg_base_component_t mca_preg_native_component;
extern const duva_preg_base_component_t mca_preg_raw_component;

static const duva_mca_base_component_t *mca_preg_base_static_components[] = {
    &mca_preg_compress_component, &mca_preg_native_component, &mca_preg_raw_component, nullptr};

static int duva_preg_open(duva_mca_base_open_flag_t flags)
{
    duva_preg_globals.initialized = true;
    DUVA_CONSTRUCT(&duva_preg_globals.actives, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_preg_base_framework, flags);
}

static int duva_preg_close(void)
{
    if (!duva_preg_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_preg_globals.initialized = false;
    duva_preg_globals.selected = false;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&duva_preg_globals.actives))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&duva_preg_globals.actives);
    return duva_mca_base_framework_components_close(&duva_preg_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, preg, "DUVa Regex Operations", nullptr, duva_preg_open,
                                duva_preg_close, mca_preg_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

int duva_preg_base_select(void)
{
    if (duva_preg_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_preg_globals.selected = true;
    int out = duva_preg_base_framework.framework_output;
    duva_mca_base_component_list_item_t *cli;
    DUVA_LIST_FOREACH(cli, &duva_preg_base_framework.framework_components,
                      duva_mca_base_component_list_item_t)
    {
        const duva_mca_base_component_t *component = cli->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(5, out, "mca:preg:select: checking available component %s", name);
        if (nullptr == component->duva_mca_query_component) {
            duva_output_verbose(5, out,
                                "mca:preg:select: Skipping component [%s]. It does not implement "
                                "a query function",
                                name);
            continue;
        }
        duva_output_verbose(5, out, "mca:preg:select: Querying component [%s]", name);
        duva_mca_base_module_t *module = nullptr;
        int priority = 0;
        int rc = component->duva_mca_query_component(&module, &priority);
        if (DUVA_SUCCESS != rc || nullptr == module) {
            duva_output_verbose(5, out,
                                "mca:preg:select: Skipping component [%s]. Query failed to return "
                                "a module",
                                name);
            continue;
        }
        duva_preg_base_add_active(reinterpret_cast<duva_preg_base_module_t *>(module), priority,
                                  component);
    }
    if (duva_list_is_empty(&duva_preg_globals.actives)) {
        duva_show_help("help-duva-runtime.txt", "no-plugins", 1, "PREG");
        return DUVA_ERR_SILENT;
    }
    if (duva_output_check_verbosity(5, out)) {
        duva_output(0, "Final preg priorities");
        duva_preg_base_active_module_t *active;
        DUVA_LIST_FOREACH(active, &duva_preg_globals.actives, duva_preg_base_active_module_t)
        {
            duva_output(0, "\tpreg: %s Priority: %d", active->component->duva_mca_component_name,
                        active->pri);
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
