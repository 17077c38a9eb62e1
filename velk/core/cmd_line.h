/*
 * The runtime environment's command-line parser: option tables, parsing,
 * the parsed occurrences, a usage text, and the driver that hands each
 * deprecated option of a command line to a personality's conversion
 * function.
 *
 * An option has a one-character short name ("-c"), a long name ("--name",
 * also accepted as "-name"), or both; it takes a fixed number of values, the
 * arguments that follow it. Parsing walks the arguments after the program
 * name; "--" or the first argument that is not an option ends the options,
 * and what follows is the application and its arguments.
 */
#ifndef VELK_CORE_CMD_LINE_H
#define VELK_CORE_CMD_LINE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value types of an option. */
#define VELK_CMD_LINE_TYPE_STRING 1
#define VELK_CMD_LINE_TYPE_INT 2
#define VELK_CMD_LINE_TYPE_BOOL 4

/* One option of a table; a table ends with an entry with neither name. */
typedef struct {
    char short_name;       /* '\0' for none */
    const char *long_name; /* NULL for none */
    int num_params;        /* 0, 1 or 2 */
    int type;              /* VELK_CMD_LINE_TYPE_* */
    int group;             /* the usage text lists options by group */
    const char *description;
} velk_cmd_line_init_t;

typedef struct velk_cmd_line_t velk_cmd_line_t;

/* A new, empty parser; NULL when memory runs out. Freed with
 * velk_cmd_line_free. */
velk_cmd_line_t *velk_cmd_line_create(void) noexcept;
void velk_cmd_line_free(velk_cmd_line_t *cmd) noexcept;

/* Adds every option of the table. 0, or -5 when an entry has no name, a
 * name is taken already or a value count is outside 0 to 2 (nothing of the
 * table is added then), -2 when memory runs out. */
int velk_cmd_line_add(velk_cmd_line_t *cmd, const velk_cmd_line_init_t *table) noexcept;

/* Parses argv[1] to argv[argc - 1], replacing the occurrences of an earlier
 * parse. 0, or -5 for an unknown option (unless ignore_unknown), an option
 * lacking values, or a non-number given to an integer option. */
int velk_cmd_line_parse(velk_cmd_line_t *cmd, bool ignore_unknown, int argc, char **argv) noexcept;

/* Whether an option, named by its short or long name, occurred; how often;
 * value idx of occurrence inst (owned by the parser, NULL when absent). */
bool velk_cmd_line_is_taken(const velk_cmd_line_t *cmd, const char *opt) noexcept;
int velk_cmd_line_get_ninsts(const velk_cmd_line_t *cmd, const char *opt) noexcept;
const char *velk_cmd_line_get_param(const velk_cmd_line_t *cmd, const char *opt, int inst,
                                    int idx) noexcept;

/* Index in the parsed argv of the first argument after the options (argc
 * when none); 0 before a parse. */
int velk_cmd_line_get_tail_index(const velk_cmd_line_t *cmd) noexcept;

/* A usage text listing every option with its names, a placeholder per value
 * and its description, by group. The caller frees it; NULL when memory runs
 * out. */
char *velk_cmd_line_get_usage_msg(const velk_cmd_line_t *cmd) noexcept;

/* A personality's conversion of the deprecated option at (*argv)[index]; it
 * may rewrite *argv (a NULL-terminated array of texts from malloc, which it
 * may reallocate). Its answers: 0 or -43 (converted: the argument at index
 * is looked at again), -46 (handled) and -72 or -13 (kept; the walk goes
 * on after the option), anything else ends the walk with that status. */
typedef int (*velk_cmd_line_convert_fn_t)(const char *option, char ***argv, int index);

/* Walks (*argv)[1...] up to "--" and hands every argument that equals one
 * of the NULL-terminated list of deprecated options to convert. 0, or the
 * first failing answer. */
int velk_cmd_line_process_deprecated(char ***argv, const char *const *deprecated,
                                     velk_cmd_line_convert_fn_t convert) noexcept;

/* Helpers over a NULL-terminated array of texts from malloc: its length;
 * removing count entries at index (freeing them); inserting a copy of text
 * at index (index may equal the length). 0 or -2 when memory runs out. */
int velk_cmd_line_argv_count(char **argv) noexcept;
void velk_cmd_line_argv_delete(char **argv, int index, int count) noexcept;
int velk_cmd_line_argv_insert(char ***argv, int index, const char *text) noexcept;
/* Replaces the entry at index (which must exist) by a copy of text. */
int velk_cmd_line_argv_replace(char **argv, int index, const char *text) noexcept;

#ifdef __cplusplus
}
#endif

#endif /* VELK_CORE_CMD_LINE_H */
