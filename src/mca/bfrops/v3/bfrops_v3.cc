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

constinit duva::bfrops::LazyTable types(&mca_bfrops_v3_component.types, fill);
using Module = duva::bfrops::TableModule<&types>;
} // namespace

extern "C" {
constinit duva_bfrops_module_t duva_bfrops_duva3_module = Module::module("v3");
} // extern "C"
