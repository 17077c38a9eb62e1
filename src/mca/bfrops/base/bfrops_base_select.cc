/*
 * Selection of the wire versions, and the choice of one for a peer.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/base/base.h"
#include "mca/base/mca_base_framework.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "util/argv.h"
#include "util/show_help.h"

extern "C" {

// Runs when an entry of the active list is destructed, so that dropping the entry also lets its
// wire version undo what its init set up; for a module built from TableModule that releases the
// type table. The module itself is not freed here, because the entry only points at it. A version
// without a finalize needs no undoing.
static void active_module_destruct(duva_bfrops_base_active_module_t *active) noexcept
{
    if (nullptr != active->module && nullptr != active->module->finalize) {
        active->module->finalize();
    }
}

DUVA_CLASS_INSTANCE(duva_bfrops_base_active_module_t, duva_list_item_t, nullptr,
                    active_module_destruct);

duva_status_t duva_bfrop_base_select(void) noexcept
{
    // A repeated call leaves the list as it is, so no version is queried, initialized or inserted
    // twice.
    if (duva_bfrops_globals.selected) {
        return DUVA_SUCCESS;
    }
    duva_bfrops_globals.selected = true;
    int out = duva_bfrops_base_output;

    duva_mca_base_component_list_item_t *cli;
    DUVA_LIST_FOREACH(cli, &duva_bfrops_base_framework.framework_components,
                      duva_mca_base_component_list_item_t)
    {
        const duva_mca_base_component_t *component = cli->cli_component;
        const char *name = component->duva_mca_component_name;
        duva_output_verbose(5, out, "mca:bfrops:select: checking available component %s", name);
        if (nullptr == component->duva_mca_query_component) {
            duva_output_verbose(5, out,
                                "mca:bfrops:select: Skipping component [%s]. It does not "
                                "implement a query function",
                                name);
            continue;
        }
        duva_output_verbose(5, out, "mca:bfrops:select: Querying component [%s]", name);
        duva_mca_base_module_t *m = nullptr;
        int priority = 0;
        int rc = component->duva_mca_query_component(&m, &priority);
        // A component that declines, by status or by handing back no module, is passed over and
        // the walk goes on. One unusable version does not stop the others from being selected.
        if (DUVA_SUCCESS != rc || nullptr == m) {
            duva_output_verbose(5, out,
                                "mca:bfrops:select: Skipping component [%s]. Query failed to "
                                "return a module",
                                name);
            continue;
        }
        // Undoes the cast made in the component's query, which passes the module through the
        // generic type.
        auto *module = reinterpret_cast<duva_bfrops_module_t *>(m);
        // init runs before the version enters the list, so every listed module has been
        // initialized. A version whose init fails is dropped without a call to its finalize.
        if (nullptr != module->init && DUVA_SUCCESS != module->init()) {
            continue;
        }
        auto *active = DUVA_NEW(duva_bfrops_base_active_module_t);
        if (nullptr == active) {
            // init has already succeeded and no list entry exists whose destruct would call
            // finalize, so it has to be called here.
            if (nullptr != module->finalize) {
                module->finalize();
            }
            continue;
        }
        active->pri = priority;
        active->module = module;
        /* The component record of a wire version begins with the generic
         * record, so the two addresses are one. */
        active->component = reinterpret_cast<duva_bfrops_base_component_t *>(
            const_cast<duva_mca_base_component_t *>(component));

        /* In front of the first strictly lower priority, so that equal
         * priorities keep the order in which they were selected. */
        duva_bfrops_base_active_module_t *mod;
        bool inserted = false;
        DUVA_LIST_FOREACH(mod, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
        {
            // With priorities 50, 40 and 20 in the list, a new 40 passes the 50 and the equal 40
            // and goes in front of the 20. A new 10 finds nothing lower and is appended after the
            // loop.
            if (mod->pri < priority) {
                duva_list_item_t *at = &mod->super;
                // The entry is linked by hand, so the order matters: the old predecessor is
                // reached through at->duva_list_prev, which must therefore be overwritten last.
                // The length has to be raised here as well, or it would no longer match the links.
                active->super.duva_list_next = at;
                active->super.duva_list_prev = at->duva_list_prev;
                at->duva_list_prev->duva_list_next = &active->super;
                at->duva_list_prev = &active->super;
                duva_bfrops_globals.actives.duva_list_length++;
                inserted = true;
                break;
            }
        }
        if (!inserted) {
            duva_list_append(&duva_bfrops_globals.actives, &active->super);
        }
    }

    if (duva_list_is_empty(&duva_bfrops_globals.actives)) {
        duva_show_help("help-duva-runtime.txt", "no-plugins", 1, "BFROPS");
        return DUVA_ERR_SILENT;
    }

    if (duva_output_check_verbosity(5, out)) {
        duva_output(0, "Final Bfrop priorities");
        duva_bfrops_base_active_module_t *mod;
        DUVA_LIST_FOREACH(mod, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
        {
            duva_output(0, "\tBfrop: %s Priority: %d", mod->component->base.duva_mca_component_name,
                        mod->pri);
        }
    }
    return DUVA_SUCCESS;
}

