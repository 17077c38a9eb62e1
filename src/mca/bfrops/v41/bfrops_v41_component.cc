/*
 * The component record of wire version "v41".
 */
#include "mca/bfrops/v41/bfrops_v41.h"

#include "mca/bfrops/base/bfrops_base_table_module.h"

namespace
{
constexpr char assign_line[] = "bfrops:duva41 assigning module";
using Component = duva::bfrops::TableComponent<&mca_bfrops_v41_component,
                                               &duva_bfrops_duva41_module, 50, assign_line>;
} // namespace

extern "C" {

duva_bfrops_base_component_t mca_bfrops_v41_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, v41, Component::open, Component::close,
                                 Component::query, nullptr),
    58,
    {},
    Component::assign_module};

} // extern "C"
