/*
 * Fills a framework's component list and narrows it to what the selection string and the required
 * capability flags allow. The string is parsed into a list of names plus an include or exclude
 * sense, and one shared test applies that pair to built-in components, plug-in files and entries
 * already listed. Finding appends built-in components first and then has the repository load the
 * matching plug-ins, while filtering removes and unloads entries that no longer qualify. Both
 * finish by reporting names that were asked for but are not in the list.
 */
#include "mca/base/base.h"

#include <unistd.h>

#include <cstring>

#include "mca/base/mca_base_component_repository.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

bool listed(char **names, const char *name)
{
    // A null array counts as empty, so no name is listed in it.
    for (int i = 0; nullptr != names && nullptr != names[i]; ++i) {
        if (0 == strcmp(names[i], name)) {
            return true;
        }
    }
    return false;
}

// Whether the selection (no list: everything) lets a component of this name in.
bool use_component(bool include, char **requested, const char *name)
{
    if (nullptr == requested) {
        return true;
    }
    // One comparison serves both senses. For "^a", include is false: component a is listed, false
    // == true fails and it is left out, while b is not listed, false == false holds and it stays.
    // For "a" the outcomes are reversed.
    return include == listed(requested, name);
}

// Names every requested component the framework did not end up with.
void report_missing(duva_mca_base_framework_t *framework, char **requested)
{
    // With load errors switched off, missing names pass silently. The loop below reads requested
    // without a null check, so callers must pass a real array.
    if (!duva_mca_base_component_show_load_errors) {
        return;
    }
    for (int i = 0; nullptr != requested[i]; ++i) {
        bool found = false;
        duva_list_t *components = &framework->framework_components;
        for (duva_list_item_t *it = duva_list_get_first(components);
             it != duva_list_get_end(components); it = duva_list_get_next(it)) {
            auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(it);
            if (0 == strcmp(requested[i], cli->cli_component->duva_mca_component_name)) {
                found = true;
                break;
            }
        }
        if (!found) {
            // Zero-filled and passed one byte short, so the name stays terminated even when it is
            // cut.
            char hostname[64] = {0};
            (void) gethostname(hostname, sizeof(hostname) - 1);
            duva_show_help("help-duva-mca-base.txt", "find-available:not-valid", 1, hostname,
                           framework->framework_name, requested[i]);
        }
    }
}

} // namespace

