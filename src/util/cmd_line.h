/*
 * A small command-line parser for the component architecture's command-line
 * options (libcomparch only).
 *
 * Options are declared with up to three names: a one-character short name
 * ("-c"), a single-dash name ("-name") and a long name ("--name"); each takes
 * a fixed number of values, the arguments that follow it. Parsing walks the
 * arguments after the program name; "--" or the first argument that does not
 * start with '-' ends the options. An option may occur many times; every
 * occurrence keeps its own values.
 */
#ifndef DUVA_UTIL_CMD_LINE_H
#define DUVA_UTIL_CMD_LINE_H

#include <stdbool.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_cmd_line_t duva_cmd_line_t;

/* An option backed by a parameter: the parameter it sets, its names, the
 * number of values, where a caller may store the value, the value's type
 * code, the help text and the option's kind code. The parser keeps the
 * names and counts; the other fields are carried for the caller. */
typedef struct {
    const char *ocl_mca_param_name;
    char ocl_cmd_short_name;
    const char *ocl_cmd_single_dash_name;
    const char *ocl_cmd_long_name;
    int ocl_num_params;
    void *ocl_variable_dest;
    int ocl_variable_type;
    const char *ocl_description;
    int ocl_otype;
} duva_cmd_line_init_t;

/* A new, empty description; NULL when memory runs out. The caller frees it
 * with duva_cmd_line_free. */
DUVA_EXPORT duva_cmd_line_t *duva_cmd_line_create(void) DUVA_NOEXCEPT;
DUVA_EXPORT void duva_cmd_line_free(duva_cmd_line_t *cmd) DUVA_NOEXCEPT;

/* Declares an option. short_name may be '\0' and either name NULL, but one
 * name is needed. Returns 0; DUVA_ERR_BAD_PARAM when no name is given, the
 * value count is negative or a name is taken already;
 * DUVA_ERR_OUT_OF_RESOURCE. */
DUVA_EXPORT int duva_cmd_line_make_opt3(duva_cmd_line_t *cmd, char short_name, const char *sd_name,
                                        const char *long_name, int num_params,
                                        const char *description) DUVA_NOEXCEPT;

/* Declares an option backed by a parameter, as make_opt3 does with the
 * entry's names and count. */
DUVA_EXPORT int duva_cmd_line_make_opt_mca(duva_cmd_line_t *cmd,
                                           duva_cmd_line_init_t entry) DUVA_NOEXCEPT;

/* Parses argv[1] to argv[argc - 1] (argv[0] is the program), replacing the
 * occurrences of an earlier parse. Returns 0, or DUVA_ERR_BAD_PARAM for an
 * unknown option or one lacking values (reported on standard error). */
DUVA_EXPORT int duva_cmd_line_parse(duva_cmd_line_t *cmd, int argc, char **argv) DUVA_NOEXCEPT;

/* Whether an option, named by any of its names, occurred. */
DUVA_EXPORT bool duva_cmd_line_is_taken(duva_cmd_line_t *cmd, const char *opt) DUVA_NOEXCEPT;

/* How often it occurred. */
DUVA_EXPORT int duva_cmd_line_get_ninsts(duva_cmd_line_t *cmd, const char *opt) DUVA_NOEXCEPT;

/* Value idx of occurrence inst, owned by the description; NULL when there
 * is no such option, occurrence or value. */
DUVA_EXPORT char *duva_cmd_line_get_param(duva_cmd_line_t *cmd, const char *opt, int inst,
                                          int idx) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_CMD_LINE_H */
