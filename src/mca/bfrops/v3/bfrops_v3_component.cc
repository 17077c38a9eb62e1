/*
 * The component record of wire version "v3".
 */
#include "mca/bfrops/v3/bfrops_v3.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

namespace
{
constexpr char assign_line[] = "bfrops:duva3x assigning module";
using Component = duva::bfrops::TableComponent<&mca_bfrops_v3_component, &duva_bfrops_duva3_module,
                                               32, assign_line>;
} // namespace

extern "C" {

duva_bfrops_base_component_t mca_bfrops_v3_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v3, Component::open, Component::close,
                                 Component::query, nullptr),
    40,
    {},
    Component::assign_module};

} // extern "C"
