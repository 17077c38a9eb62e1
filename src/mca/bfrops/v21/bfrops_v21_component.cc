/*
 * The component record of wire version "v21".
 */
#include "mca/bfrops/v21/bfrops_v21.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

namespace
{
constexpr char assign_line[] = "bfrops:duva21x assigning module";
using Component = duva::bfrops::TableComponent<&mca_bfrops_v21_component,
                                               &duva_bfrops_duva21_module, 32, assign_line>;
} // namespace

extern "C" {

duva_bfrops_base_component_t mca_bfrops_v21_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v21, Component::open, Component::close,
                                 Component::query, nullptr),
    30,
    {},
    Component::assign_module};

} // extern "C"
