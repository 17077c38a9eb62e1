/*
 * Component parameters on a program's command line (libcomparch only):
 * "-pmca name value" sets a parameter for the program's own context,
 * "-gpmca name value" for every context, "-am" names aggregate parameter
 * sets and "-tune" files of environment settings.
 */
#ifndef DUVA_MCA_BASE_MCA_BASE_CMD_LINE_H
#define DUVA_MCA_BASE_MCA_BASE_CMD_LINE_H

#include "duva_common.h"
#include "util/cmd_line.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares "pmca", "gpmca", "am" and "tune" on a command-line description.
 * Returns 0 or the first failure of a declaration. */
DUVA_EXPORT int duva_mca_base_cmd_line_setup(duva_cmd_line_t *cmd) DUVA_NOEXCEPT;

/* Turns every "pmca" occurrence into "DUVA_MCA_<name>=<value>" in
 * *context_env and every "gpmca" one into *global_env (overwriting, arrays
 * created when NULL). A value between a pair of double quotes loses them.
 * Returns 0; DUVA_ERROR when a name occurs twice under the same option (the
 * explanation goes to standard error and nothing of that option is set);
 * or the failure of forming or setting a variable. */
DUVA_EXPORT int duva_mca_base_cmd_line_process_args(duva_cmd_line_t *cmd, char ***context_env,
                                                    char ***global_env) DUVA_NOEXCEPT;

/* Puts the value of every "-pmca"/"--pmca" name value triple of a
 * NULL-terminated argument array between double quotes, replacing (and
 * freeing) the malloc'd text. Stops at the end, at an option lacking its
 * name or value, or when memory runs out. */
DUVA_EXPORT void duva_mca_base_cmd_line_wrap_args(char **args) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_MCA_BASE_CMD_LINE_H */
