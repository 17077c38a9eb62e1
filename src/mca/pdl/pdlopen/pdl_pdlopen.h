/*
 * The pdlopen component: the pdl module over the platform's dynamic loader
 * (dlopen, dlsym, dlclose, dlerror).
 */
#ifndef DUVA_MCA_PDL_PDLOPEN_PDL_PDLOPEN_H
#define DUVA_MCA_PDL_PDLOPEN_PDL_PDLOPEN_H

#include "duva_common.h"
#include "mca/pdl/pdl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    duva_pdl_base_component_t base;
    /* Storage of the filename_suffixes parameter (owned by the parameter
     * system) and that value split at "," (owned here). */
    char *filename_suffixes_mcaparam;
    char **filename_suffixes;
} duva_pdl_pdlopen_component_t;

DUVA_MCA_COMPONENT_EXPORT extern duva_pdl_pdlopen_component_t mca_pdl_pdlopen_component;

extern duva_pdl_base_module_t duva_pdl_pdlopen_module;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PDL_PDLOPEN_PDL_PDLOPEN_H */
