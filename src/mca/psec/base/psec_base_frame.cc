/*
 * Keeps the psec framework's active modules and, once select has run, answers from that list which
 * component names are available and which module a namespace gets. Both lookups walk
 * duva_psec_globals.actives from its head, where the highest priority stands, and give NULL until
 * the selected flag is set.
 */
#include <string.h>

#include <string>

#include "mca/base/base.h"
#include "mca/psec/base/base.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

#include "mca/psec/base/static_components.h"

extern "C" {

DUVA_CLASS_INSTANCE(duva_psec_base_active_module_t, duva_list_item_t, nullptr, nullptr);

duva_psec_globals_t duva_psec_globals = {};

} // extern "C"

namespace
{

constexpr auto frame =
    duva::mca::active_frame<duva_psec_base_active_module_t, duva::mca::Finalize::component>(
        duva_psec_base_framework, duva_psec_globals, &duva_psec_globals_t::initialized, "psec",
        &duva_psec_base_active_module_t_class, duva::mca::init_slot_of<duva_psec_module_t>, nullptr,
        "PSEC");

} // namespace

extern "C" {

DUVA_MCA_ACTIVE_FRAMEWORK_DECLARE(psec, "DUVa Security Operations", nullptr, frame);

duva_status_t duva_psec_base_select(void) noexcept
{
    return frame.select();
}

char *duva_psec_base_get_available_modules(void) noexcept
{
    if (!duva_psec_globals.selected) {
        return nullptr;
    }
    char **names = nullptr;
    duva_psec_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psec_globals.actives, duva_psec_base_active_module_t)
    {
        // A partial list is never returned: if one name cannot be added, those gathered so far are
        // released.
        if (DUVA_SUCCESS !=
            duva_argv_append_nosize(&names, active->component->base.duva_mca_component_name)) {
            duva_argv_free(names);
            return nullptr;
        }
    }
    // With no active module the array was never created, and the caller gets NULL instead of an
    // empty text.
    if (nullptr == names) {
        return nullptr;
    }
    char *joined = duva_argv_join(names, ',');
    duva_argv_free(names);
    return joined;
}

duva_psec_module_t *duva_psec_base_assign_module(const char *options) noexcept
{
    if (!duva_psec_globals.selected) {
        return nullptr;
    }
    char **requested = nullptr;
    if (nullptr != options) {
        requested = duva_argv_split(options, ',');
        if (nullptr == requested) {
            // An empty list names nothing; running out of memory chooses
            // nothing either.
            return nullptr;
        }
    }
    duva_psec_module_t *chosen = nullptr;
    duva_psec_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_psec_globals.actives, duva_psec_base_active_module_t)
    {
        const char *name = active->component->base.duva_mca_component_name;
        // Without a request any component will do. Starting out true also keeps the loop below
        // from indexing the null array.
        bool wanted = (nullptr == requested);
        for (int i = 0; !wanted && nullptr != requested[i]; ++i) {
            wanted = (0 == strcmp(requested[i], name));
        }
        // A match alone does not end the walk: a component without assign_module, or one that
        // answers NULL, is passed over for the next lower priority. If both a and b are active and
        // a ranks higher, the options "b,a" try a first.
        if (wanted && nullptr != active->component->assign_module) {
            chosen = active->component->assign_module();
            if (nullptr != chosen) {
                break;
            }
        }
    }
    duva_argv_free(requested);
    return chosen;
}

} // extern "C"
