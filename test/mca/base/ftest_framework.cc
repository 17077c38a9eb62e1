/*
 * Defines the ftest framework with its one built-in component and lists the names of the
 * components a framework holds. The tests compare that comma-joined string to see what was kept
 * and in which order.
 */
#include "ftest_framework.h"

#include "mca/base/base.h"

namespace
{

const duva_mca_base_component_t *ftest_static_components[] = {&mca_ftest_builtin_component,
                                                              nullptr};

} // namespace

extern "C" {
DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, ftest, "Test framework", nullptr, nullptr, nullptr,
                                ftest_static_components, DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);
}

namespace ftest
{

std::string component_names(duva_mca_base_framework_t *framework)
{
    std::string names;
    duva_list_t *list = &framework->framework_components;
    for (duva_list_item_t *it = duva_list_get_first(list); it != duva_list_get_end(list);
         it = duva_list_get_next(it)) {
        // The cast relies on the list item being the first member of the component entry.
        auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(it);
        if (!names.empty()) {
            names += ",";
        }
        names += cli->cli_component->duva_mca_component_name;
    }
    return names;
}

} // namespace ftest
