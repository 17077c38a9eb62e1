/*
 * Opening prepares the list of active modules, selection fills it and builds the string of their
 * names, and closing frees that string. The later calls walk the same list: one picks a single
 * module for a namespace, another runs fork set-up through the modules in turn. They share
 * duva_gds_globals, whose opened and selected flags guard the order of calls: open first, then
 * select, then the rest.
 */
#include <cstdlib>
#include <cstring>

#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/gds/base/base.h"
#include "mca/gds/base/static_components.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

extern "C" {

duva_gds_globals_t duva_gds_globals = {};
int duva_gds_base_output = -1;

DUVA_CLASS_INSTANCE(duva_gds_base_active_module_t, duva_list_item_t, nullptr, nullptr);

} // extern "C"

namespace
{

// A module's init takes the initialisation's attributes, so select runs it
// itself; every module is kept by the shared selection.
constexpr duva::mca::ActiveFrame<duva_gds_base_active_module_t> frame = {
    &duva_gds_base_framework,
    {"gds", &duva_gds_base_active_module_t_class, nullptr, false},
    "gds",
    &duva_gds_globals.active_modules,
    &duva_gds_globals.opened,
    &duva_gds_globals.selected};

int duva_gds_open(duva_mca_base_open_flag_t flags) noexcept
{
    // Open starts with no names, so a query for them before selection gets NULL.
    const int rc = frame.open(flags, [] {
        duva_gds_globals.module_names = nullptr;
        return DUVA_SUCCESS;
    });
    duva_gds_base_output = duva_gds_base_framework.framework_output;
    return rc;
}

int duva_gds_close() noexcept
{
    return frame.close([] {
        free(duva_gds_globals.module_names);
        // Clearing the pointer after the free keeps a later close from freeing the same string
        // twice.
        duva_gds_globals.module_names = nullptr;
        return DUVA_SUCCESS;
    });
}

} // namespace

extern "C" {

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, gds, "DUVa Generalized Data Store", nullptr, duva_gds_open,
                                duva_gds_close, mca_gds_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_gds_base_select(duva_info_t info[], size_t ninfo) noexcept
{
    if (duva_gds_globals.selected) {
        return DUVA_SUCCESS;
    }
    // The flag is set before any work, so the components are queried once even if a later step
    // here fails.
    duva_gds_globals.selected = true;
    duva_list_t *actives = &duva_gds_globals.active_modules;
    int rc = duva_mca_base_select_active(&duva_gds_base_framework, &frame.how, actives);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // A module's init takes the initialisation's attributes, which the
    // shared selection does not carry, so it runs here; a module whose init
    // fails is left out without a message. The list order is unchanged.
    duva_gds_base_active_module_t *active, *next;
    // The safe form of the loop fetches next before the body runs, because the body may unlink and
    // release the current item. A module without an init function is kept.
    DUVA_LIST_FOREACH_SAFE(active, next, actives, duva_gds_base_active_module_t)
    {
        if (nullptr != active->module->init && DUVA_SUCCESS != active->module->init(info, ninfo)) {
            duva_list_remove_item(actives, &active->super);
            DUVA_RELEASE(active);
        }
    }
    if (duva_list_is_empty(actives)) {
        duva_show_help("help-duva-runtime.txt", "no-plugins", 1, "GDS");
        return DUVA_ERR_SILENT;
    }
    // The names are gathered in list order, then joined into one string that the globals own. The
    // temporary array is freed on both the failing and the normal path.
    char **names = nullptr;
    DUVA_LIST_FOREACH(active, actives, duva_gds_base_active_module_t)
    {
        if (DUVA_SUCCESS != duva_argv_append_nosize(&names, active->module->name)) {
            duva_argv_free(names);
            return DUVA_ERR_NOMEM;
        }
    }
    duva_gds_globals.module_names = duva_argv_join(names, ',');
    duva_argv_free(names);
    if (nullptr == duva_gds_globals.module_names) {
        return DUVA_ERR_NOMEM;
    }
    duva_mca_base_print_active(&duva_gds_base_framework, actives, frame.label);
    return DUVA_SUCCESS;
}

duva_gds_base_module_t *duva_gds_base_assign_module(duva_info_t info[], size_t ninfo) noexcept
{
    if (!duva_gds_globals.opened) {
        return nullptr;
    }
    int best = -1;
    duva_gds_base_module_t *chosen = nullptr;
    duva_gds_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_gds_globals.active_modules, duva_gds_base_active_module_t)
    {
        if (nullptr == active->module->assign_module) {
            continue;
        }
        int pri = -1;
        if (DUVA_SUCCESS != active->module->assign_module(info, ninfo, &pri)) {
            continue;
        }
        // A module that succeeds but leaves pri negative gets the priority it was selected with.
        if (pri < 0) {
            pri = active->pri;
        }
        // With A falling back to its own 20, B answering 20 and C answering 30, A is taken first,
        // B fails 20 < 20, and C replaces A. A module whose final priority is still negative
        // cannot beat the starting -1.
        if (best < pri) {
            best = pri;
            chosen = active->module;
        }
    }
    return chosen;
}

duva_status_t duva_gds_base_setup_fork(const duva_proc_t *proc, char ***env) noexcept
{
    if (!duva_gds_globals.opened) {
        return DUVA_ERR_INIT;
    }
    duva_gds_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_gds_globals.active_modules, duva_gds_base_active_module_t)
    {
        if (nullptr == active->module->setup_fork) {
            continue;
        }
        duva_status_t rc = active->module->setup_fork(proc, env);
        // Stopping at the first real failure means that modules later in the list are not asked,
        // while changes earlier ones made to env stay.
        if (DUVA_SUCCESS != rc && DUVA_ERR_NOT_AVAILABLE != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

char *duva_gds_base_get_available_modules(void) noexcept
{
    if (!duva_gds_globals.opened || nullptr == duva_gds_globals.module_names) {
        return nullptr;
    }
    // The caller gets its own copy, so it stays valid after close frees the original. A failed
    // strdup also gives NULL.
    return strdup(duva_gds_globals.module_names);
}

} // extern "C"
