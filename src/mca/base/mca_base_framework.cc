/*
 * Takes a framework record through registration, opening and closing, and keeps its count, flags,
 * component lists and debug stream in step. Opening goes through registration first, so the lists
 * are set up before components are opened. The state lives in the record itself: the REGISTERED
 * flag tells that the lists are constructed, the OPEN flag that closing must run close functions
 * and not just unload. Once the count has come down to 0 and the close has succeeded, the record
 * can be registered again from the start.
 */
#include "mca/base/mca_base_framework.h"

#include <cstdio>
#include <cstdlib>

#include "mca/base/base.h"
#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_var_enum.h"
#include "mca/base/mca_base_var_group.h"
#include "mca/frameworks.h"
#include "util/output.h"

namespace
{

// The debug stream exists exactly while the verbosity is above 0.
void follow_verbosity(duva_mca_base_framework_t *framework)
{
    if (framework->framework_verbose > 0) {
        if (-1 == framework->framework_output) {
            int id = duva_output_open(nullptr);
            framework->framework_output = id < 0 ? -1 : id;
        }
        duva_output_set_verbosity(framework->framework_output, framework->framework_verbose);
    } else if (-1 != framework->framework_output) {
        duva_output_close(framework->framework_output);
        framework->framework_output = -1;
    }
}

int register_framework_params(duva_mca_base_framework_t *framework)
{
    // Parameters initialise the parameter system on first use; groups do
    // not, and the framework's group comes first.
    int ret = duva_mca_base_var_init();
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    ret = duva_mca_base_var_group_register(framework->framework_project, framework->framework_name,
                                           nullptr, framework->framework_description);
    if (0 > ret) {
        return ret;
    }

    char *desc = nullptr;
    if (0 > asprintf(&desc,
                     "Default selection set of components for the %s framework (<none> means use "
                     "all components that can be found)",
                     framework->framework_name)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    ret = duva_mca_base_var_register(
        framework->framework_project, framework->framework_name, nullptr, nullptr, desc,
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_2,
        DUVA_MCA_BASE_VAR_SCOPE_ALL_EQ, &framework->framework_selection);
    free(desc);
    if (0 > ret) {
        return ret;
    }

    if (0 > asprintf(&desc, "Verbosity level for the %s framework (default: 0)",
                     framework->framework_name)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // The storage holds the default when a parameter is registered, so a level left from an
    // earlier registration has to be cleared first.
    framework->framework_verbose = 0;
    ret = duva_mca_base_framework_var_register(
        framework, "verbose", desc, DUVA_MCA_BASE_VAR_TYPE_INT, &duva_mca_base_var_enum_verbose, 0,
        DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_8, DUVA_MCA_BASE_VAR_SCOPE_LOCAL,
        &framework->framework_verbose);
    free(desc);
    // A level the parameter refused has been reported and left at its
    // default: the framework goes on.
    if (0 > ret && DUVA_ERR_VALUE_OUT_OF_BOUNDS != ret) {
        return ret;
    }
    // ret may be a positive index or the tolerated out-of-bounds code here, and callers compare
    // with DUVA_SUCCESS, so it is not passed on.
    return DUVA_SUCCESS;
}

// Takes every component off the list, unloading it without calling its
// close function (it was never opened).
void unload_components(duva_mca_base_framework_t *framework)
{
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&framework->framework_components))) {
        auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(item);
        (void) duva_mca_base_component_unload(cli->cli_component, framework->framework_output);
        // cli and item are the same object, so the release has to come after the unload that reads
        // cli_component.
        DUVA_RELEASE(item);
    }
}

void destruct_lists(duva_mca_base_framework_t *framework)
{
    duva_list_release_and_destruct(&framework->framework_components);
    duva_list_release_and_destruct(&framework->framework_failed_components);
}

int register_components(duva_mca_base_framework_t *framework, duva_mca_base_register_flag_t flags)
{
    int ret = register_framework_params(framework);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    // The level has its value once the parameter is registered, and the stream should exist before
    // the register functions below run, so that they can write to it.
    follow_verbosity(framework);

    // Kept as an int because bits are combined: DUVA_MCA_BASE_REGISTER_ALL (1) on a static-only
    // framework gives 1 | 2 = 3, which no enumerator names.
    int reg_flags = flags;
    if (framework->framework_flags & DUVA_MCA_BASE_FRAMEWORK_FLAG_STATIC_ONLY) {
        reg_flags |= DUVA_MCA_BASE_REGISTER_STATIC_ONLY;
    }
    if (nullptr != framework->framework_register) {
        ret = framework->framework_register(static_cast<duva_mca_base_register_flag_t>(reg_flags));
        if (DUVA_SUCCESS != ret) {
            return ret;
        }
    }
    return duva_mca_base_framework_components_register(
        framework, static_cast<duva_mca_base_register_flag_t>(reg_flags));
}

} // namespace

