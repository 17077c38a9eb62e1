/*
 * Declares the component parameter options on a command-line description and turns parsed pmca and
 * gpmca occurrences into environment variables. Setup has to come before parsing, and process_args
 * after it. For each of the two options collect first gathers and checks all pairs and only then
 * set_all writes them, so a repeated name stops the option before its first variable is set. The
 * options am and tune are only declared here, tied to their parameters. wrap_args stands apart and
 * works on a raw argument array.
 */
#include "mca/base/mca_base_cmd_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "util/environ.h"

namespace
{

// The parameter-backed options: parameter, single-dash name, help text and
// option kind. Value type 1 is a text.
struct MCAOption {
    const char *param;
    const char *sd_name;
    const char *description;
    int kind;
};
constexpr MCAOption kMCAOptions[] = {
    {"mca_base_param_file_prefix", "am", "Aggregate MCA parameter set file list", 9},
    {"mca_base_envar_file_prefix", "tune", "Application profile options file list", 1},
};

// Takes exactly one argument, the parameter name; keep the text and the fprintf call in collect in
// step.
constexpr const char *kDuplicateText =
    "---------------------------------------------------------------------------\n"
    "The following MCA parameter has been listed multiple times on the\n"
    "command line:\n"
    "\n"
    "  MCA param:   %s\n"
    "\n"
    "MCA parameters can only be listed once on a command line to ensure there\n"
    "is no ambiguity as to its value.  Please correct the situation and\n"
    "try again.\n"
    "---------------------------------------------------------------------------\n";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the name and value of every occurrence of opt; false after a
// repeated name, which is reported.
bool collect(duva_cmd_line_t *cmd, const char *opt, Pairs *pairs)
{
    int n = duva_cmd_line_get_ninsts(cmd, opt);
    for (int i = 0; i < n; ++i) {
        const char *name = duva_cmd_line_get_param(cmd, opt, i, 0);
        const char *value = duva_cmd_line_get_param(cmd, opt, i, 1);
        if (nullptr == name || nullptr == value) {
            continue;
        }
        // The list starts empty for each option, so the same name may appear once under pmca and
        // once under gpmca.
        for (const auto &seen : *pairs) {
            if (seen.first == name) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                fprintf(stderr, kDuplicateText, name);
#pragma GCC diagnostic pop
                return false;
            }
        }
        std::string v = value;
        // Takes off one pair of quotes: "a b" with its quotes has 5 characters, and the 3 between
        // them stay. The size test keeps a lone quote, which is both front and back, as it is.
        if (v.size() >= 2 && '"' == v.front() && '"' == v.back()) {
            v = v.substr(1, v.size() - 2);
        }
        pairs->emplace_back(name, std::move(v));
    }
    return true;
}

// Stops at the first failure; variables set before it remain in the environment array.
int set_all(const Pairs &pairs, char ***env)
{
    for (const auto &[name, value] : pairs) {
        char *env_name = nullptr;
        int rc = duva_mca_base_var_env_name(name.c_str(), &env_name);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        rc = duva_setenv(env_name, value.c_str(), true, env);
        free(env_name);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

int process_option(duva_cmd_line_t *cmd, const char *opt, char ***env)
{
    Pairs pairs;
    if (!collect(cmd, opt, &pairs)) {
        return DUVA_ERROR;
    }
    return set_all(pairs, env);
}

} // namespace

extern "C" {

int duva_mca_base_cmd_line_setup(duva_cmd_line_t *cmd) noexcept
{
    int rc = duva_cmd_line_make_opt3(
        cmd, '\0', "pmca", "pmca", 2,
        "Pass context-specific MCA parameters; they are considered global if --gpmca is not "
        "used and only one context is specified (arg0 is the parameter name; arg1 is the "
        "parameter value)");
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_cmd_line_make_opt3(cmd, '\0', "gpmca", "gpmca", 2,
                                 "Pass global MCA parameters that are applicable to all contexts "
                                 "(arg0 is the parameter name; arg1 is the parameter value)");
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Both table entries take one argument and carry their parameter's name, unlike the two
    // options above, which take a name and a value.
    for (const MCAOption &o : kMCAOptions) {
        duva_cmd_line_init_t entry = {o.param, '\0', o.sd_name,     nullptr, 1,
                                      nullptr, 1,    o.description, o.kind};
        rc = duva_cmd_line_make_opt_mca(cmd, entry);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

int duva_mca_base_cmd_line_process_args(duva_cmd_line_t *cmd, char ***context_env,
                                        char ***global_env) noexcept
{
    if (!duva_cmd_line_is_taken(cmd, "pmca") && !duva_cmd_line_is_taken(cmd, "gpmca")) {
        return DUVA_SUCCESS;
    }
    try {
        // The pmca pairs are written before gpmca is looked at, so a failure of the second option
        // leaves context_env already changed.
        int rc = process_option(cmd, "pmca", context_env);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        return process_option(cmd, "gpmca", global_env);
    } catch (...) {
        // Strings and vectors can throw when memory runs out, and an exception leaving this
        // noexcept function would end the process.
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
}

void duva_mca_base_cmd_line_wrap_args(char **args) noexcept
{
    if (nullptr == args) {
        return;
    }
    for (size_t i = 0; nullptr != args[i]; ++i) {
        if (0 != strcmp(args[i], "-pmca") && 0 != strcmp(args[i], "--pmca")) {
            continue;
        }
        if (nullptr == args[i + 1] || nullptr == args[i + 2]) {
            return;
        }
        char *quoted = nullptr;
        // The new text is made before the old one is freed, so a failure leaves the array with its
        // old, valid entry.
        if (asprintf(&quoted, "\"%s\"", args[i + 2]) < 0) {
            return;
        }
        free(args[i + 2]);
        args[i + 2] = quoted;
        // Together with the loop's own step this moves past the whole triple, so a value that
        // reads "-pmca" is not taken for another option.
        i += 2;
    }
}

} // extern "C"
