/*
 * Asks each opened component for a module and a priority, runs the module's init, and copies the
 * best one by value into duva_psquash. The components must have been opened first, since the
 * search walks the framework's component list.
 */
#include "mca/base/base.h"
#include "mca/psquash/base/base.h"
#include "util/output.h"

extern "C" int duva_psquash_base_select(void) noexcept
{
    if (duva_psquash_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_psquash_globals.selected = true;
    int out = duva_psquash_base_framework.framework_output;
    // Below zero, so that a component of priority 0 can still win.
    int best_priority = -1;
    bool installed = false;
    duva_mca_base_component_list_item_t *item;
    DUVA_LIST_FOREACH(item, &duva_psquash_base_framework.framework_components,
                      duva_mca_base_component_list_item_t)
    {
        const duva_mca_base_component_t *component = item->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(5, out, "mca:psquash:select: checking available component %s", name);
        if (nullptr == component->duva_mca_query_component) {
            duva_output_verbose(5, out,
                                "mca:psquash:select: Skipping component [%s]. It does not "
                                "implement a query function",
                                name);
            continue;
        }
        duva_output_verbose(5, out, "mca:psquash:select: Querying component [%s]", name);
        duva_mca_base_module_t *module = nullptr;
        int priority = 0;
        int rc = component->duva_mca_query_component(&module, &priority);
        if (DUVA_SUCCESS != rc || nullptr == module) {
            duva_output_verbose(5, out,
                                "mca:psquash:select: Skipping component [%s]. Query failed to "
                                "return a module",
                                name);
            continue;
        }
        auto *candidate = reinterpret_cast<duva_psquash_base_module_t *>(module);
        // A module without an init counts as ready. Init comes before the priorities are compared,
        // so a module that fails to start cannot push out a working one.
        if (nullptr != candidate->init && DUVA_SUCCESS != candidate->init()) {
            continue;
        }
        // A strictly better candidate replaces the one installed; on a tie
        // the one found first stays.
        if (priority > best_priority) {
            // The outgoing module is finalized through the table before the copy overwrites its
            // pointers. With priorities 5 then 20 the first is installed, finalized and replaced;
            // with 20 then 5 the first stays.
            if (installed && nullptr != duva_psquash.finalize) {
                duva_psquash.finalize();
            }
            duva_psquash = *candidate;
            best_priority = priority;
            installed = true;
        }
    }
    return installed ? DUVA_SUCCESS : DUVA_ERR_NOT_FOUND;
}
