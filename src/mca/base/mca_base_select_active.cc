/*
 * Asks the components of a framework for modules and collects the usable ones in a list ordered by
 * priority, highest first. Selection runs the optional init step before an item is made, so a
 * module that fails it does not reach the list, and items go in through the insert function that
 * keeps the order. The caller supplies a constructed list, can have it printed, and gives its
 * items back through the release function.
 */
#include "mca/base/mca_base_select_active.h"

#include "mca/base/base.h"
#include "util/output.h"

extern "C" void duva_mca_base_insert_active(duva_list_t *actives,
                                            duva_mca_base_active_module_t *item) noexcept
{
    int64_t idx = 0;
    duva_mca_base_active_module_t *other;
    DUVA_LIST_FOREACH(other, actives, duva_mca_base_active_module_t)
    {
        // Strictly less, so equal priorities stay in the order they were added. Into 30, 20, 20 a
        // 25 goes at index 1, while another 20 passes all three and is appended.
        if (other->pri < item->pri) {
            break;
        }
        ++idx;
    }
    // Inserting works only in front of an existing item; the end is an
    // append.
    if (static_cast<size_t>(idx) < duva_list_get_size(actives)) {
        duva_list_insert(actives, &item->super, idx);
    } else {
        duva_list_append(actives, &item->super);
    }
}

extern "C" int duva_mca_base_select_active(duva_mca_base_framework_t *framework,
                                           const duva_mca_base_active_select_t *how,
                                           duva_list_t *actives) noexcept
{
    const int out = framework->framework_output;
    const char *label = how->label;
    duva_mca_base_component_list_item_t *cli;
    DUVA_LIST_FOREACH(cli, &framework->framework_components, duva_mca_base_component_list_item_t)
    {
        const duva_mca_base_component_t *component = cli->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(5, out, "mca:%s:select: checking available component %s", label, name);
        if (nullptr == component->duva_mca_query_component) {
            duva_output_verbose(5, out,
                                "mca:%s:select: Skipping component [%s]. It does not implement "
                                "a query function",
                                label, name);
            continue;
        }
        duva_output_verbose(5, out, "mca:%s:select: Querying component [%s]", label, name);
        // Cleared for each component, so one that reports success without setting a module is
        // skipped.
        duva_mca_base_module_t *module = nullptr;
        int priority = 0;
        int rc = component->duva_mca_query_component(&module, &priority);
        if (DUVA_SUCCESS != rc || nullptr == module) {
            duva_output_verbose(5, out,
                                "mca:%s:select: Skipping component [%s]. Query failed to return "
                                "a module",
                                label, name);
            continue;
        }
        // Both levels are optional: without init_of, or when it returns nullptr for this module,
        // the module is taken without an init step.
        if (nullptr != how->init_of) {
            duva_mca_base_module_init_fn_t init = how->init_of(module);
            if (nullptr != init && DUVA_SUCCESS != init(module)) {
                if (how->report_init_failure) {
                    duva_output_verbose(5, out,
                                        "mca:%s:select: Skipping component [%s]. Failed to init",
                                        label, name);
                }
                continue;
            }
        }
        // item_class may be a larger type, but it has to begin with duva_mca_base_active_module_t
        // for this cast to hold.
        auto *item =
            reinterpret_cast<duva_mca_base_active_module_t *>(duva_obj_new_(how->item_class));
        if (nullptr == item) {
            // Items inserted so far stay on the list and are left for the caller to release.
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        item->pri = priority;
        item->module = module;
        item->component = component;
        duva_mca_base_insert_active(actives, item);
    }
    return DUVA_SUCCESS;
}

extern "C" void duva_mca_base_print_active(const duva_mca_base_framework_t *framework,
                                           const duva_list_t *actives, const char *label) noexcept
{
    // The level is tested on the framework's stream, but the lines below go to stream 0.
    if (!duva_output_check_verbosity(5, framework->framework_output)) {
        return;
    }
    duva_output(0, "Final %s priorities", label);
    auto *list = const_cast<duva_list_t *>(actives);
    duva_mca_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, list, duva_mca_base_active_module_t)
    {
        duva_output(0, "\t%s: %s Priority: %d", label, active->component->duva_mca_component_name,
                    active->pri);
    }
}

extern "C" void duva_mca_base_release_active(duva_list_t *actives) noexcept
{
    duva_list_release_items(actives);
}
