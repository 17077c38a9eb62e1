/*
 * Shuts components down at three levels, each calling the next. The list walk closes the entries
 * except an optional one to keep, closing a component runs its own hook and then unloads it, and
 * unloading drops its parameter group and then gives up its hold in the repository. That last call
 * can unload the object holding the component record, so the record is not read after it.
 */
#include "mca/base/base.h"

#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_var_group.h"
#include "util/output.h"

extern "C" {

int duva_mca_base_component_unload(const duva_mca_base_component_t *component,
                                   int output_id) noexcept
{
    duva_output_verbose(10, output_id, "mca: base: close: unloading component %s",
                        component->duva_mca_component_name);
    int group = duva_mca_base_var_group_find(component->duva_mca_project_name,
                                             component->duva_mca_type_name,
                                             component->duva_mca_component_name);
    // A negative index means no group was found. The group goes before the release because
    // parameters can use storage inside the component record.
    if (0 <= group) {
        (void) duva_mca_base_var_group_deregister(group);
    }
    return duva_mca_base_component_repository_release(component);
}

int duva_mca_base_component_close(const duva_mca_base_component_t *component,
                                  int output_id) noexcept
{
    if (nullptr != component->duva_mca_close_component) {
        (void) component->duva_mca_close_component();
        duva_output_verbose(10, output_id, "mca: base: close: component %s closed",
                            component->duva_mca_component_name);
    }
    return duva_mca_base_component_unload(component, output_id);
}

int duva_mca_base_components_close(int output_id, duva_list_t *components,
                                   const duva_mca_base_component_t *skip) noexcept
{
    duva_list_item_t *it = duva_list_get_first(components);
    while (it != duva_list_get_end(components)) {
        // Fetched before the entry is removed and released, when its links can no longer be
        // followed.
        duva_list_item_t *next = duva_list_get_next(it);
        auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(it);
        // With a null skip, the whole list is emptied.
        if (cli->cli_component != skip) {
            (void) duva_mca_base_component_close(cli->cli_component, output_id);
            duva_list_remove_item(components, it);
            DUVA_RELEASE(it);
        }
        it = next;
    }
    return DUVA_SUCCESS;
}
}
