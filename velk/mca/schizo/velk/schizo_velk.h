/*
 * The runtime environment's own personality "velk": its option tables and
 * the operations its module fills.
 */
#ifndef VELK_MCA_SCHIZO_VELK_SCHIZO_VELK_H
#define VELK_MCA_SCHIZO_VELK_SCHIZO_VELK_H

#include "velk/mca/schizo/schizo.h"

/* The general options and the master's, each ending with an empty entry. */
extern const velk_cmd_line_init_t velk_schizo_velk_cmd_line_init[];
extern const velk_cmd_line_init_t velk_schizo_velk_master_cmd_line_init[];

/* The priority the component offers its module with. */
#define VELK_SCHIZO_VELK_PRIORITY 5

/* Whether define_cli adds the master's options: set by the component from
 * the process type (bit 0x4). */
extern bool velk_schizo_velk_is_master;

extern velk_schizo_base_module_t velk_schizo_velk_module;

int velk_schizo_velk_define_cli(velk_cmd_line_t *cli) noexcept;
int velk_schizo_velk_check_help(velk_cmd_line_t *cli, char **argv) noexcept;
int velk_schizo_velk_parse_cli(int argc, int start, char **argv, char ***target) noexcept;
int velk_schizo_velk_parse_deprecated_cli(velk_cmd_line_t *cli, int *argc, char ***argv) noexcept;
int velk_schizo_velk_parse_env(velk_cmd_line_t *cli, char **srcenv, char ***dstenv,
                               bool cmdline) noexcept;
int velk_schizo_velk_detect_proxy(const char *cmdpath) noexcept;
int velk_schizo_velk_allow_run_as_root(velk_cmd_line_t *cli) noexcept;
int velk_schizo_velk_setup_fork(velk_schizo_fork_t *fork) noexcept;

/* Shared with the hydra personality: the number of values the option takes
 * in table (0 when it is not there). */
int velk_schizo_velk_num_values(const velk_cmd_line_init_t *table, const char *option) noexcept;
/* The text without one pair of enclosing quotes. */
char *velk_schizo_velk_strip_quotes(const char *text) noexcept;
/* 0 when the process may run as root (or does not run as root); -43 after
 * the root error message otherwise. */
int velk_schizo_base_root_error_msg(void) noexcept;

#endif /* VELK_MCA_SCHIZO_VELK_SCHIZO_VELK_H */
