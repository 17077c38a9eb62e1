/*
 * Supplies a family description that asks for static ports and names no default include patterns;
 * the shared template produces the module table from it.
 */
#include "mca/pnet/usnic/pnet_usnic.h"

extern "C" {

duva_pnet_family_t duva_pnet_usnic_family = {.framework = "pnet",
                                             .name = "usnic",
                                             .devices = {{0x1137, 0x0208}, {0, 0}},
                                             .static_ports = true};

duva_pnet_module_t duva_pnet_usnic_module =
    duva::pnet::FamilyComponent<&duva_pnet_usnic_family, &mca_pnet_usnic_component>::module<
        duva_pnet_module_t, &duva_pnet_module_t::setup_local_network>("usnic");

} // extern "C"
