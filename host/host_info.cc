#include "host_info.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "duva.h"
#include "duva_revision.h"
#include "duva_strings.h"
#include "include/duva_globals.h"
#include "mca/base/base.h"
#include "mca/base/mca_base_component_repository.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_var.h"
#include "runtime/duva_rte.h"

namespace duva_host
{

namespace
{

void print_components(FILE *out)
{
    fputs("Components built in:\n", out);
    for (duva_mca_base_framework_t *const *fw = duva_mca_base_frameworks(); nullptr != *fw; ++fw) {
        std::string names;
        for (const duva_mca_base_component_t *const *c = (*fw)->framework_static_components;
             nullptr != c && nullptr != *c; ++c) {
            names += (names.empty() ? "" : ", ") + std::string((*c)->duva_mca_component_name);
        }
        fprintf(out, "  %s: %s\n", (*fw)->framework_name, names.empty() ? "none" : names.c_str());
    }
    fprintf(out, "Components loadable (plug-ins found on the component path %s):\n",
            nullptr != duva_mca_base_component_path ? duva_mca_base_component_path : "(none)");
    bool any = false;
    for (duva_mca_base_framework_t *const *fw = duva_mca_base_frameworks(); nullptr != *fw; ++fw) {
        duva_list_t *found = nullptr;
        if (DUVA_SUCCESS != duva_mca_base_component_repository_get_components(*fw, &found) ||
            nullptr == found) {
            continue;
        }
        duva_mca_base_component_repository_item_t *ri;
        DUVA_LIST_FOREACH(ri, found, duva_mca_base_component_repository_item_t)
        {
            fprintf(out, "  %s: %s (%s)\n", (*fw)->framework_name, ri->ri_name,
                    nullptr != ri->ri_path ? ri->ri_path : "");
            any = true;
        }
    }
    if (!any) {
        fputs("  none\n", out);
    }
}

// Every parameter in the parameter system's readable form: its first line
// (name, value, source, level, type), then its description and valid
// values indented.
void print_parameters(FILE *out)
{
    fputs("Parameters:\n", out);
    const int count = duva_mca_base_var_get_count();
    for (int i = 0; i < count; ++i) {
        const duva_mca_base_var_t *var = nullptr;
        if (DUVA_SUCCESS != duva_mca_base_var_get(i, &var)) {
            continue;
        }
        char **lines = nullptr;
        if (DUVA_SUCCESS != duva_mca_base_var_dump(i, &lines, DUVA_MCA_BASE_VAR_DUMP_READABLE)) {
            fprintf(out, "  (parameter %d could not be described)\n", i);
        }
        for (char **l = lines; nullptr != l && nullptr != *l; ++l) {
            fprintf(out, "%s%s\n", (l == lines) ? "  " : "      ", *l);
            free(*l);
        }
        free(lines);
    }
}

// The library's version text with its revision field filled in. The
// library's own text leaves the field empty ("repo rev:  ("); the host,
// built from the same tree, names the revision its build found, or leaves
// the field out when there is none (a tree without git). A field the
// library filled itself stays as it is.
std::string library_version(std::string_view revision)
{
    std::string text = DUVa_Get_version();
    constexpr std::string_view field = ", repo rev:";
    const size_t at = text.find(field);
    const size_t end = (std::string::npos == at) ? at : text.find(" (", at + field.size());
    if (std::string::npos == end) {
        return text;
    }
    const std::string_view own =
        std::string_view(text).substr(at + field.size(), end - at - field.size());
    if (std::string_view::npos != own.find_first_not_of(' ')) {
        return text;
    }
    text.replace(at, end - at,
                 revision.empty() ? std::string() : ", repo rev: " + std::string(revision));
    return text;
}

} // namespace

void print_version(FILE *out)
{
    fprintf(out, "duva_host (procmgmt) %s\nlibrary: %s\n", DUVA_HOST_VERSION,
            library_version(DUVA_REVISION).c_str());
}

int print_info(FILE *out)
{
    const duva_status_t rc = duva_runtime_init(DUVA_PROC_SERVER, nullptr, 0, nullptr);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "duva_host: cannot start the library: %s\n", DUVa_Error_string(rc));
        return 1;
    }
    // The frameworks the runtime did not register itself (those of the
    // roles) are registered for the listing, so that it holds every
    // parameter of the build.
    std::vector<duva_mca_base_framework_t *> registered;
    for (duva_mca_base_framework_t *const *fw = duva_mca_base_frameworks(); nullptr != *fw; ++fw) {
        if (!duva_mca_base_framework_is_registered(*fw) &&
            DUVA_SUCCESS == duva_mca_base_framework_register(*fw, DUVA_MCA_BASE_REGISTER_DEFAULT)) {
            registered.push_back(*fw);
        }
    }
    (void) duva_mca_base_var_report_unknown();
    print_version(out);
    print_components(out);
    print_parameters(out);
    for (duva_mca_base_framework_t *fw : registered) {
        (void) duva_mca_base_framework_close(fw);
    }
    duva_runtime_finalize();
    return 0;
}

} // namespace duva_host
