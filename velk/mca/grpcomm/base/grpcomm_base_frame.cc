/*
 * Keeps the velk_grpcomm table filled over the framework's life. Open installs the direct module's
 * table; selection then initialises the offered modules, collects those that came up in one list
 * and merges their operations into a fresh table. Close finalises the modules on that list and
 * puts the direct table back.
 */
#include "velk/mca/grpcomm/base/grpcomm_base.h"

#include <algorithm>
#include <vector>

#include "velk/core/output.h"
#include "velk/mca/grpcomm/bmg/grpcomm_bmg.h"

extern const velk_mca_base_component_t velk_grpcomm_direct_component;

namespace
{

const velk_mca_base_component_t *static_components[] = {&velk_grpcomm_bmg_component.super,
                                                        &velk_grpcomm_direct_component, nullptr};

struct Active {
    velk_grpcomm_base_module_t *module;
    int priority;
};
// Modules that passed selection, highest priority first once sorted. Close finalises exactly
// these, so a module whose init failed is not finalised.
std::vector<Active> actives;

} // namespace

velk_mca_base_framework_t velk_grpcomm_base_framework = {
    "velk", "grpcomm", "VELK Group Communications", static_components, 0, nullptr};

int velk_grpcomm_base_open()
{
    velk_grpcomm = velk_grpcomm_direct_module;
    return velk_mca_base_framework_components_open(&velk_grpcomm_base_framework);
}

int velk_grpcomm_base_select()
{
    const velk_mca_base_component_t *const *comps =
        velk_grpcomm_base_framework.framework_components;
    for (size_t i = 0; nullptr != comps && nullptr != comps[i]; ++i) {
        velk_mca_base_module_t *module = nullptr;
        int priority = -1;
        // The initial priority of -1 means that a query which succeeds without setting a priority
        // is skipped as well.
        if (nullptr == comps[i]->mca_query_component ||
            0 != comps[i]->mca_query_component(&module, &priority) || nullptr == module ||
            priority < 0) {
            continue;
        }
        auto *m = reinterpret_cast<velk_grpcomm_base_module_t *>(module);
        if (nullptr != m->init && VELK_SUCCESS != m->init()) {
            continue;
        }
        actives.push_back({m, priority});
    }
    if (actives.empty()) {
        return VELK_ERR_NOT_FOUND;
    }
    // Stable, so components of equal priority keep their order in the component list, and the
    // earlier one wins the merge below.
    std::stable_sort(actives.begin(), actives.end(),
                     [](const Active &a, const Active &b) { return a.priority > b.priority; });
    velk_grpcomm = {};
    // Runs from lowest to highest priority, so a higher module overwrites a lower one, while an
    // operation it lacks leaves the lower one's in place. With direct at 85 and bmg at 50, bmg's
    // rbcast survives because direct has none.
    for (auto it = actives.rbegin(); it != actives.rend(); ++it) {
        const velk_grpcomm_base_module_t *m = it->module;
        if (nullptr != m->rbcast) {
            velk_grpcomm.rbcast = m->rbcast;
        }
        if (nullptr != m->register_cb) {
            velk_grpcomm.register_cb = m->register_cb;
        }
        if (nullptr != m->unregister_cb) {
            velk_grpcomm.unregister_cb = m->unregister_cb;
        }
    }
    velk_output_verbose(1, velk_grpcomm_base_framework.framework_output,
                        "grpcomm: %zu active module(s), reliable broadcast %s", actives.size(),
                        (nullptr == velk_grpcomm.rbcast) ? "unavailable" : "available");
    return VELK_SUCCESS;
}

int velk_grpcomm_base_close()
{
    // Runs before the components are closed, and the list is emptied afterwards so that a later
    // selection starts afresh.
    for (const auto &a : actives) {
        if (nullptr != a.module->finalize) {
            a.module->finalize();
        }
    }
    actives.clear();
    velk_grpcomm = velk_grpcomm_direct_module;
    return velk_mca_base_framework_components_close(&velk_grpcomm_base_framework);
}
