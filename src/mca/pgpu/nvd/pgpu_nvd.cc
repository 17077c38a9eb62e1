/*
 * Describes the nvd device family and generates the component's operation table from it.
 */
#include "mca/pgpu/nvd/pgpu_nvd.h"

extern "C" {

// default_include is one comma-separated text of patterns; a further variable family needs its own
// pattern here.
duva_pnet_family_t duva_pgpu_nvd_family = {.framework = "pgpu",
                                           .name = "nvd",
                                           .devices = {{0x10de, 0x0302}, {0, 0}},
                                           .default_include = "CUDA_*,NCCL_*"};

duva_pgpu_module_t duva_pgpu_nvd_module =
    duva::pnet::FamilyComponent<&duva_pgpu_nvd_family, &mca_pgpu_nvd_component>::module<
        duva_pgpu_module_t, &duva_pgpu_module_t::setup_local>("nvd");

} // extern "C"
