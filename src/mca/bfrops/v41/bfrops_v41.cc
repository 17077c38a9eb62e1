/*
 * The "v41" module: the base entries over its own type table, the integer
 * codes through the squash codec.
 */
#include "mca/bfrops/v41/bfrops_v41.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"
#include "mca/bfrops/base/bfrops_base_squash.h"

duva_status_t duva41_register_types(duva_pointer_array_t *regtypes) noexcept
{
    return duva::bfrops::squash::register_types(regtypes, DUVA_STOR_ACCESS_TYPE);
}

DUVA_BFROPS_TABLE_MODULE(v41, duva41, duva41_register_types)
