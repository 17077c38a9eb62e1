/*
 * The report of parameters that are set but name no registered parameter:
 * a misspelled name would otherwise be ignored without a word.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_vari.h"
#include "util/cxx_guard.h"
#include "util/show_help.h"

extern char **environ;

namespace
{

using namespace duva::mca_var;

constexpr const char *kHelpFile = "help-duva-mca-var.txt";
constexpr std::string_view kEnvPrefix = "DUVA_MCA_";
// The companions that say where an inherited value came from.
constexpr std::string_view kSourcePrefix = "SOURCE_";
constexpr std::string_view kProjectPrefix = "duva_";

// The edit distance of a and b: insertions, deletions and substitutions.
size_t distance(std::string_view a, std::string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

struct Known {
    std::set<std::string, std::less<>> names; // full and long names
    std::vector<std::string> full;            // full names, for suggestions
    // What was reported: a file read twice (named in two lists) is
    // reported once.
    std::set<std::string> reported;
};

Known known_names()
{
    Known k;
    for (int i = 0; i < table.size; ++i) {
        const duva_mca_base_var_t *var = record_at(i);
        if (nullptr == var || nullptr == var->mbv_full_name) {
            continue;
        }
        k.names.insert(var->mbv_full_name);
        k.full.emplace_back(var->mbv_full_name);
        if (nullptr != var->mbv_long_name) {
            k.names.insert(var->mbv_long_name);
        }
    }
    return k;
}

// Whether the name may belong to a framework of this build that this
// process has not registered (a server's framework in a client): its
// parameters are unknown here without being misspelled.
bool of_unregistered_framework(std::string_view name)
{
    if (0 == name.compare(0, kProjectPrefix.size(), kProjectPrefix)) {
        name.remove_prefix(kProjectPrefix.size());
    }
    const std::string_view first = name.substr(0, name.find('_'));
    for (duva_mca_base_framework_t *const *fw = duva_mca_base_frameworks(); nullptr != *fw; ++fw) {
        if (first == (*fw)->framework_name) {
            return !duva_mca_base_framework_is_registered(*fw);
        }
    }
    return false;
}

// The registered name closest to name, when it is close enough to be what
// was meant: a few characters apart, fewer for a short name.
std::string closest(const Known &k, std::string_view name)
{
    const size_t limit = std::clamp<size_t>(name.size() / 4, 1, 3);
    std::string best;
    size_t best_distance = limit + 1;
    for (const std::string &candidate : k.full) {
        const size_t d = distance(name, candidate);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}

void report(Known &k, const std::string &name, const std::string &where)
{
    if (k.names.count(name) || of_unregistered_framework(name) ||
        !k.reported.insert(name + '\n' + where).second) {
        return;
    }
    const std::string match = closest(k, name);
    const std::string hint = match.empty() ? std::string() : "\n  Did you mean: " + match;
    duva_show_help(kHelpFile, "unknown-param", 1, name.c_str(), where.c_str(), hint.c_str());
}

void report_list(Known &k, duva_list_t *list)
{
    duva_mca_base_var_file_value_t *fv;
    DUVA_LIST_FOREACH(fv, list, duva_mca_base_var_file_value_t)
    {
        if (nullptr != fv->mbvfv_var) {
            report(k, fv->mbvfv_var,
                   std::string("the file ") + (nullptr != fv->mbvfv_file ? fv->mbvfv_file : "?") +
                       ", line " + std::to_string(fv->mbvfv_lineno));
        }
    }
}

int report_unknown()
{
    if (!duva_mca_base_var_initialized) {
        return DUVA_ERROR;
    }
    Known k = known_names();
    for (char **e = environ; nullptr != e && nullptr != *e; ++e) {
        const std::string_view entry(*e);
        if (0 != entry.compare(0, kEnvPrefix.size(), kEnvPrefix)) {
            continue;
        }
        const std::string_view var = entry.substr(0, entry.find('='));
        const std::string_view name = var.substr(kEnvPrefix.size());
        if (0 == name.compare(0, kSourcePrefix.size(), kSourcePrefix)) {
            continue;
        }
        report(k, std::string(name), "the environment, as " + std::string(var));
    }
    report_list(k, &override_values);
    report_list(k, &envar_file_values);
    report_list(k, &param_file_values);
    return DUVA_SUCCESS;
}

// Whether the parameter name (with or without the project prefix) belongs to
// the framework: the framework's name alone, or it and '_' in front.
bool of_framework(std::string_view name, std::string_view framework)
{
    if (0 == name.compare(0, kProjectPrefix.size(), kProjectPrefix)) {
        name.remove_prefix(kProjectPrefix.size());
    }
    return 0 == name.compare(0, framework.size(), framework) &&
           (name.size() == framework.size() || '_' == name[framework.size()]);
}

bool list_sets(duva_list_t *list, std::string_view framework)
{
    duva_mca_base_var_file_value_t *fv;
    DUVA_LIST_FOREACH(fv, list, duva_mca_base_var_file_value_t)
    {
        if (nullptr != fv->mbvfv_var && of_framework(fv->mbvfv_var, framework)) {
            return true;
        }
    }
    return false;
}

bool framework_is_set(std::string_view framework)
{
    for (char **e = environ; nullptr != e && nullptr != *e; ++e) {
        std::string_view entry(*e);
        if (0 != entry.compare(0, kEnvPrefix.size(), kEnvPrefix)) {
            continue;
        }
        entry.remove_prefix(kEnvPrefix.size());
        if (0 == entry.compare(0, kSourcePrefix.size(), kSourcePrefix)) {
            entry.remove_prefix(kSourcePrefix.size());
        }
        if (of_framework(entry.substr(0, entry.find('=')), framework)) {
            return true;
        }
    }
    if (!duva_mca_base_var_initialized) {
        return false;
    }
    return list_sets(&override_values, framework) || list_sets(&envar_file_values, framework) ||
           list_sets(&param_file_values, framework);
}

} // namespace

extern "C" bool duva_mca_base_var_framework_is_set(const char *framework) noexcept
{
    return nullptr != framework && framework_is_set(framework);
}

extern "C" int duva_mca_base_var_report_unknown(void) noexcept
{
    return duva::cxx_guard([] { return report_unknown(); });
}
