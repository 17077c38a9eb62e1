/*
 * Describes one fabric as data and has the shared FamilyComponent template produce the module
 * table from it, with setup_local_network named as the table's set-up slot.
 */
#include "mca/pnet/nvd/pnet_nvd.h"

extern "C" {

duva_pnet_family_t duva_pnet_nvd_family = {.framework = "pnet",
                                           .name = "nvd",
                                           .devices = {{0x15b3, 0x0207}, {0x10de, 0x0207}},
                                           .inventory_needs_topology = true,
                                           .default_include = "UCX_*,HCOLL_*,UCC_*,SHARP_*,NCCL_*"};

duva_pnet_module_t duva_pnet_nvd_module =
    duva::pnet::FamilyComponent<&duva_pnet_nvd_family, &mca_pnet_nvd_component>::module<
        duva_pnet_module_t, &duva_pnet_module_t::setup_local_network>("nvd");

} // extern "C"
