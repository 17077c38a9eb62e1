/*
 * The MPICH-style personality "hydra": its option table and the operations
 * its module fills.
 */
#ifndef VELK_MCA_SCHIZO_HYDRA_SCHIZO_HYDRA_H
#define VELK_MCA_SCHIZO_HYDRA_SCHIZO_HYDRA_H

#include "velk/mca/schizo/schizo.h"

extern const velk_cmd_line_init_t velk_schizo_hydra_cmd_line_init[];
extern velk_schizo_base_module_t velk_schizo_hydra_module;

int velk_schizo_hydra_define_cli(velk_cmd_line_t *cli) noexcept;
int velk_schizo_hydra_check_help(velk_cmd_line_t *cli, char **argv) noexcept;
/* target may be null; the settings then go into the process environment. */
int velk_schizo_hydra_parse_cli(int argc, int start, char **argv, char ***target) noexcept;
/* argc may be null, but argv may not, since *argv is read and rewritten. */
int velk_schizo_hydra_parse_deprecated_cli(velk_cmd_line_t *cli, int *argc, char ***argv) noexcept;
/* srcenv is not read; the variables come from the parsed options in cli. */
int velk_schizo_hydra_parse_env(velk_cmd_line_t *cli, char **srcenv, char ***dstenv,
                                bool cmdline) noexcept;
/* Returns 100 on a match and 0 otherwise. */
int velk_schizo_hydra_detect_proxy(const char *cmdpath) noexcept;
int velk_schizo_hydra_check_sanity(velk_cmd_line_t *cli) noexcept;

#endif /* VELK_MCA_SCHIZO_HYDRA_SCHIZO_HYDRA_H */
