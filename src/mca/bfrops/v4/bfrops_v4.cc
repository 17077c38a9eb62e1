/*
 * The "v4" module: the base entries over its own type table, the integer
 * codes through the squash codec.
 */
#include "mca/bfrops/v4/bfrops_v4.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"
#include "mca/bfrops/base/bfrops_base_squash.h"

namespace
{
constinit duva::bfrops::LazyTable types(&mca_bfrops_v4_component.types, duva4_register_types);
using Module = duva::bfrops::TableModule<&types>;
} // namespace

extern "C" {

duva_status_t duva4_register_types(duva_pointer_array_t *regtypes) noexcept
{
    return duva::bfrops::squash::register_types(regtypes, DUVA_COMPRESSED_BYTE_OBJECT);
}

constinit duva_bfrops_module_t duva_bfrops_duva4_module = Module::module("v4");

} // extern "C"
