/*
 * Opens a framework's components and supplies the hook-running loop that registration shares.
 * Opening optionally searches for components first, then filters the list by the selection, then
 * runs each remaining component's open hook. The loop is driven by a step record that names the
 * hook to call, the message texts and optional callbacks for components that stay or are dropped.
 * One component's failure removes only that component, not the framework.
 */
#include "mca/base/base.h"

#include "util/output.h"

namespace
{

// A component whose open fails is closed before it leaves the list.
constexpr duva::mca::ComponentStep how = {
    "mca: base: components_open",
    "open",
    "opening",
    &duva_mca_base_component_t::duva_mca_open_component,
    nullptr,
    nullptr,
    [](const duva_mca_base_component_t *component, int output_id) {
        (void) duva_mca_base_component_close(component, output_id);
    }};

} // namespace

extern "C" int duva_mca_base_framework_components_open(duva_mca_base_framework_t *framework,
                                                       duva_mca_base_open_flag_t flags) noexcept
{
    int ret;
    // Without this flag the list must already have been filled, for instance by registration.
    if (flags & DUVA_MCA_BASE_OPEN_FIND_COMPONENTS) {
        const bool open_dso = 0 == (flags & DUVA_MCA_BASE_OPEN_STATIC_ONLY);
        ret = duva_mca_base_component_find(nullptr, framework, false, open_dso);
        if (DUVA_SUCCESS != ret) {
            return ret;
        }
    }
    // Needed even without a search, since registration can gather components regardless of the
    // selection. Zero flags means only names are tested.
    ret = duva_mca_base_components_filter(framework, 0);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    return duva::mca::run_components(framework, how);
}

int duva::mca::run_components(duva_mca_base_framework_t *framework,
                              const ComponentStep &how) noexcept
{
    const int output_id = framework->framework_output;
    duva_output_verbose(10, output_id, "%s: %s %s components", how.prefix, how.intro,
                        framework->framework_name);
    duva_list_t *components = &framework->framework_components;
    duva_list_item_t *it = duva_list_get_first(components);
    while (it != duva_list_get_end(components)) {
        duva_list_item_t *next = duva_list_get_next(it);
        const duva_mca_base_component_t *component =
            reinterpret_cast<duva_mca_base_component_list_item_t *>(it)->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(10, output_id, "%s: found loaded component %s", how.prefix, name);
        // The step holds a pointer to member, so the same loop reads the open hook or the register
        // hook from the record.
        int (*hook)(void) = component->*how.hook;
        // A missing hook counts as success: the component stays and still reaches the kept
        // callback.
        if (nullptr == hook) {
            if (nullptr != how.no_hook) {
                duva_output_verbose(10, output_id, "%s: component %s %s", how.prefix, name,
                                    how.no_hook);
            }
        } else if (const int ret = hook(); DUVA_SUCCESS != ret) {
            // A component reporting itself not available is dropped without a failure message.
            if (DUVA_ERR_NOT_AVAILABLE != ret) {
                if (duva_mca_base_component_show_load_errors &&
                    duva_output_check_verbosity(0, output_id)) {
                    duva_output(output_id, "%s: component %s / %s %s function failed", how.prefix,
                                component->duva_mca_type_name, name, how.step);
                }
                duva_output_verbose(10, output_id, "%s: component %s %s function failed",
                                    how.prefix, name, how.step);
            }
            // Comes after the messages because the callback may unload the object that holds name
            // and the record.
            if (nullptr != how.dropped) {
                how.dropped(component, output_id);
            }
            duva_list_remove_item(components, it);
            DUVA_RELEASE(it);
            it = next;
            continue;
        } else {
            duva_output_verbose(10, output_id, "%s: component %s %s function successful",
                                how.prefix, name, how.step);
        }
        if (nullptr != how.kept) {
            how.kept(component);
        }
        it = next;
    }
    return DUVA_SUCCESS;
}
