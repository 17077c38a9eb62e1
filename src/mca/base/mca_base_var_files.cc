/*
 * Where parameter values come from besides the environment: the parameter
 * files, aggregate parameter sets, environment-setting files and the
 * override file; and where they go: environment lists applied to an
 * environment array, and the "DUVA_MCA_" settings of a child's environment.
 */
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_vari.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/alloc_seam.h"
#include "util/argv.h"
#include "util/environ.h"
#include "util/output.h"
#include "util/path.h"
#include "util/show_help.h"

extern char **environ;

namespace duva::mca_var
{

bool suppress_override_warning = false;
char *override_param_file = nullptr;

namespace
{

constexpr const char *kHelpFile = "help-duva-mca-var.txt";

/* Storage of the file and environment-list parameters. The texts belong to
 * the parameter system once registered. */
char *param_files = nullptr;
char *param_file_prefix = nullptr;
char *envar_file_prefix = nullptr;
char *param_file_path = nullptr;
char *param_file_path_force = nullptr;
char *env_list = nullptr;
char *env_list_delimiter = nullptr;
char *env_list_internal = nullptr;

/* The environment-setting file list: starts as a copy of "param_files". */
char *envar_files = nullptr;

/* Installation directories, from the install-directory record once it is
 * filled, from the build before that. */
const char *sysconfdir()
{
    return nullptr != duva_pinstall_dirs.sysconfdir ? duva_pinstall_dirs.sysconfdir
                                                    : DUVA_INSTALL_SYSCONFDIR;
}

const char *pkgdatadir()
{
    return nullptr != duva_pinstall_dirs.pkgdatadir ? duva_pinstall_dirs.pkgdatadir
                                                    : DUVA_INSTALL_DATADIR "/duva";
}

int register_base_param(const char *name, const char *description, duva_mca_base_var_type_t type,
                        duva_mca_base_var_flag_t flags, duva_mca_base_var_info_lvl_t level,
                        duva_mca_base_var_scope_t scope, void *storage)
{
    return duva_mca_base_var_register("duva", "mca", "base", name, description, type, nullptr, 0,
                                      flags, level, scope, storage);
}

/* Registers a text parameter whose default is a formed text; the system
 * keeps its own copy. */
int register_formed(const char *name, const char *description, char *formed_default,
                    duva_mca_base_var_flag_t flags, duva_mca_base_var_info_lvl_t level,
                    duva_mca_base_var_scope_t scope, char **storage)
{
    if (nullptr == formed_default) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    *storage = formed_default;
    int rc = register_base_param(name, description, DUVA_MCA_BASE_VAR_TYPE_STRING, flags, level,
                                 scope, storage);
    if (*storage == formed_default) {
        /* Registration failed before taking its copy. */
        *storage = nullptr;
    }
    free(formed_default);
    return rc;
}

/* Reads the files of a list, last first, so that the values of the file
 * listed first win. */
void read_files(const char *list_text, char delimiter, duva_list_t *values)
{
    char **files = duva_argv_split(list_text, delimiter);
    for (int i = duva_argv_count(files) - 1; i >= 0; --i) {
        const char *file = remember_file(files[i]);
        if (nullptr != file) {
            (void) duva_mca_base_parse_paramfile(file, values);
        }
    }
    duva_argv_free(files);
    (void) duva_mca_base_internal_env_store();
}

/* Resolves the names of an aggregate parameter set (prefix, split at
 * delimiter) to readable files along the search path. On success gives the
 * resolved names joined with "," and target with them put in front (NULL
 * when it cannot be formed), both new texts. A name that resolves to
 * nothing stops the set: false, and nothing changes. */
bool resolve_aggregate_set(const char *prefix, bool rel_path_search, char delimiter,
                           const char *target, char **new_prefix, char **new_target)
{
    char **search = duva_argv_split(param_file_path, ':');
    char **names = duva_argv_split(prefix, delimiter);
    char **resolved = nullptr;
    bool complete = true;
    for (int i = 0; nullptr != names && nullptr != names[i]; ++i) {
        const char *name = names[i];
        char *path = nullptr;
        const char *searched = param_file_path;
        if ('/' == name[0]) {
            path = duva_path_access(name, nullptr, R_OK);
        } else if (rel_path_search || nullptr == strchr(name, '/')) {
            path = duva_path_find(name, search, R_OK, nullptr);
        } else {
            searched = nullptr != param_file_path_force ? param_file_path_force : cwd;
            path = duva_path_access(name, searched, R_OK);
        }
        if (nullptr == path) {
            duva_show_help(kHelpFile, "missing-param-file", 1, static_cast<int>(getpid()), name,
                           nullptr != searched ? searched : "");
            complete = false;
            break;
        }
        int rc = duva_argv_append_nosize(&resolved, path);
        free(path);
        if (DUVA_SUCCESS != rc) {
            complete = false;
            break;
        }
    }
    char *joined = nullptr;
    if (complete && nullptr != resolved) {
        joined = duva_argv_join(resolved, ',');
    }
    duva_argv_free(resolved);
    duva_argv_free(names);
    duva_argv_free(search);
    if (nullptr == joined) {
        return false;
    }
    *new_prefix = joined;
    *new_target = nullptr != target ? format("%s%c%s", joined, ',', target) : duva_strdup(joined);
    if (nullptr == *new_target) {
        duva_output(0, "OUT OF MEM");
    }
    return true;
}

/* Applies NAME=value and NAME elements of list_text to *env. An element
 * naming an unset variable stops the list. */
void apply_env_list(const char *list_text, char delimiter, char ***env)
{
    char **elements = duva_argv_split(list_text, delimiter);
    for (int i = 0; nullptr != elements && nullptr != elements[i]; ++i) {
        char *element = elements[i];
        char *eq = strchr(element, '=');
        if (nullptr != eq) {
            *eq = '\0';
            (void) duva_setenv(element, eq + 1, true, env);
            continue;
        }
        const char *value = getenv(element);
        if (nullptr == value) {
            duva_show_help(kHelpFile, "incorrect-env-list-param", 1, element, list_text);
            break;
        }
        char *copy = duva_strdup(value);
        if (nullptr == copy) {
            break;
        }
        char *split = strchr(copy, '=');
        if (nullptr != split) {
            *split = '\0';
            (void) duva_setenv(copy, split + 1, true, env);
        } else {
            (void) duva_setenv(element, copy, true, env);
        }
        free(copy);
    }
    duva_argv_free(elements);
}

} // namespace

int register_env_list_params()
{
    env_list = nullptr;
    int rc =
        register_base_param("env_list", "Set SHELL env variables", DUVA_MCA_BASE_VAR_TYPE_STRING, 0,
                            DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &env_list);
    if (nullptr != env_list) {
        (void) duva_setenv("DUVA_MCA_duva_mca_base_env_list", env_list, false, &environ);
    }
    int rc2 = register_formed("env_list_delimiter",
                              "Set SHELL env variables delimiter. Default: semicolon ';'",
                              duva_strdup(";"), 0, DUVA_INFO_LVL_3,
                              DUVA_MCA_BASE_VAR_SCOPE_READONLY, &env_list_delimiter);
    env_list_internal = nullptr;
    int rc3 =
        register_base_param("env_list_internal", "Store SHELL env variables from amca conf file",
                            DUVA_MCA_BASE_VAR_TYPE_STRING, DUVA_MCA_BASE_VAR_FLAG_INTERNAL,
                            DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &env_list_internal);
    return rc < 0 ? rc : (rc2 < 0 ? rc2 : (rc3 < 0 ? rc3 : DUVA_SUCCESS));
}

void files_finalize()
{
    free(envar_files);
    envar_files = nullptr;
}

// The user's home directory and the working directory, which the default
// file paths name.
void remember_directories()
{
    free(home);
    const char *home_dir = duva_home_directory(geteuid());
    home = nullptr != home_dir ? duva_strdup(home_dir) : nullptr;
    if (nullptr == cwd) {
        cwd = static_cast<char *>(duva_malloc(4096));
        if (nullptr == cwd || nullptr == getcwd(cwd, 4096)) {
            duva_output(0, "Error: Unable to get the current working directory\n");
            free(cwd);
            cwd = duva_strdup(".");
        }
    }
}

// The parameter files and the override file; *files_idx is the index of
// the first.
int register_file_params(int *files_idx)
{
    /* Without a home directory there is no user file to read. */
    char *files_default =
        nullptr != home
            ? format("%s/.duva/mca-params.conf%c%s/duva-mca-params.conf", home, ',', sysconfdir())
            : format("%s/duva-mca-params.conf", sysconfdir());
    *files_idx = register_formed(
        "param_files", "Path for MCA configuration files containing variable values", files_default,
        0, DUVA_INFO_LVL_2, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &param_files);
    if (*files_idx < 0) {
        return *files_idx;
    }
    (void) duva_mca_base_var_register_synonym(*files_idx, "duva", "mca", nullptr, "param_files",
                                              DUVA_MCA_BASE_VAR_SYN_FLAG_DEPRECATED);

    int rc = register_formed("override_param_file",
                             "Variables set in this file will override any value set inthe "
                             "environment or another configuration file",
                             format("%s/duva-mca-params-override.conf", sysconfdir()),
                             DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY, DUVA_INFO_LVL_2,
                             DUVA_MCA_BASE_VAR_SCOPE_CONSTANT, &override_param_file);
    return rc < 0 ? rc : DUVA_SUCCESS;
}

// Indexes of the parameters of the aggregate sets, whose values are
// replaced once the sets are resolved.
struct SetParams {
    int prefix_idx = -1;
    int envar_prefix_idx = -1;
    int path_idx = -1;
};

// The aggregate parameter sets and their search path.
int register_set_params(SetParams *set)
{
    int rc;
    suppress_override_warning = false;
    rc = register_base_param("suppress_override_warning",
                             "Suppress warnings when attempting to set an overridden value "
                             "(default: false)",
                             DUVA_MCA_BASE_VAR_TYPE_BOOL, 0, DUVA_INFO_LVL_2,
                             DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &suppress_override_warning);
    if (rc < 0) {
        return rc;
    }
    param_file_prefix = nullptr;
    set->prefix_idx = rc = register_base_param(
        "param_file_prefix", "Aggregate MCA parameter file sets", DUVA_MCA_BASE_VAR_TYPE_STRING, 0,
        DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &param_file_prefix);
    if (rc < 0) {
        return rc;
    }
    envar_file_prefix = nullptr;
    set->envar_prefix_idx = rc = register_base_param(
        "envar_file_prefix", "Aggregate MCA parameter file set for env variables",
        DUVA_MCA_BASE_VAR_TYPE_STRING, 0, DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
        &envar_file_prefix);
    if (rc < 0) {
        return rc;
    }
    set->path_idx = rc =
        register_formed("param_file_path", "Aggregate MCA parameter Search path",
                        format("%s/amca-param-sets%c%s", pkgdatadir(), ':', cwd), 0,
                        DUVA_INFO_LVL_3, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &param_file_path);
    if (rc < 0) {
        return rc;
    }
    param_file_path_force = nullptr;
    rc = register_base_param("param_file_path_force", "Forced Aggregate MCA parameter Search path",
                             DUVA_MCA_BASE_VAR_TYPE_STRING, 0, DUVA_INFO_LVL_3,
                             DUVA_MCA_BASE_VAR_SCOPE_READONLY, &param_file_path_force);
    if (rc < 0) {
        return rc;
    }
    return DUVA_SUCCESS;
}

// Resolves the aggregate sets into the file lists and reads every file.
int read_param_files(bool rel_path_search, int files_idx, const SetParams &set)
{
    if (nullptr != param_file_path_force) {
        char *path = nullptr != param_file_path
                         ? format("%s%c%s", param_file_path_force, ':', param_file_path)
                         : duva_strdup(param_file_path_force);
        if (nullptr == path) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        adopt_text(set.path_idx, path);
    }

    if (nullptr != param_file_prefix) {
        char *names = nullptr;
        char *files = nullptr;
        if (resolve_aggregate_set(param_file_prefix, rel_path_search, ':', param_files, &names,
                                  &files)) {
            adopt_text(set.prefix_idx, names);
            adopt_text(files_idx, files);
        }
    }
    /* The environment-setting files start as the parameter files, aggregate
     * set included: registration consults them first, so a copy taken
     * before the set was added would let the user's file beat the set. */
    free(envar_files);
    envar_files = nullptr != param_files ? duva_strdup(param_files) : nullptr;
    read_files(param_files, ',', &param_file_values);

    if (nullptr != envar_file_prefix) {
        char *names = nullptr;
        char *files = nullptr;
        if (resolve_aggregate_set(envar_file_prefix, rel_path_search, ',', envar_files, &names,
                                  &files)) {
            adopt_text(set.envar_prefix_idx, names);
            free(envar_files);
            envar_files = files;
        }
    }
    read_files(envar_files, ',', &envar_file_values);

    if (nullptr == override_param_file || 0 != access(override_param_file, F_OK)) {
        return DUVA_SUCCESS;
    }
    read_files(override_param_file, ':', &override_values);
    return DUVA_SUCCESS;
}

} // namespace duva::mca_var