extern "C" {

// Splits a selection such as "a,b" into the names a and b with include true, and "^a,b" into the
// same names with include false; the caret covers the whole list, not just the first name. A null
// or empty selection gives a null array and include true, which lets everything in. The caller
// frees the array with duva_argv_free.
int duva_mca_base_component_parse_requested(const char *requested, bool *include,
                                            char ***requested_component_names) noexcept
{
    *requested_component_names = nullptr;
    *include = true;
    if (nullptr == requested || '\0' == requested[0]) {
        return DUVA_SUCCESS;
    }
    *include = ('^' != requested[0]);
    const char *rest = requested;
    // Several leading carets count as one, so "^^a" means the same as "^a".
    while ('^' == *rest) {
        ++rest;
    }
    // A caret further in, as in "a,^b", would mix both senses in one list and is refused. The
    // names are still null at this point, so a caller has nothing to free after the error.
    if (nullptr != strchr(rest, '^')) {
        duva_show_help("help-duva-mca-base.txt", "framework-param:too-many-negates", 1, requested);
        return DUVA_ERROR;
    }
    *requested_component_names = duva_argv_split(rest, ',');
    return DUVA_SUCCESS;
}

// Appends to the framework's list without clearing it first. With ignore_requested the selection
// is not even parsed, so everything found is let in and nothing is reported missing. A null
// directory adds no search path; plug-ins then come from what the repository has already recorded.
int duva_mca_base_component_find(const char *directory, duva_mca_base_framework_t *framework,
                                 bool ignore_requested, bool use_dynamic) noexcept
{
    duva_output_verbose(10, framework->framework_output,
                        "mca: base: component_find: searching %s for %s components",
                        nullptr == directory ? "(null)" : directory, framework->framework_name);

    bool include = true;
    char **requested = nullptr;
    if (!ignore_requested) {
        int ret = duva_mca_base_component_parse_requested(framework->framework_selection, &include,
                                                          &requested);
        if (DUVA_SUCCESS != ret) {
            return ret;
        }
    }

    int ret = DUVA_SUCCESS;
    if (nullptr != framework->framework_static_components) {
        for (int i = 0; nullptr != framework->framework_static_components[i]; ++i) {
            const duva_mca_base_component_t *component = framework->framework_static_components[i];
            if (!use_component(include, requested, component->duva_mca_component_name)) {
                continue;
            }
            auto *cli = DUVA_NEW(duva_mca_base_component_list_item_t);
            if (nullptr == cli) {
                // Entries appended before the allocation failed stay in the list; the plug-in
                // search and the missing report are skipped, but the names are still freed below.
                ret = DUVA_ERR_OUT_OF_RESOURCE;
                break;
            }
            cli->cli_component = component;
            duva_list_append(&framework->framework_components, &cli->super);
        }
    }

    if (DUVA_SUCCESS == ret) {
        if (!duva_mca_base_component_disable_dlopen && use_dynamic) {
            duva_output_verbose(10, framework->framework_output,
                                "mca: base: find_dyn_components: checking %s for %s components",
                                nullptr == directory ? "(null)" : directory,
                                framework->framework_name);
            if (nullptr != directory) {
                (void) duva_mca_base_component_repository_add(directory);
            }
            duva_list_t *items = nullptr;
            // A framework without plug-in files is not an error here; its built-in components
            // alone make up the result.
            if (DUVA_SUCCESS ==
                duva_mca_base_component_repository_get_components(framework, &items)) {
                for (duva_list_item_t *it = duva_list_get_first(items);
                     it != duva_list_get_end(items); it = duva_list_get_next(it)) {
                    auto *ri = reinterpret_cast<duva_mca_base_component_repository_item_t *>(it);
                    // Testing the file's component name first keeps unselected plug-ins from being
                    // loaded. A failed load does not stop the search; if that component was
                    // requested by name, the report below mentions it.
                    if (use_component(include, requested, ri->ri_name)) {
                        (void) duva_mca_base_component_repository_open(framework, ri);
                    }
                }
            }
        } else {
            duva_output_verbose(
                40, 0, "duva:mca: base: component_find: dso loading for %s MCA components disabled",
                framework->framework_name);
        }

        // Only an include list can have missing names; an excluded component that does not exist
        // needs no message.
        if (include && nullptr != requested) {
            report_missing(framework, requested);
        }
    }

    duva_argv_free(requested);
    return ret;
}

// Applies the selection to components already in the list, which matters when they were gathered
// with the selection ignored. An entry must pass the name test and carry the whole set of bits in
// filter_flags to stay. Runs before the open hooks, so rejected entries are unloaded without
// calling their close hook.
int duva_mca_base_components_filter(duva_mca_base_framework_t *framework,
                                    uint32_t filter_flags) noexcept
{
    // Nothing can be rejected without flags or a selection, so the list is left as it is.
    if (0 == filter_flags && nullptr == framework->framework_selection) {
        return DUVA_SUCCESS;
    }
    bool include = true;
    char **requested = nullptr;
    int ret = duva_mca_base_component_parse_requested(framework->framework_selection, &include,
                                                      &requested);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }

    duva_list_t *components = &framework->framework_components;
    duva_list_item_t *it = duva_list_get_first(components);
    while (it != duva_list_get_end(components)) {
        // Saved now because the current entry may be released before the loop moves on.
        duva_list_item_t *next = duva_list_get_next(it);
        auto *cli = reinterpret_cast<duva_mca_base_component_list_item_t *>(it);
        const duva_mca_base_component_t *component = cli->cli_component;
        bool can_use = use_component(include, requested, component->duva_mca_component_name);

        if (can_use && 0 != filter_flags) {
            const uint32_t flags = component->duva_mca_component_flags;
            if (0 != (filter_flags & DUVA_MCA_BASE_METADATA_PARAM_CHECKPOINT)) {
                // The reserved field is printed as the component's tag, never
                // past its end.
                const int tag_len = (int) strnlen(component->reserved, sizeof(component->reserved));
                if (0 == (flags & DUVA_MCA_BASE_METADATA_PARAM_CHECKPOINT)) {
                    duva_output_verbose(10, framework->framework_output,
                                        "duva:mca: base: components_filter: (%.*s) Component %s "
                                        "is *NOT* Checkpointable - Disabled",
                                        tag_len, component->reserved,
                                        component->duva_mca_component_name);
                } else {
                    duva_output_verbose(10, framework->framework_output,
                                        "duva:mca: base: components_filter: (%.*s) Component %s "
                                        "is Checkpointable",
                                        tag_len, component->reserved,
                                        component->duva_mca_component_name);
                }
            }
            // Each requested bit must be present: with filter_flags 3 and component flags 1, 3 & 1
            // is 1, not 3, and the component is dropped.
            if ((filter_flags & flags) != filter_flags) {
                can_use = false;
            }
        }

        if (!can_use) {
            // The entry leaves the list before its component is unloaded, so the list never holds
            // an entry whose record may be gone.
            duva_list_remove_item(components, it);
            (void) duva_mca_base_component_unload(component, framework->framework_output);
            DUVA_RELEASE(it);
        }
        it = next;
    }

    // Done after the removals, so a requested component rejected for its flags is reported as
    // well.
    if (include && nullptr != requested) {
        report_missing(framework, requested);
    }
    duva_argv_free(requested);
    return DUVA_SUCCESS;
}

int duva_mca_base_component_find_finalize(void) noexcept
{
    return DUVA_SUCCESS;
}
}
