/*
 * The pmdl framework: its record, open, select and close, the active
 * modules, and the base functions behind duva_pmdl.
 *
 * Threading: open, select and close run at start-up and finalisation; the
 * base functions run on the progress thread, except setup_fork, which runs
 * on the host's thread inside the server's fork set-up (see
 * duva_pmdl_base_setup_fork).
 */
#ifndef DUVA_MCA_PMDL_BASE_BASE_H
#define DUVA_MCA_PMDL_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pmdl/pmdl.h"

#ifdef __cplusplus
extern "C" {
#endif

DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_pmdl_base_active_module_t, duva_pmdl_module_t,
                                  duva_mca_base_component_t);

typedef struct duva_pmdl_globals_t {
    duva_list_t actives; /* highest priority first */
    bool opened;
    bool selected;
} duva_pmdl_globals_t;

extern duva_pmdl_globals_t duva_pmdl_globals;
extern duva_mca_base_framework_t duva_pmdl_base_framework;

/* Queries the opened components once and keeps the modules that
 * initialise, by priority. Always 0. */
DUVA_NODISCARD duva_status_t duva_pmdl_base_select(void) DUVA_NOEXCEPT;

/* The base functions of duva_pmdl. Each answers DUVA_ERR_INIT while the
 * framework is not open (deregistration is then silent) and otherwise
 * offers the call to every active module that has the operation, stopping
 * at the first status other than 0 and DUVA_ERR_TAKE_NEXT_OPTION, which is
 * returned; 0 otherwise. What modules added before a failure stays. */

/* nspace may be NULL. DUVA_ERR_BAD_PARAM without ilist; DUVA_ERR_NOMEM when
 * a namespace record for an unknown name cannot be made. After the modules,
 * every "DUVA_MCA_" variable of this process is added to ilist. */
DUVA_NODISCARD duva_status_t duva_pmdl_base_harvest_envars(const char *nspace,
                                                           const duva_info_t info[], size_t ninfo,
                                                           duva_list_t *ilist) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pmdl_base_setup_nspace(duva_namespace_t *nptr,
                                                         duva_info_t *info) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pmdl_base_setup_nspace_kv(duva_namespace_t *nptr,
                                                            duva_kval_t *kv) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pmdl_base_register_nspace(duva_namespace_t *nptr) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_pmdl_base_setup_client(duva_namespace_t *nptr, duva_rank_t rank,
                                                         uint32_t appnum) DUVA_NOEXCEPT;
/* Runs on the host's thread: the modules' job records it reads are guarded
 * by each module (see pmdl_base_model.h). */
DUVA_NODISCARD duva_status_t duva_pmdl_base_setup_fork(const duva_proc_t *proc,
                                                       char ***env) DUVA_NOEXCEPT;
/* Tells the modules when the library knows a namespace of that name. */
void duva_pmdl_base_deregister_nspace(const char *nspace) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PMDL_BASE_BASE_H */
