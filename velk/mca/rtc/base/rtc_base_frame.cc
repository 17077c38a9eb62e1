/*
 * Keeps the list of selected run-time-control modules and defines how values, resources and list
 * entries are built and torn down. Opening constructs the list and opens the framework's
 * components; selection then queries each component, initialises the module it offers and files it
 * by priority. An entry takes charge of its module's shutdown, because destroying the entry runs
 * the module's finalize. Open has to come before select and close, since both work on the list
 * that it constructs.
 */
#include <cstdlib>

#include "velk/core/list_insert.h"
#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/mca/rtc/base/base.h"

namespace
{

// Type 0 marks the value as holding no text, so destroying it before it is filled frees nothing.
void value_construct(velk_value_t *v)
{
    v->key = nullptr;
    v->type = 0;
    v->data.string = nullptr;
}

// Only type 3 owns heap text. For another type the union may hold an integer, and freeing that as
// a pointer would corrupt the heap, so type and data must be changed together.
void value_destruct(velk_value_t *v)
{
    free(v->key);
    v->key = nullptr;
    if (3 == v->type) {
        free(v->data.string);
    }
    v->data.string = nullptr;
}

void resource_construct(velk_rtc_resource_t *r)
{
    r->component = nullptr;
    r->category = nullptr;
    VELK_CONSTRUCT(&r->control, velk_value_t);
}

// The embedded control is not a separate allocation, so it is destructed in place, which frees its
// key and text, and is not itself freed.
void resource_destruct(velk_rtc_resource_t *r)
{
    free(r->component);
    free(r->category);
    r->component = nullptr;
    r->category = nullptr;
    VELK_DESTRUCT(&r->control);
}

void selected_construct(velk_rtc_base_selected_module_t *s)
{
    s->module = nullptr;
    s->component = nullptr;
    s->pri = 0;
}

// A module may leave finalize empty, and an entry destroyed before it is filled has no module, so
// both pointers are tested.
void selected_destruct(velk_rtc_base_selected_module_t *s)
{
    if (nullptr != s->module && nullptr != s->module->finalize) {
        s->module->finalize();
    }
}

const velk_mca_base_component_t *no_components[] = {nullptr};

// Set before the first component is queried, so a later call to select returns success without
// querying or initialising again.
bool selected = false;

} // namespace

VELK_CLASS_INSTANCE(velk_value_t, velk_object_t, value_construct, value_destruct);
VELK_CLASS_INSTANCE(velk_rtc_resource_t, velk_list_item_t, resource_construct, resource_destruct);
VELK_CLASS_INSTANCE(velk_rtc_base_selected_module_t, velk_list_item_t, selected_construct,
                    selected_destruct);

velk_rtc_base_t velk_rtc_base;

// The run-time-control components (binding and the like) belong to the
// node's launch support; none is built here, so the list is empty unless a
// caller puts components in.
velk_mca_base_framework_t velk_rtc_base_framework = {"velk",        "rtc", "VELK Mapping Subsystem",
                                                     no_components, -1,    nullptr};

int velk_rtc_base_open(void)
{
    VELK_CONSTRUCT(&velk_rtc_base.actives, velk_list_t);
    return velk_mca_base_framework_components_open(&velk_rtc_base_framework);
}

int velk_rtc_base_select(void)
{
    if (selected) {
        return VELK_SUCCESS;
    }
    selected = true;
    const int out = velk_rtc_base_framework.framework_output;
    for (const velk_mca_base_component_t **c = velk_rtc_base_framework.framework_components;
         nullptr != c && nullptr != *c; ++c) {
        const velk_mca_base_component_t *component = *c;
        velk_output_verbose(5, out, "mca:rtc:select: checking available component %s",
                            component->mca_component_name);
        if (nullptr == component->mca_query_component) {
            velk_output_verbose(
                5, out,
                "mca:rtc:select: Skipping component [%s]. It does not implement a query function",
                component->mca_component_name);
            continue;
        }
        velk_output_verbose(5, out, "mca:rtc:select: Querying component [%s]",
                            component->mca_component_name);
        velk_mca_base_module_t *m = nullptr;
        int priority = 0;
        const int rc = component->mca_query_component(&m, &priority);
        if (VELK_SUCCESS != rc || nullptr == m) {
            velk_output_verbose(
                5, out, "mca:rtc:select: Skipping component [%s]. Query failed to return a module",
                component->mca_component_name);
            continue;
        }
        auto *module = reinterpret_cast<velk_rtc_base_module_t *>(m);
        // An empty init counts as success. A module whose init fails gets no entry, so its
        // finalize is not called.
        if (nullptr != module->init && VELK_SUCCESS != module->init()) {
            velk_output_verbose(5, out, "mca:rtc:select: Skipping component [%s]. Failed to init",
                                component->mca_component_name);
            continue;
        }
        auto *entry = VELK_NEW(velk_rtc_base_selected_module_t);
        // The module is initialised but has no entry whose destructor would finalize it, so that
        // is done here. Entries added earlier stay in the list for close.
        if (nullptr == entry) {
            if (nullptr != module->finalize) {
                module->finalize();
            }
            return VELK_ERR_OUT_OF_RESOURCE;
        }
        entry->module = module;
        entry->component = component;
        entry->pri = priority;
        // Before the first module of lower priority; equal ones keep their
        // order.
        velk_list_item_t *at = velk_list_get_first(&velk_rtc_base.actives);
        // With 20 and 10 listed, a new 10 passes both and reaches the list end, while a new 15
        // stops at the 10 and goes before it.
        while (at != velk_list_get_end(&velk_rtc_base.actives) &&
               reinterpret_cast<velk_rtc_base_selected_module_t *>(at)->pri >= priority) {
            at = velk_list_get_next(at);
        }
        velk_list_insert_before(&velk_rtc_base.actives, at, &entry->super);
    }
    if (velk_output_check_verbosity(5, out)) {
        velk_output(out, "%s: Final RTC priorities",
                    velk_util_print_name_args(&velk_process_info.my_name));
        velk_rtc_base_selected_module_t *s;
        VELK_LIST_FOREACH(s, &velk_rtc_base.actives, velk_rtc_base_selected_module_t)
        {
            velk_output(out, "\tModule: %s Priority: %d", s->component->mca_component_name, s->pri);
        }
    }
    return VELK_SUCCESS;
}

int velk_rtc_base_close(void)
{
    // Releasing the entries runs the modules' finalize functions, so this must happen while the
    // components that supplied them are still open.
    velk_list_release_items(&velk_rtc_base.actives);
    VELK_DESTRUCT(&velk_rtc_base.actives);
    return velk_mca_base_framework_components_close(&velk_rtc_base_framework);
}
