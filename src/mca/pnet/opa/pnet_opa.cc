/*
 * Supplies a family description with keys switched on to the shared template that produces the
 * module table.
 */
#include "mca/pnet/opa/pnet_opa.h"

extern "C" {

duva_pnet_family_t duva_pnet_opa_family = {.framework = "pnet",
                                           .name = "opa",
                                           .devices = {{0x8086, 0x0207}, {0, 0}},
                                           .keys = true,
                                           .default_include = "HFI_*,PSM2_*"};

// The description's address is a template argument, so it must remain an object with static
// storage duration.
duva_pnet_module_t duva_opa_module =
    duva::pnet::FamilyComponent<&duva_pnet_opa_family, &mca_pnet_opa_component>::module<
        duva_pnet_module_t, &duva_pnet_module_t::setup_local_network>("opa");

} // extern "C"
