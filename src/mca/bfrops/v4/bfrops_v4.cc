/*
 * The "v4" module: the base entries over its own type table, the integer
 * codes through the squash codec.
 */
#include "mca/bfrops/v4/bfrops_v4.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"
#include "mca/bfrops/base/bfrops_base_squash.h"

duva_status_t duva4_register_types(duva_pointer_array_t *regtypes) noexcept
{
    return duva::bfrops::squash::register_types(regtypes, DUVA_COMPRESSED_BYTE_OBJECT);
}

DUVA_BFROPS_TABLE_MODULE(v4, duva4, duva4_register_types)
