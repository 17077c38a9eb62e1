/*
 * The personality framework of the runtime environment: each personality
 * defines the launcher's options, parses its command line and environment,
 * converts deprecated options into current ones, says whether it is the one
 * invoked, and prepares a child's environment.
 */
#ifndef VELK_MCA_SCHIZO_SCHIZO_H
#define VELK_MCA_SCHIZO_SCHIZO_H

#include <stdbool.h>

#include "velk/core/cmd_line.h"
#include "velk/core/constants.h"

/* Answers of the deprecated-option conversions (see
 * velk_cmd_line_process_deprecated): the conversion handled the option
 * itself, or kept it as it was. */
#define VELK_SCHIZO_HANDLED (-46)
#define VELK_SCHIZO_KEPT (-72)

/* One environment directive of a job or an application: unset, set
 * (overwriting), set if absent, prepend or append, with the separator used
 * by the last two. */
typedef struct {
    int code;
    const char *name;
    const char *value;
    char separator;
} velk_schizo_envar_t;

/* Directive codes of a job's list and of an application's list. */
#define VELK_JOB_UNSET_ENVAR 256
#define VELK_JOB_SET_ENVAR 255
#define VELK_JOB_ADD_ENVAR 259
#define VELK_JOB_PREPEND_ENVAR 257
#define VELK_JOB_APPEND_ENVAR 258
#define VELK_APP_UNSET_ENVAR 18
#define VELK_APP_SET_ENVAR 17
#define VELK_APP_ADD_ENVAR 21
#define VELK_APP_PREPEND_ENVAR 19
#define VELK_APP_APPEND_ENVAR 20

/* What setup_fork reads and writes: the job's and the application's
 * directives (count entries each, in list order) and the application's
 * environment, which it changes. */
typedef struct {
    const velk_schizo_envar_t *job_envars;
    int num_job_envars;
    const velk_schizo_envar_t *app_envars;
    int num_app_envars;
    char ***app_env;
} velk_schizo_fork_t;

typedef int (*velk_schizo_base_module_define_cli_fn_t)(velk_cmd_line_t *cli);
/* argv is the whole command line; the tool's name is its first entry. */
typedef int (*velk_schizo_base_module_check_help_fn_t)(velk_cmd_line_t *cli, char **argv);
typedef int (*velk_schizo_base_module_parse_cli_fn_t)(int argc, int start, char **argv,
                                                      char ***target);
typedef int (*velk_schizo_base_module_parse_deprecated_cli_fn_t)(velk_cmd_line_t *cli, int *argc,
                                                                 char ***argv);
typedef int (*velk_schizo_base_module_parse_env_fn_t)(velk_cmd_line_t *cli, char **srcenv,
                                                      char ***dstenv, bool cmdline);
typedef int (*velk_schizo_base_module_detect_proxy_fn_t)(const char *cmdpath);
typedef int (*velk_schizo_base_module_allow_run_as_root_fn_t)(velk_cmd_line_t *cli);
typedef int (*velk_schizo_base_module_setup_fork_fn_t)(velk_schizo_fork_t *fork);
typedef void (*velk_schizo_base_module_job_info_fn_t)(velk_cmd_line_t *cli, void *jobinfo);
typedef int (*velk_schizo_base_module_check_sanity_fn_t)(velk_cmd_line_t *cli);
typedef void (*velk_schizo_base_module_generic_fn_t)(void);

/* The operations in slot order; empty slots are not called. */
typedef struct {
    const char *name;
    velk_schizo_base_module_generic_fn_t unused;
    velk_schizo_base_module_define_cli_fn_t define_cli;
    velk_schizo_base_module_check_help_fn_t check_help;
    velk_schizo_base_module_parse_cli_fn_t parse_cli;
    velk_schizo_base_module_parse_deprecated_cli_fn_t parse_deprecated_cli;
    velk_schizo_base_module_parse_env_fn_t parse_env;
    velk_schizo_base_module_detect_proxy_fn_t detect_proxy;
    velk_schizo_base_module_allow_run_as_root_fn_t allow_run_as_root;
    velk_schizo_base_module_generic_fn_t setup_app;
    velk_schizo_base_module_setup_fork_fn_t setup_fork;
    velk_schizo_base_module_generic_fn_t setup_child;
    velk_schizo_base_module_job_info_fn_t job_info;
    velk_schizo_base_module_check_sanity_fn_t check_sanity;
    velk_schizo_base_module_generic_fn_t finalize;
} velk_schizo_base_module_t;

#endif /* VELK_MCA_SCHIZO_SCHIZO_H */
