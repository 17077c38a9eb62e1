/*
 * Opens the personality components, asks each for a module and keeps the offered modules in a list
 * ordered by priority. Open registers the base's own parameter and constructs the list, so it must
 * run before select, which reads the list's size first. Close releases the entries and then closes
 * the components. The list and the parameter live in the global velk_schizo_base.
 */
#include "velk/core/list_insert.h"
#include "velk/core/output.h"
#include "velk/mca/schizo/base/base.h"
#include "velk/mca/schizo/hydra/schizo_hydra_component.h"
#include "velk/mca/schizo/velk/schizo_velk_component.h"

namespace
{

// The class has no destructor because an entry only points at its module and component and frees
// neither.
void active_construct(velk_schizo_base_active_module_t *a)
{
    a->module = nullptr;
    a->component = nullptr;
    a->pri = 0;
}

// The null at the end stops the loop in select. The order decides ties: at equal priority, the
// component listed first stays ahead.
const velk_mca_base_component_t *static_components[] = {&velk_schizo_hydra_component,
                                                        &velk_schizo_velk_component, nullptr};

// The base's parameters are named like a component's, with "base" in its
// place.
velk_mca_base_component_t base_params = {VELK_MCA_COMPONENT_HEADER("schizo", "base"), nullptr,
                                         nullptr, nullptr, nullptr};

} // namespace

VELK_CLASS_INSTANCE(velk_schizo_base_active_module_t, velk_list_item_t, active_construct, nullptr);

velk_schizo_base_t velk_schizo_base;

velk_mca_base_framework_t velk_schizo_base_framework = {
    "velk", "schizo", "VELK Schizo Subsystem", static_components, -1, nullptr};

int velk_schizo_base_open(void)
{
    // The default is stored before registration is given the variable's address; setting it
    // afterwards could overwrite a value the user configured.
    velk_schizo_base.test_proxy_launch = false;
    (void) velk_mca_base_component_var_register(&base_params, "test_proxy_launch",
                                                "Test proxy launches", VELK_MCA_VAR_BOOL,
                                                &velk_schizo_base.test_proxy_launch);
    VELK_CONSTRUCT(&velk_schizo_base.active_modules, velk_list_t);
    return velk_mca_base_framework_components_open(&velk_schizo_base_framework);
}

int velk_schizo_base_select(void)
{
    // A filled list shows that selection has been done. If no module was offered the list stays
    // empty, and the next call queries the components again.
    if (0 != velk_list_get_size(&velk_schizo_base.active_modules)) {
        return VELK_SUCCESS;
    }
    const int out = velk_schizo_base_framework.framework_output;
    for (const velk_mca_base_component_t **c = velk_schizo_base_framework.framework_components;
         nullptr != c && nullptr != *c; ++c) {
        const velk_mca_base_component_t *component = *c;
        velk_output_verbose(5, out, "mca:schizo:select: checking available component %s",
                            component->mca_component_name);
        if (nullptr == component->mca_query_component) {
            velk_output_verbose(5, out,
                                "mca:schizo:select: Skipping component [%s]. It does not implement "
                                "a query function",
                                component->mca_component_name);
            continue;
        }
        velk_output_verbose(5, out, "mca:schizo:select: Querying component [%s]",
                            component->mca_component_name);
        velk_mca_base_module_t *module = nullptr;
        int priority = 0;
        const int rc = component->mca_query_component(&module, &priority);
        // A component can decline by leaving the module null even when its status is success.
        if (VELK_SUCCESS != rc || nullptr == module) {
            velk_output_verbose(
                5, out,
                "mca:schizo:select: Skipping component [%s]. Query failed to return a module",
                component->mca_component_name);
            continue;
        }
        auto *entry = VELK_NEW(velk_schizo_base_active_module_t);
        if (nullptr == entry) {
            return VELK_ERR_OUT_OF_RESOURCE;
        }
        // The query hands back a generic module pointer, so a component of this framework must
        // return a velk_schizo_base_module_t for the cast to hold.
        entry->module = reinterpret_cast<velk_schizo_base_module_t *>(module);
        entry->component = component;
        entry->pri = priority;
        velk_list_item_t *at = velk_list_get_first(&velk_schizo_base.active_modules);
        // Stops at the first entry of lower priority. With 30 and 10 listed, a new 20 goes before
        // the 10, and a new 10 goes after the old one. The cast relies on super being the entry's
        // first field.
        while (at != velk_list_get_end(&velk_schizo_base.active_modules) &&
               reinterpret_cast<velk_schizo_base_active_module_t *>(at)->pri >= priority) {
            at = velk_list_get_next(at);
        }
        velk_list_insert_before(&velk_schizo_base.active_modules, at, &entry->super);
    }
    if (velk_output_check_verbosity(5, out)) {
        velk_output(out, "Final schizo priorities");
        velk_schizo_base_active_module_t *a;
        VELK_LIST_FOREACH(a, &velk_schizo_base.active_modules, velk_schizo_base_active_module_t)
        {
            velk_output(out, "\tSchizo: %s Priority: %d", a->component->mca_component_name, a->pri);
        }
    }
    return VELK_SUCCESS;
}

int velk_schizo_base_close(void)
{
    // The entries go first because destructing the list comes next, and they point at components
    // that the last step closes.
    velk_list_release_items(&velk_schizo_base.active_modules);
    VELK_DESTRUCT(&velk_schizo_base.active_modules);
    return velk_mca_base_framework_components_close(&velk_schizo_base_framework);
}
