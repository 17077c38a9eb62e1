/*
 * The framework's process-wide record.
 */
#include "mca/bfrops/base/bfrops_base_internal.h"

extern "C" {

duva_bfrops_globals_t duva_bfrops_globals = {
    {DUVA_OBJ_STATIC_INIT(duva_list_t), {{nullptr, 0}, nullptr, nullptr, 0}, 0},
    false,
    false,
    DUVA_BFROPS_DEFAULT_INITIAL_SIZE,
    DUVA_BFROPS_DEFAULT_THRESHOLD_SIZE,
    DUVA_BFROP_BUFFER_NON_DESC};

int duva_bfrops_base_output = -1;

} // extern "C"
