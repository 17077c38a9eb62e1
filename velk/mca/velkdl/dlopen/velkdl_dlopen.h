/*
 * The dynamic-loading component over the platform's loader (dlopen, dlsym,
 * dlclose).
 */
#ifndef VELK_MCA_VELKDL_DLOPEN_VELKDL_DLOPEN_H
#define VELK_MCA_VELKDL_DLOPEN_VELKDL_DLOPEN_H

#include "velk/mca/velkdl/velkdl.h"

typedef struct {
    velk_mca_base_component_t super;
    /* The parameter velkdl_dlopen_filename_suffixes (a comma list) and that
     * list split, NULL-terminated; both owned by the component. */
    char *filename_suffixes_param;
    char **filename_suffixes;
} velk_velkdl_dlopen_component_t;

extern velk_velkdl_dlopen_component_t velk_velkdl_dlopen_component;
extern velk_velkdl_base_module_t velk_velkdl_dlopen_module;

#endif /* VELK_MCA_VELKDL_DLOPEN_VELKDL_DLOPEN_H */
