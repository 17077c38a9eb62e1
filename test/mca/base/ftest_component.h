/*
 * The test framework "ftest" and its one component source, which the test
 * program builds in (component "builtin") and the test plug-ins build as
 * mca_ftest_<name>.so with other names, priorities and record versions.
 */
#ifndef DUVA_TEST_MCA_BASE_FTEST_COMPONENT_H
#define DUVA_TEST_MCA_BASE_FTEST_COMPONENT_H

#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module every ftest component hands back: its name and priority. */
typedef struct {
    const char *name;
    int priority;
} ftest_module_t;

#ifdef __cplusplus
}
#endif

#endif
