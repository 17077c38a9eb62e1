#include "mca/base/base.h"

#include "mca/base/mca_base_var.h"
#include "util/output.h"

namespace
{

// The three version numbers of a component that registered, as internal
// read-only parameters backed by the record itself.
void register_version_params(const duva_mca_base_component_t *component)
{
    auto *record = const_cast<duva_mca_base_component_t *>(component);
    const struct {
        const char *name;
        int32_t *storage;
    } versions[] = {
        {"major_version", &record->duva_mca_component_major_version},
        {"minor_version", &record->duva_mca_component_minor_version},
        {"release_version", &record->duva_mca_component_release_version},
    };
    for (const auto &v : versions) {
        (void) duva_mca_base_component_var_register(
            component, v.name, nullptr, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
            DUVA_MCA_BASE_VAR_FLAG_INTERNAL | DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY, DUVA_INFO_LVL_9,
            DUVA_MCA_BASE_VAR_SCOPE_CONSTANT, v.storage);
    }
}

} // namespace

extern "C" int
duva_mca_base_framework_components_register(duva_mca_base_framework_t *framework,
                                            duva_mca_base_register_flag_t flags) noexcept
{
    const bool ignore_requested = 0 != (flags & DUVA_MCA_BASE_REGISTER_ALL);
    const bool open_dso = 0 == (flags & DUVA_MCA_BASE_REGISTER_STATIC_ONLY);
    int ret = duva_mca_base_component_find(nullptr, framework, ignore_requested, open_dso);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }

    const int output_id = framework->framework_output;
    duva_output_verbose(10, output_id,
                        "duva:mca: base: components_register: registering framework %s components",
                        framework->framework_name);

    duva_list_t *components = &framework->framework_components;
    duva_list_item_t *it = duva_list_get_first(components);
    while (it != duva_list_get_end(components)) {
        duva_list_item_t *next = duva_list_get_next(it);
        const duva_mca_base_component_t *component =
            reinterpret_cast<duva_mca_base_component_list_item_t *>(it)->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(10, output_id,
                            "duva:mca: base: components_register: found loaded component %s", name);

        if (nullptr == component->duva_mca_register_component_params) {
            duva_output_verbose(10, output_id,
                                "duva:mca: base: components_register: component %s has no "
                                "register or open function",
                                name);
        } else {
            ret = component->duva_mca_register_component_params();
            if (DUVA_SUCCESS != ret) {
                if (DUVA_ERR_NOT_AVAILABLE != ret) {
                    if (duva_mca_base_component_show_load_errors &&
                        duva_output_check_verbosity(0, output_id)) {
                        duva_output(output_id,
                                    "duva:mca: base: components_register: component %s / %s "
                                    "register function failed",
                                    component->duva_mca_type_name, name);
                    }
                    duva_output_verbose(10, output_id,
                                        "duva:mca: base: components_register: component %s "
                                        "register function failed",
                                        name);
                }
                duva_list_remove_item(components, it);
                DUVA_RELEASE(it);
                it = next;
                continue;
            }
            duva_output_verbose(10, output_id,
                                "duva:mca: base: components_register: component %s register "
                                "function successful",
                                name);
        }
        register_version_params(component);
        it = next;
    }
    return DUVA_SUCCESS;
}
