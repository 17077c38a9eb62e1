/*
 * The "v3" module: base functions for codes 1 to 46 over its own table,
 * with functions of its own for the two older records.
 */
#include "mca/bfrops/v3/bfrops_v3.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

namespace
{
constexpr char version_tag[] = "duva3";

duva_status_t fill(duva_pointer_array_t *table)
{
    return duva::bfrops::OldRecords<version_tag>::register_types(table, DUVA_ENVAR);
}
} // namespace

DUVA_BFROPS_TABLE_MODULE(v3, duva3, fill)
