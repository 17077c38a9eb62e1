/*
 * Describes the intel device family and generates the component's operation table from it.
 */
#include "mca/pgpu/intel/pgpu_intel.h"

extern "C" {

// default_include stays unset, so no variable patterns are harvested by default.
duva_pnet_family_t duva_pgpu_intel_family = {
    .framework = "pgpu", .name = "intel", .devices = {{0x8086, 0x0380}, {0, 0}}};

duva_pgpu_module_t duva_pgpu_intel_module =
    duva::pnet::FamilyComponent<&duva_pgpu_intel_family, &mca_pgpu_intel_component>::module<
        duva_pgpu_module_t, &duva_pgpu_module_t::setup_local>("intel");

} // extern "C"
