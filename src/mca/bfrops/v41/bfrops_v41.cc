/*
 * The "v41" module: the base entries over its own type table, the integer
 * codes through the squash codec.
 */
#include "mca/bfrops/v41/bfrops_v41.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"
#include "mca/bfrops/base/bfrops_base_squash.h"

namespace
{
constinit duva::bfrops::LazyTable types(&mca_bfrops_v41_component.types, duva41_register_types);
using Module = duva::bfrops::TableModule<&types>;
} // namespace

extern "C" {

duva_status_t duva41_register_types(duva_pointer_array_t *regtypes) noexcept
{
    return duva::bfrops::squash::register_types(regtypes, DUVA_STOR_ACCESS_TYPE);
}

constinit duva_bfrops_module_t duva_bfrops_duva41_module = Module::module("v41");

} // extern "C"