using namespace duva::mca_var;

extern "C" {

int duva_mca_base_var_cache_files(bool rel_path_search) noexcept
{
    remember_directories();
    if (nullptr != getenv("DUVA_PARAM_FILE_PASSED")) {
        return DUVA_SUCCESS;
    }
    int files_idx = -1;
    int rc = register_file_params(&files_idx);
    if (rc < 0) {
        return rc;
    }
    if (nullptr != param_files && 0 == strcmp(param_files, "none")) {
        return DUVA_SUCCESS;
    }
    SetParams set;
    if ((rc = register_set_params(&set)) < 0) {
        return rc;
    }
    return read_param_files(rel_path_search, files_idx, set);
}

int duva_mca_base_var_process_env_list(char ***env) noexcept
{
    char delimiter = ';';
    if (nullptr != env_list_delimiter) {
        if (1 != strlen(env_list_delimiter)) {
            duva_show_help(kHelpFile, "incorrect-env-list-sep", 1, env_list_delimiter);
            return DUVA_SUCCESS;
        }
        delimiter = env_list_delimiter[0];
    }
    if (nullptr != env_list) {
        apply_env_list(env_list, delimiter, env);
    }
    return DUVA_SUCCESS;
}

int duva_mca_base_var_process_env_list_from_file(char ***env) noexcept
{
    if (nullptr != env_list_internal) {
        apply_env_list(env_list_internal, ';', env);
    }
    return DUVA_SUCCESS;
}

int duva_mca_base_var_build_env(char ***env, int *num_env, bool internal) noexcept
{
    if (!duva_mca_base_var_initialized) {
        return DUVA_ERROR;
    }
    if (nullptr == env || nullptr == num_env) {
        return DUVA_ERR_BAD_PARAM;
    }
    const bool was_absent = nullptr == *env;
    const int first_added = duva_argv_count(*env);
    const int caller_count = *num_env;
    int rc = DUVA_SUCCESS;

    for (int i = 0; i < table.size && DUVA_SUCCESS == rc; ++i) {
        auto *var = static_cast<duva_mca_base_var_t *>(duva_pointer_array_get_item(&table, i));
        /* A synonym's value is the target's and travels under the target's
         * name; a deregistered parameter has no value to hand on. */
        if (nullptr == var || !(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID) ||
            (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM) ||
            DUVA_MCA_BASE_VAR_SOURCE_DEFAULT == var->mbv_source ||
            (!internal && (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_INTERNAL))) {
            continue;
        }
        if ((DUVA_MCA_BASE_VAR_TYPE_STRING == var->mbv_type ||
             DUVA_MCA_BASE_VAR_TYPE_VERSION_STRING == var->mbv_type) &&
            (nullptr == var->mbv_storage || nullptr == var->mbv_storage->stringval)) {
            continue;
        }
        char *value = nullptr;
        rc = duva_mca_base_var_value_string(var, &value);
        if (DUVA_SUCCESS != rc) {
            rc = DUVA_ERR_OUT_OF_RESOURCE;
            break;
        }
        char *setting = format("DUVA_MCA_%s=%s", var->mbv_full_name, nullptr != value ? value : "");
        free(value);
        if (nullptr == setting) {
            rc = DUVA_ERR_OUT_OF_RESOURCE;
            break;
        }
        rc = duva_argv_append(num_env, env, setting);
        free(setting);
        if (DUVA_SUCCESS != rc) {
            break;
        }

        char *companion = nullptr;
        switch (var->mbv_source) {
        case DUVA_MCA_BASE_VAR_SOURCE_COMMAND_LINE:
            companion = format("DUVA_MCA_SOURCE_%s=COMMAND_LINE", var->mbv_full_name);
            if (nullptr == companion) {
                rc = DUVA_ERR_OUT_OF_RESOURCE;
            }
            break;
        case DUVA_MCA_BASE_VAR_SOURCE_FILE:
        case DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE: {
            const char *file = var->mbv_source_file;
            if (nullptr == file && nullptr != var->mbv_file_value) {
                file = var->mbv_file_value->mbvfv_file;
            }
            if (nullptr != file) {
                companion = format("DUVA_MCA_SOURCE_%s=FILE:%s", var->mbv_full_name, file);
                if (nullptr == companion) {
                    rc = DUVA_ERR_OUT_OF_RESOURCE;
                }
            }
            break;
        }
        default:
            break;
        }
        if (nullptr != companion) {
            rc = duva_argv_append(num_env, env, companion);
            free(companion);
        }
    }

    if (DUVA_SUCCESS != rc) {
        /* Take back exactly what this call appended; the caller's array and
         * count are as they were. */
        int count = duva_argv_count(*env);
        (void) duva_argv_delete(&count, env, first_added, count - first_added);
        if (was_absent) {
            duva_argv_free(*env);
            *env = nullptr;
        }
        *num_env = caller_count;
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