// Walks the versions from the highest priority down and returns the first module handed out. The
// peer's comma-separated list only says which versions are acceptable, not which is preferred: if
// v41 stands ahead of v4 locally, "v4,v41" still yields v41. Without any names, the first version
// that hands out a module is taken. The result is null before initialization or when nothing
// matches, and it stays the property of its component.
duva_bfrops_module_t *duva_bfrops_base_assign_module(const char *version) noexcept
{
    if (!duva_bfrops_globals.initialized) {
        return nullptr;
    }
    char **pieces = nullptr;
    if (nullptr != version) {
        pieces = duva_argv_split(version, ',');
    }
    duva_bfrops_module_t *found = nullptr;
    duva_bfrops_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        if (nullptr == active->component->assign_module) {
            continue;
        }
        if (nullptr == pieces || nullptr == pieces[0]) {
            found = active->component->assign_module();
        } else {
            for (char **p = pieces; nullptr != *p; ++p) {
                if (0 == strcmp(*p, active->component->base.duva_mca_component_name)) {
                    found = active->component->assign_module();
                    break;
                }
            }
        }
        // A version that matched but handed out no module leaves found null, so the search
        // continues with the next lower priority. Leaving by break rather than return lets the
        // split names be freed below.
        if (nullptr != found) {
            break;
        }
    }
    duva_argv_free(pieces);
    return found;
}

// Joins the component names with commas, highest priority first, which is the form
// duva_bfrops_base_assign_module splits again. Null stands for three cases: not initialized, no
// active version, or a failure while collecting the names. A partly built list is never returned.
char *duva_bfrops_base_get_available_modules(void) noexcept
{
    if (!duva_bfrops_globals.initialized) {
        return nullptr;
    }
    char **names = nullptr;
    duva_bfrops_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        if (DUVA_SUCCESS !=
            duva_argv_append_nosize(&names, active->component->base.duva_mca_component_name)) {
            duva_argv_free(names);
            return nullptr;
        }
    }
    char *list = (nullptr == names) ? nullptr : duva_argv_join(names, ',');
    duva_argv_free(names);
    return list;
}

// Asks the active versions in priority order and returns the first name that is not null, so a
// code missing from one version's table may still be named by a lower one.
const char *DUVa_Data_type_string(duva_data_type_t type)
{
    if (!duva_bfrops_globals.initialized) {
        /* Before the framework is open only the standard names are known,
         * and not those of the codes a newer or older version adds. */
        if (type < 1 || type > DUVA_DATA_BUFFER || DUVA_MODEX == type || DUVA_INFO_ARRAY == type ||
            DUVA_LOCTYPE == type || DUVA_COMPRESSED_BYTE_OBJECT == type) {
            return "NOT INITIALIZED";
        }
        return duva_bfrops_base_type_name(type);
    }
    duva_bfrops_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        if (nullptr == active->module->data_type_string) {
            continue;
        }
        const char *name = active->module->data_type_string(type);
        if (nullptr != name) {
            return name;
        }
    }
    return "UNKNOWN";
}

} // extern "C"
