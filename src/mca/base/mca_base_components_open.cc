#include "mca/base/base.h"

#include "util/output.h"

extern "C" int duva_mca_base_framework_components_open(duva_mca_base_framework_t *framework,
                                                       duva_mca_base_open_flag_t flags) noexcept
{
    int ret;
    if (flags & DUVA_MCA_BASE_OPEN_FIND_COMPONENTS) {
        const bool open_dso = 0 == (flags & DUVA_MCA_BASE_OPEN_STATIC_ONLY);
        ret = duva_mca_base_component_find(nullptr, framework, false, open_dso);
        if (DUVA_SUCCESS != ret) {
            return ret;
        }
    }
    ret = duva_mca_base_components_filter(framework, 0);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }

    const int output_id = framework->framework_output;
    duva_output_verbose(10, output_id, "mca: base: components_open: opening %s components",
                        framework->framework_name);

    duva_list_t *components = &framework->framework_components;
    duva_list_item_t *it = duva_list_get_first(components);
    while (it != duva_list_get_end(components)) {
        duva_list_item_t *next = duva_list_get_next(it);
        const duva_mca_base_component_t *component =
            reinterpret_cast<duva_mca_base_component_list_item_t *>(it)->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(10, output_id, "mca: base: components_open: found loaded component %s",
                            name);

        if (nullptr != component->duva_mca_open_component) {
            ret = component->duva_mca_open_component();
            if (DUVA_SUCCESS == ret) {
                duva_output_verbose(10, output_id,
                                    "mca: base: components_open: component %s open function "
                                    "successful",
                                    name);
            } else {
                if (DUVA_ERR_NOT_AVAILABLE != ret) {
                    if (duva_mca_base_component_show_load_errors &&
                        duva_output_check_verbosity(0, output_id)) {
                        duva_output(output_id,
                                    "mca: base: components_open: component %s / %s open "
                                    "function failed",
                                    component->duva_mca_type_name, name);
                    }
                    duva_output_verbose(10, output_id,
                                        "mca: base: components_open: component %s open function "
                                        "failed",
                                        name);
                }
                (void) duva_mca_base_component_close(component, output_id);
                duva_list_remove_item(components, it);
                DUVA_RELEASE(it);
            }
        }
        it = next;
    }
    return DUVA_SUCCESS;
}