extern "C" {

duva_mca_base_framework_t *const *duva_mca_base_frameworks(void) noexcept
{
    return duva_mca_base_framework_list;
}

bool duva_mca_base_framework_is_registered(duva_mca_base_framework_t *framework) noexcept
{
    return 0 != (framework->framework_flags & DUVA_MCA_BASE_FRAMEWORK_FLAG_REGISTERED);
}

bool duva_mca_base_framework_is_open(duva_mca_base_framework_t *framework) noexcept
{
    return 0 != (framework->framework_flags & DUVA_MCA_BASE_FRAMEWORK_FLAG_OPEN);
}

int duva_mca_base_framework_register(duva_mca_base_framework_t *framework,
                                     duva_mca_base_register_flag_t flags) noexcept
{
    // Counted before the flag is looked at, so a repeated registration also needs its own close.
    ++framework->framework_refcnt;
    if (duva_mca_base_framework_is_registered(framework)) {
        return DUVA_SUCCESS;
    }

    DUVA_CONSTRUCT(&framework->framework_components, duva_list_t);
    DUVA_CONSTRUCT(&framework->framework_failed_components, duva_list_t);

    if (0 == (framework->framework_flags & DUVA_MCA_BASE_FRAMEWORK_FLAG_FIND_AT_OPEN)) {
        int ret = register_components(framework, flags);
        if (DUVA_SUCCESS != ret) {
            // A registration that did not happen must not be counted, or
            // no number of closes would ever close the framework again.
            --framework->framework_refcnt;
            // The unload drains the list and is passed the stream, so it comes before the lists
            // are destructed and the stream is closed.
            unload_components(framework);
            destruct_lists(framework);
            if (-1 != framework->framework_output) {
                duva_output_close(framework->framework_output);
                framework->framework_output = -1;
            }
            return ret;
        }
    }

    // Set last: after a failure the flag is still clear, and the next attempt constructs the lists
    // afresh.
    framework->framework_flags |= DUVA_MCA_BASE_FRAMEWORK_FLAG_REGISTERED;
    return DUVA_SUCCESS;
}

int duva_mca_base_framework_open(duva_mca_base_framework_t *framework,
                                 duva_mca_base_open_flag_t flags) noexcept
{
    int ret = duva_mca_base_framework_register(framework, DUVA_MCA_BASE_REGISTER_DEFAULT);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    // Further opens just count. One register followed by two opens leaves the count at 3, so three
    // closes are needed.
    if (duva_mca_base_framework_is_open(framework)) {
        return DUVA_SUCCESS;
    }

    // The framework's own parameters (the selection) are fixed from now on;
    // the verbosity lives in the "base" subgroup and stays settable.
    int group = duva_mca_base_var_group_find(framework->framework_project,
                                             framework->framework_name, nullptr);
    if (0 <= group) {
        (void) duva_mca_base_var_group_set_var_flag(group, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, false);
    }

    // The level can have been changed between registration and this open, so the stream is brought
    // in line again.
    follow_verbosity(framework);

    int open_flags = flags;
    // Registration found nothing for such a framework, so the open step is told to find the
    // components: flags 0 become 1, or 1 | 2 = 3 when the framework is static-only.
    if (framework->framework_flags & DUVA_MCA_BASE_FRAMEWORK_FLAG_FIND_AT_OPEN) {
        open_flags |= DUVA_MCA_BASE_OPEN_FIND_COMPONENTS;
        if (framework->framework_flags & DUVA_MCA_BASE_FRAMEWORK_FLAG_STATIC_ONLY) {
            open_flags |= DUVA_MCA_BASE_OPEN_STATIC_ONLY;
        }
    }
    const auto of = static_cast<duva_mca_base_open_flag_t>(open_flags);
    if (nullptr != framework->framework_open) {
        ret = framework->framework_open(of);
    } else {
        ret = duva_mca_base_framework_components_open(framework, of);
    }
    // The REGISTERED flag and the lists stay, so a later close can still unload and release what
    // registration set up.
    if (DUVA_SUCCESS != ret) {
        --framework->framework_refcnt;
        return ret;
    }
    framework->framework_flags |= DUVA_MCA_BASE_FRAMEWORK_FLAG_OPEN;
    return DUVA_SUCCESS;
}

int duva_mca_base_framework_close(duva_mca_base_framework_t *framework) noexcept
{
    const bool is_open = duva_mca_base_framework_is_open(framework);
    if (!is_open && !duva_mca_base_framework_is_registered(framework)) {
        return DUVA_SUCCESS;
    }
    // A framework whose first open failed is registered with a count of 0;
    // its close is the last one.
    if (framework->framework_refcnt > 0 && 0 != --framework->framework_refcnt) {
        // After one register and one open the count is 2: the first close makes it 1 and returns
        // here, the second makes it 0 and goes on.
        return DUVA_SUCCESS;
    }
    framework->framework_refcnt = 0;

    int group = duva_mca_base_var_group_find(framework->framework_project,
                                             framework->framework_name, nullptr);
    // A negative index means there is no group to remove, as for a framework that finds its
    // components at open: its registration skips the parameters.
    if (0 <= group) {
        (void) duva_mca_base_var_group_deregister(group);
    }

    if (is_open) {
        int ret = nullptr != framework->framework_close
                      ? framework->framework_close()
                      : duva_mca_base_framework_components_close(framework, nullptr);
        // The count is already 0 and the flags are still set, so calling close again runs the
        // close function once more.
        if (DUVA_SUCCESS != ret) {
            return ret;
        }
    } else {
        unload_components(framework);
    }

    // Just the two state bits go; the declared ones stay for the next registration. Flags 0xE
    // (registered, static-only, open) become 0x4.
    framework->framework_flags &=
        ~(uint32_t) (DUVA_MCA_BASE_FRAMEWORK_FLAG_REGISTERED | DUVA_MCA_BASE_FRAMEWORK_FLAG_OPEN);
    destruct_lists(framework);
    // The stream goes last because closing and unloading the components above is still given its
    // number.
    if (-1 != framework->framework_output) {
        duva_output_close(framework->framework_output);
        framework->framework_output = -1;
    }
    return DUVA_SUCCESS;
}

int duva_mca_base_framework_components_close(duva_mca_base_framework_t *framework,
                                             const duva_mca_base_component_t *keep) noexcept
{
    return duva_mca_base_components_close(framework->framework_output,
                                          &framework->framework_components, keep);
}
}
