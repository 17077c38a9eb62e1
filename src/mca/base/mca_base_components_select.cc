/*
 * Picks the component with the highest priority from a framework's list and closes the others.
 * Each component with a query hook is asked for a module and a priority, and the best pair so far
 * is kept in the output arguments. Closing waits until the walk is over, so the list does not
 * change while it is being read. On success only the winner remains in the list; if nobody
 * qualifies, the list is emptied.
 */
#include "mca/base/base.h"

#include <climits>

#include "util/output.h"

extern "C" int duva_mca_base_select(const char *type_name, int output_id,
                                    duva_list_t *components_available,
                                    duva_mca_base_module_t **best_module,
                                    const duva_mca_base_component_t **best_component,
                                    int *priority_out) noexcept
{
    *best_module = nullptr;
    *best_component = nullptr;
    // Starting at the lowest int lets negative priorities compete: with only -5 and -20 on offer,
    // -5 wins.
    int best_priority = INT_MIN;

    duva_output_verbose(10, output_id, "mca:base:select: Auto-selecting %s components", type_name);

    for (duva_list_item_t *it = duva_list_get_first(components_available);
         it != duva_list_get_end(components_available); it = duva_list_get_next(it)) {
        const duva_mca_base_component_t *component =
            reinterpret_cast<duva_mca_base_component_list_item_t *>(it)->cli_component;
        const char *name = component->duva_mca_component_name;
        if (nullptr == component->duva_mca_query_component) {
            duva_output_verbose(10, output_id,
                                "mca:base:select:(%5s) Skipping component [%s]. It does not "
                                "implement a query function",
                                type_name, name);
            continue;
        }
        duva_output_verbose(10, output_id, "mca:base:select:(%5s) Querying component [%s]",
                            type_name, name);
        // Reset for each component, so a query that leaves them unset does not inherit the
        // previous answer.
        duva_mca_base_module_t *module = nullptr;
        int priority = 0;
        int rc = component->duva_mca_query_component(&module, &priority);
        // A fatal result ends the selection at once: no component is closed and *priority_out is
        // not written. Other failures just pass over the component.
        if (DUVA_ERR_FATAL == rc) {
            return rc;
        }
        if (DUVA_SUCCESS != rc) {
            continue;
        }
        if (nullptr == module) {
            duva_output_verbose(10, output_id,
                                "mca:base:select:(%5s) Skipping component [%s]. Query failed to "
                                "return a module",
                                type_name, name);
            continue;
        }
        duva_output_verbose(10, output_id,
                            "mca:base:select:(%5s) Query of component [%s] set priority to %d",
                            type_name, name, priority);
        // Strictly greater: on a tie the component found first stays.
        if (priority > best_priority) {
            best_priority = priority;
            *best_module = module;
            *best_component = component;
        }
    }

    // Optional for the caller. When no component was chosen, the value written is INT_MIN.
    if (nullptr != priority_out) {
        *priority_out = best_priority;
    }

    if (nullptr == *best_component) {
        duva_output_verbose(10, output_id, "mca:base:select:(%5s) No component selected!",
                            type_name);
        (void) duva_mca_base_components_close(0, components_available, nullptr);
        // Reached after the whole list was closed, as the null skip spares no entry.
        return DUVA_ERR_NOT_FOUND;
    }

    // The losers are closed next, including components skipped for having no query hook; the
    // winner is passed as the entry to keep, so its module stays usable.
    duva_output_verbose(10, output_id, "mca:base:select:(%5s) Selected component [%s]", type_name,
                        (*best_component)->duva_mca_component_name);
    (void) duva_mca_base_components_close(output_id, components_available, *best_component);
    return DUVA_SUCCESS;
}
