/*
 * The environment-services framework's base: the module type, the values a
 * daemon is started with (its job's namespace, its base rank, the daemon
 * count, the master's contact), the standard start-up steps every module
 * runs, and the "env" module.
 */
#ifndef VELK_CORE_ESS_BASE_H
#define VELK_CORE_ESS_BASE_H

#include "velk/core/constants.h"
#include "velk/core/mca.h"

typedef struct velk_ess_base_module_t {
    int (*rte_init)(int argc, char **argv);
    int (*rte_finalize)(void);
    void (*abort)(int status, bool report);
} velk_ess_base_module_t;

/* Read from VELK_MCA_ess_base_nspace, _vpid, _num_procs and
 * _master_uri by velk_ess_base_params_read (NULL or 0 when unset). The
 * texts are owned by the base. */
extern char *velk_ess_base_nspace;
extern char *velk_ess_base_vpid;
extern int velk_ess_base_num_procs;
extern char *velk_ess_base_master_uri;
/* When set, start-up failures already reported print no second message. */
extern bool velk_report_silent_errors;

/* (Re)reads the values above from the environment. */
void velk_ess_base_params_read(void);
/* Frees them. */
void velk_ess_base_params_free(void);

/* The first start-up step of every module: reads the values above. 0. */
int velk_ess_base_std_prolog(void);
/* The daemon's set-up once it knows its name and the daemon count: builds
 * the daemons' records. 0, or -5 when the name or count is missing. */
int velk_ess_base_velkd_setup(void);
/* Undoes velk_ess_base_velkd_setup. 0. */
int velk_ess_base_velkd_finalize(void);

/* The module of daemons started by the master itself. */
extern velk_ess_base_module_t velk_ess_env_module;

#endif /* VELK_CORE_ESS_BASE_H */
