/*
 * The component record of wire version "v4".
 */
#include "mca/bfrops/v4/bfrops_v4.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

namespace
{
constexpr char assign_line[] = "bfrops:duva4 assigning module";
using Component = duva::bfrops::TableComponent<&mca_bfrops_v4_component, &duva_bfrops_duva4_module,
                                               42, assign_line>;
} // namespace

extern "C" {

duva_bfrops_base_component_t mca_bfrops_v4_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v4, Component::open, Component::close,
                                 Component::query, nullptr),
    50,
    {},
    Component::assign_module};

} // extern "C"
