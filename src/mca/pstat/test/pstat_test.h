/*
 * The pstat component "test": fixed sample figures, for trying the
 * framework's callers.
 */
#ifndef DUVA_MCA_PSTAT_TEST_PSTAT_TEST_H
#define DUVA_MCA_PSTAT_TEST_PSTAT_TEST_H

#include "mca/pstat/pstat.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const duva_pstat_base_component_t mca_pstat_test_component;
extern const duva_pstat_base_module_t duva_pstat_test_module;
extern const char *duva_pstat_test_component_version_string;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSTAT_TEST_PSTAT_TEST_H */
