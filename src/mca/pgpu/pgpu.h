/*
 * GPU support: the twin of the fabric framework (see mca/pnet/pnet.h) for
 * GPU-related environment variables. Its components carry variables from
 * the node that prepares a launch to the job's processes through the same
 * blob, environment cache and fork set-up, and take part in the node
 * inventory. There is no fabric registration.
 */
#ifndef DUVA_MCA_PGPU_PGPU_H
#define DUVA_MCA_PGPU_PGPU_H

#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A module's table; the operations mean what those of the same name in
 * duva_pnet_module_t mean. Any operation but name may be NULL. */
typedef struct duva_pgpu_module_t {
    DUVA_PNET_FAMILY_MODULE_SLOTS(setup_local);
} duva_pgpu_module_t;

typedef struct duva_pgpu_API_module_t {
    DUVA_PNET_FAMILY_API_SLOTS(setup_local);
} duva_pgpu_API_module_t;

extern duva_pgpu_API_module_t duva_pgpu;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PGPU_PGPU_H */
