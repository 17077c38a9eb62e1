/*
 * Describes the amd device family and generates the component's operation table from it.
 */
#include "mca/pgpu/amd/pgpu_amd.h"

extern "C" {

// default_include stays unset, so no variable patterns are harvested by default.
duva_pnet_family_t duva_pgpu_amd_family = {
    .framework = "pgpu", .name = "amd", .devices = {{0x1022, 0x0302}, {0, 0}}};

duva_pgpu_module_t duva_pgpu_amd_module =
    duva::pnet::FamilyComponent<&duva_pgpu_amd_family, &mca_pgpu_amd_component>::module<
        duva_pgpu_module_t, &duva_pgpu_module_t::setup_local>("amd");

} // extern "C"
