/*
 * The "v21" module: base functions for codes 1 to 44 over its own table,
 * with functions of its own for the two older records.
 */
#include "mca/bfrops/v21/bfrops_v21.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

namespace
{
constexpr char version_tag[] = "duva21";

duva_status_t fill(duva_pointer_array_t *table)
{
    return duva::bfrops::OldRecords<version_tag>::register_types(table, DUVA_INFO_ARRAY);
}
} // namespace

DUVA_BFROPS_TABLE_MODULE(v21, duva21, fill)
