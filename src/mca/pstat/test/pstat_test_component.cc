/*
 * Ties the sample-figure module to its pstat component record.
 */
#include "mca/pstat/test/pstat_test.h"

DUVA_MCA_MODULE_COMPONENT(pstat, 1, test, duva_pstat_test_module, 20, nullptr, nullptr, nullptr);
