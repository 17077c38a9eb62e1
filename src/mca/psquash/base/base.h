/*
 * The psquash framework: its record, its two flags, open, select and close.
 * Select installs the best module into duva_psquash; runtime start-up opens
 * and selects it before any other framework, since the wire versions "v41"
 * and "v4" encode every integer through it.
 */
#ifndef DUVA_MCA_PSQUASH_BASE_BASE_H
#define DUVA_MCA_PSQUASH_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "mca/base/mca_base_framework.h"
#include "mca/mca.h"
#include "mca/psquash/psquash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A psquash component is the bare component record; its query hands back
 * a duva_psquash_base_module_t. */
typedef duva_mca_base_component_t duva_psquash_base_component_t;

typedef struct {
    bool initialized;
    bool selected;
} duva_psquash_globals_t;

extern duva_psquash_globals_t duva_psquash_globals;
extern duva_mca_base_framework_t duva_psquash_base_framework;

/* Opens the components on the first call; later calls return 0. */
int duva_psquash_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Installs the highest-priority component whose module initialises into
 * duva_psquash. 0, or DUVA_ERR_NOT_FOUND when no component yields a usable module. A
 * second call returns 0 and does nothing. */
int duva_psquash_base_select(void) DUVA_NOEXCEPT;

/* When open: clears both flags and closes the components. duva_psquash
 * keeps its contents and the module is not finalized. */
int duva_psquash_close(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSQUASH_BASE_BASE_H */
